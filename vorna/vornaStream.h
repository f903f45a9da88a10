#pragma once
// The compressed file and the output file as the decoder sees them.
#include <cstddef>
#include <cstdint>

namespace vorna {

class TVornaStream {
 public:
  virtual ~TVornaStream() = default;
  // The stream's size in bytes.
  virtual int64_t Size() = 0;
  // Reads up to len bytes at offset; fewer at the end or on an error.
  virtual size_t ReadAt(uint8_t* buf, size_t len, int64_t offset) = 0;
  // Appends at the current position; answers how many bytes were written.
  virtual size_t Write(const uint8_t* buf, size_t len) = 0;
  virtual int64_t Position() = 0;
};

// A stream over an open file descriptor (not owned). The output position is
// asked once and then followed through the writes, so nothing else may move
// the descriptor while the stream is in use.
class TFileStream : public TVornaStream {
 public:
  explicit TFileStream(int fd) : fd_(fd) {}
  int64_t Size() override;
  size_t ReadAt(uint8_t* buf, size_t len, int64_t offset) override;
  size_t Write(const uint8_t* buf, size_t len) override;
  int64_t Position() override;

 private:
  int fd_;
  int64_t position_ = -1;
};

}  // namespace vorna
