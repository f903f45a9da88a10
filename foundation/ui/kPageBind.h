#pragma once
// Binds a preference page's own control (a track bar, a spin edit, a list or
// check box that is not an option control) to its catalogue entry, so that
// the option queries read the control's live value while the page exists.
#include <functional>
#include <utility>

#include "foundation/kOptions.h"

namespace vt {

class TLiveOption : public TOptionSource {
 public:
  TLiveOption(TOption option, std::function<int32_t()> get, std::function<void(int32_t)> set)
      : option_(option), get_(std::move(get)), set_(std::move(set)) {
    BindOption(option_, this);
  }
  ~TLiveOption() override { UnbindOption(option_, this); }
  TLiveOption(const TLiveOption&) = delete;
  TLiveOption& operator=(const TLiveOption&) = delete;

  int32_t BoundValue() const override { return get_(); }
  void SetBoundValue(int32_t value) override { set_(value); }

 private:
  TOption option_;
  std::function<int32_t()> get_;
  std::function<void(int32_t)> set_;
};

}  // namespace vt
