#include "operations/kWriteBehind.h"

#include <cstdint>

namespace vt {

namespace {

constexpr uintptr_t kPage = 4096;

}  // namespace

TWriteBehind::TWriteBehind(size_t blocks) {
  blocks = blocks == 0 ? 1 : blocks;
  storage_.reserve(blocks);
  free_.reserve(blocks);
  for (size_t i = 0; i < blocks; ++i) {
    storage_.emplace_back(new uint8_t[kBlockBytes + kPage]);
    const auto at = reinterpret_cast<uintptr_t>(storage_.back().get());
    free_.push_back(reinterpret_cast<uint8_t*>((at + kPage - 1) & ~(kPage - 1)));
  }
  thread_ = std::thread([this] { Loop(); });
}

TWriteBehind::~TWriteBehind() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

uint8_t* TWriteBehind::AcquireBlock() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !free_.empty(); });
  uint8_t* block = free_.back();
  free_.pop_back();
  return block;
}

void TWriteBehind::ReleaseBlock(uint8_t* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(block);
  }
  changed_.notify_all();
}

void TWriteBehind::Post(TJob job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void TWriteBehind::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return jobs_.empty() && !busy_; });
}

void TWriteBehind::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping with nothing left
    TJob job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    hold.unlock();
    const bool run = !failed_.load(std::memory_order_relaxed);
    bool ok = false;
    try {
      ok = job(run);
    } catch (...) {
      ok = false;
    }
    if (run && !ok) failed_.store(true, std::memory_order_release);
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vt
