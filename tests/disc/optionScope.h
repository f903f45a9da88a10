#pragma once
// Options set in a configuration store of the test's own, for one scope;
// the choices held for the run only are put back too.
#include <initializer_list>
#include <utility>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/support/testEnv.h"

namespace vt::test {

class OptionScope {
 public:
  OptionScope(std::initializer_list<std::pair<TOption, int32_t>> values)
      : store_((dir_ / "VANTOREL.CFG").string()), saved_(ConfigFile) {
    ConfigFile = &store_;
    for (auto [id, v] : values) SetOptionValue(id, v);
  }
  ~OptionScope() {
    ConfigFile = saved_;
    ResetSessionOptions();
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;

 private:
  TempDir dir_;
  TConfigFile store_;
  TConfigFile* saved_;
};

}  // namespace vt::test
