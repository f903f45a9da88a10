/*
 * A manual-reset event: Set wakes every waiter and the flag stays set until Reset, and each Wait
 * returns at once while it is set.
 */
#include "platform/pEvent.h"

#include <chrono>

namespace vt::platform {

void Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

uint32_t Event::Wait(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (milliseconds == kInfinite) {
    cv_.wait(lock, [this] { return set_; });
    return kWaitObject0;
  }
  // wait_for rechecks the predicate on timeout, so an event set right at the deadline still
  // answers kWaitObject0.
  const bool set = cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  return set ? kWaitObject0 : kWaitTimeout;
}

}  // namespace vt::platform
