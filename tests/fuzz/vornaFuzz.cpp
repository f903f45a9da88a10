// libFuzzer target of the decoder: the first four bytes are the tolerated
// check set, the rest is the compressed file, decoded from memory into a sink
// that reads every byte written. A tolerated set lets damaged containers run
// on through every block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorna/vornaExports.h"

namespace {

volatile uint32_t gSink;

class FuzzInput : public vorna::TVornaStream {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() override { return int64_t(size_); }
  size_t ReadAt(uint8_t* buf, size_t len, int64_t offset) override {
    if (offset < 0 || uint64_t(offset) >= size_) return 0;
    const size_t n = len < size_ - size_t(offset) ? len : size_ - size_t(offset);
    std::memcpy(buf, data_ + offset, n);
    return n;
  }
  size_t Write(const uint8_t*, size_t) override { return 0; }
  int64_t Position() override { return 0; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FuzzOutput : public vorna::TVornaStream {
 public:
  int64_t Size() override { return position_; }
  size_t ReadAt(uint8_t*, size_t, int64_t) override { return 0; }
  size_t Write(const uint8_t* buf, size_t len) override {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum += buf[i];
    gSink = gSink + sum;
    position_ += int64_t(len);
    return len;
  }
  int64_t Position() override { return position_; }

 private:
  int64_t position_ = 0;
};

bool Progress(int32_t percent) {
  if (percent < 0 || percent > 100) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t tolerated;
  std::memcpy(&tolerated, data, 4);
  FuzzInput in(data + 4, size - 4);
  FuzzOutput out;
  vorna::StartDecode(tolerated);
  try {
    vorna::DecodeAll(Progress, in, out);
  } catch (const vorna::EVornaError&) {
  }
  gSink = gSink + vorna::Failures();
  return 0;
}
