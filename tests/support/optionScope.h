#pragma once
// A private configuration store for one scope, which starts as a new run
// does: the options that are not stored are forgotten, before and after.
// The values given are set in it.
#include <initializer_list>
#include <utility>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/support/testEnv.h"

namespace vt::test {

class OptionScope {
 public:
  OptionScope(std::initializer_list<std::pair<TOption, int32_t>> values = {})
      : store_((dir_ / "VANTOREL.CFG").string()), saved_(ConfigFile) {
    ConfigFile = &store_;
    ResetSessionOptions();
    for (auto [id, v] : values) SetOptionValue(id, v);
  }
  ~OptionScope() {
    ResetSessionOptions();
    ConfigFile = saved_;
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;
  TConfigFile& Store() { return store_; }

 private:
  TempDir dir_;
  TConfigFile store_;
  TConfigFile* saved_;
};

}  // namespace vt::test
