#include "operations/kWriteBehind.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

TWriteBehindFile::TWriteBehindFile(TWriteBehind& writer, std::string& error, std::string notWritten)
    : writer_(writer), error_(error), notWritten_(std::move(notWritten)) {
  lender_.bytes = int64_t(TWriteBehind::kBlockBytes);
  lender_.take = [this]() -> uint8_t* {
    if (writer_.Failed()) return nullptr;
    lent_ = writer_.AcquireBlock();
    return lent_;
  };
  lender_.done = [this](uint8_t* given) {
    if (given == lent_) writer_.ReleaseBlock(given);  // the output did not keep it
    lent_ = nullptr;
  };
}

TWriteBehindFile::~TWriteBehindFile() { writer_.ReleaseBlock(block_); }

void TWriteBehindFile::Claim(const std::string& folder, std::string tooLong, std::string notCreated) {
  // Jobs outlive this object: they hold what they use.
  writer_.Post([&error = error_, temp = temp_, folder, tooLong = std::move(tooLong),
                notCreated = std::move(notCreated)](bool run) {
    if (!run) return true;
    *temp = CreateNumberedTempFile(folder);
    if (temp->tooLong)
      error = tooLong;
    else if (temp->fd < 0)
      error = notCreated;
    return temp->fd >= 0;
  });
}

void TWriteBehindFile::Take(const TTempFile& temp) { *temp_ = temp; }

void TWriteBehindFile::PostWrite(uint8_t* block, const uint8_t* data, int64_t bytes) {
  writer_.Post([&writer = writer_, &error = error_, text = notWritten_, temp = temp_, block, data, bytes](bool run) {
    const bool ok = !run || WriteBufferToFile(temp->fd, data, bytes);
    if (!ok) error = text;
    writer.ReleaseBlock(block);
    return ok;
  });
}

bool TWriteBehindFile::Write(const uint8_t* data, int64_t bytes) {
  if (writer_.Failed()) return false;
  // A chunk that lies in the block lent last goes to the writer where it is.
  const auto at = reinterpret_cast<uintptr_t>(data), base = reinterpret_cast<uintptr_t>(lent_);
  if (bytes > 0 && lent_ && at >= base && bytes <= int64_t(TWriteBehind::kBlockBytes) &&
      at - base <= TWriteBehind::kBlockBytes - size_t(bytes)) {
    Flush();
    PostWrite(lent_, data, bytes);
    lent_ = nullptr;
    return true;
  }
  while (bytes > 0) {
    if (writer_.Failed()) return false;
    if (!block_) block_ = writer_.AcquireBlock();
    const int64_t n = std::min<int64_t>(bytes, int64_t(TWriteBehind::kBlockBytes) - held_);
    std::memcpy(block_ + held_, data, size_t(n));
    held_ += n;
    data += n;
    bytes -= n;
    if (held_ == int64_t(TWriteBehind::kBlockBytes)) Flush();
  }
  return true;
}

void TWriteBehindFile::Flush() {
  if (!block_) return;
  if (held_ == 0)
    writer_.ReleaseBlock(block_);
  else
    PostWrite(block_, block_, held_);
  block_ = nullptr;
  held_ = 0;
}

void TWriteBehindFile::Drop() {
  Flush();
  writer_.Post([temp = temp_](bool) {
    if (temp->fd >= 0) {
      ::close(temp->fd);
      ::unlink(temp->path.c_str());
      temp->fd = -1;
    }
    return true;
  });
}

}  // namespace vt
