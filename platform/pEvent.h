#pragma once
// A manual-reset event as the transports' completion signals expect one: a
// request is handed to a layer with the event, the layer sets it when the
// request is complete, and the caller waits for it with a time-out.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vt::platform {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  void Set();
  void Reset();
  // kWaitObject0 once the event is set, kWaitTimeout when `milliseconds`
  // passed first (kInfinite: no limit).
  uint32_t Wait(uint32_t milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace vt::platform
