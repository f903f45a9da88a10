#pragma once
// The open streams of one encoder library, by handle. Handles are small
// numbers from 1; 0 never names a stream.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace be {

template <class TStream>
class TStreamTable {
 public:
  static constexpr uint32_t kMaxStreams = 64;

  // The new stream's handle, or 0 when every slot is taken.
  uint32_t Add(std::unique_ptr<TStream> stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < kMaxStreams; ++i)
      if (!slots_[i]) {
        slots_[i] = std::move(stream);
        return i + 1;
      }
    return 0;
  }
  // The stream of a handle, or null. Streams are used by one caller at a time.
  TStream* Find(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle >= 1 && handle <= kMaxStreams ? slots_[handle - 1].get() : nullptr;
  }
  bool Remove(uint32_t handle) {
    std::unique_ptr<TStream> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 1 || handle > kMaxStreams || !slots_[handle - 1]) return false;
    gone = std::move(slots_[handle - 1]);
    return true;
  }

 private:
  std::mutex mutex_;
  std::array<std::unique_ptr<TStream>, kMaxStreams> slots_;
};

}  // namespace be
