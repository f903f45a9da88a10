#include "foundation/kStreams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vt {

namespace {
constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";
constexpr int64_t kMemoryDelta = 8192;
constexpr int64_t kLargeStep = 8192;

// A stream that outgrows its block takes at least `percent` more than it
// had, so a stream written in small pieces is moved a logarithmic number of
// times instead of once per 8 KB: where realloc copies (a large block the
// allocator cannot extend in place, every block under the sanitizers) the
// 8 KB steps alone cost quadratic copying. Saturates instead of overflowing.
int64_t GrownCapacity(int64_t request, int64_t capacity, int64_t percent) {
  if (request <= capacity || capacity <= 0) return request;
  const int64_t extra = capacity / 100 * percent + capacity % 100 * percent / 100;
  if (extra > std::numeric_limits<int64_t>::max() / 2 - capacity) return request;
  return std::max(request, capacity + extra);
}

// realloc that falls back to the exact request when the grown one cannot be
// had: a stream near the memory's end still gets what it asked for.
uint8_t* Grow(uint8_t* memory, int64_t& granted, int64_t request, int64_t step) {
  auto* p = static_cast<uint8_t*>(std::realloc(memory, size_t(granted)));
  if (!p && granted > request) {
    granted = (request + step - 1) / step * step;
    p = static_cast<uint8_t*>(std::realloc(memory, size_t(granted)));
  }
  return p;
}
}  // namespace

// --- TStream -----------------------------------------------------------------

int64_t TStream::Size() {
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// --- TMemoryStream -----------------------------------------------------------

TMemoryStream::~TMemoryStream() {
  // A derived stream has released its memory already; this covers the base.
  std::free(memory_);
}

void TMemoryStream::ReleaseMemory() {
  int64_t zero = 0;
  memory_ = Realloc(zero);
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
}

uint8_t* TMemoryStream::Realloc(int64_t& newCapacity) {
  const int64_t request = newCapacity;
  if (newCapacity > 0 && newCapacity != size_)
    newCapacity = (GrownCapacity(newCapacity, capacity_, 50) + (kMemoryDelta - 1)) & ~(kMemoryDelta - 1);
  if (newCapacity == capacity_) return memory_;
  if (newCapacity == 0) {
    std::free(memory_);
    return nullptr;
  }
  uint8_t* p = Grow(memory_, newCapacity, request, kMemoryDelta);
  if (!p) throw EStreamError(kOutOfMemory);
  return p;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  uint8_t* p = Realloc(newCapacity);
  memory_ = p;
  capacity_ = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(kOutOfMemory);
  const int64_t oldPos = position_;
  SetCapacity(newSize);
  size_ = newSize;
  if (oldPos > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (position_ < 0 || count <= 0) return 0;
  if (count > std::numeric_limits<int64_t>::max() - position_) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    if (end > capacity_) SetCapacity(end);
    size_ = end;
  }
  std::memmove(memory_ + position_, buffer, size_t(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
  }
  return position_;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  if (size_) dest.WriteBuffer(memory_, size_);
}

// --- TMemoryStreamEx ---------------------------------------------------------

TMemoryStreamEx::TMemoryStreamEx(int32_t recordSize) {
  if (recordSize < 1) throw EStreamError(kOutOfMemory);
  recordSize_ = recordSize;
}

TMemoryStreamEx::~TMemoryStreamEx() { ReleaseMemory(); }

void TMemoryStreamEx::SetGrowth(int32_t percent) {
  if (percent >= 0 && percent <= 100) growthPercent_ = percent;
}

uint8_t* TMemoryStreamEx::Realloc(int64_t& newCapacity) {
  if (newCapacity <= 0) {
    std::free(memory_);
    largeBlock_ = false;
    newCapacity = 0;
    return nullptr;
  }
  if (newCapacity >= size_ && newCapacity <= capacity_) {
    newCapacity = capacity_;
    return memory_;
  }
  const int64_t request = newCapacity;
  const bool unlimited = growthPercent_ == 0;
  const int64_t threshold = unlimited ? 0 : int64_t(100 / growthPercent_) * kLargeStep;
  int64_t granted;
  bool toLarge;
  if (unlimited || request < threshold) {
    // Nearest integer of request * (100 + percent) / 100, then whole records,
    // but never less than what was asked for.
    granted = (request * (100 + growthPercent_) + 50) / 100;
    granted -= granted % recordSize_;
    granted = std::max(granted, request);
    toLarge = false;
  } else {
    // Still whole 8 KB steps, but as many as the growth percent of what the
    // stream holds: a scan appending records one by one moves the block a
    // logarithmic number of times. A request below the size (a shrink) is
    // granted as asked.
    granted = GrownCapacity(request, capacity_, growthPercent_);
    granted = (granted + kLargeStep - 1) / kLargeStep * kLargeStep;
    toLarge = true;
  }
  // Both regimes live on the C heap; realloc keeps the contents up to the
  // smaller of the old size and the new capacity, as both moves require.
  uint8_t* p = toLarge ? Grow(memory_, granted, request, kLargeStep)
                       : static_cast<uint8_t*>(std::realloc(memory_, size_t(granted)));
  if (!p) throw EStreamError(kOutOfMemory);
  largeBlock_ = toLarge;
  newCapacity = granted;
  return p;
}

void* TMemoryStreamEx::GetRecord(int32_t index) {
  const int64_t offset = int64_t(index) * recordSize_;
  if (offset < 0 || offset > size_ - recordSize_) return nullptr;
  return memory_ + offset;
}

int32_t TMemoryStreamEx::GetRecordCount() {
  return int32_t(std::min<int64_t>(size_ / recordSize_, std::numeric_limits<int32_t>::max()));
}

void* TMemoryStreamEx::AppendRecord() {
  const int64_t offset = size_;
  SetSize(size_ + recordSize_);
  return memory_ + offset;
}

void* TMemoryStreamEx::AppendStream(TMemoryStreamEx* source) {
  if (!source || source->recordSize_ != recordSize_) return nullptr;
  const int64_t bytes = source->size_ - source->size_ % recordSize_;
  if (bytes <= 0) return nullptr;
  const int64_t offset = size_;
  SetSize(size_ + bytes);
  // Read the source only after growing: when it is this stream its memory
  // may have moved.
  std::memmove(memory_ + offset, source->memory_, size_t(bytes));
  return memory_ + offset;
}

void TMemoryStreamEx::DeleteRecord(int32_t index) {
  const int32_t count = GetRecordCount();
  if (index < 0 || index >= count) return;
  const int64_t offset = int64_t(index) * recordSize_;
  const int64_t tail = size_ - offset - recordSize_;
  if (tail > 0) std::memmove(memory_ + offset, memory_ + offset + recordSize_, size_t(tail));
  SetSize(size_ - recordSize_);
}

}  // namespace vt
