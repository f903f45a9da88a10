#include "operations/dWaveInt.h"

#include <unistd.h>

#include <cstring>

#include "disc/model/kDepot.h"
#include "foundation/kBytes.h"
#include "operations/kCopFil.h"

namespace vt {

namespace {

constexpr uint32_t kRiffSizeOffset = 4;

}  // namespace

bool WriteRiffChunk(int fd, const TRiffChunk& chunk) {
  uint8_t header[8];
  std::memcpy(header, chunk.Id, 4);
  WriteLE32(header, 4, chunk.Size);
  if (!WriteBufferToFile(fd, header, sizeof header)) return false;
  if (chunk.Data && chunk.Size != 0) return WriteBufferToFile(fd, chunk.Data, chunk.Size);
  return true;
}

bool WriteCdAudioFormat(MutableByteSpan format) {
  if (format.size() < 18) return false;
  WriteLE16(format, 0, 1);
  WriteLE16(format, 2, 2);
  WriteLE32(format, 4, 44100);
  WriteLE32(format, 8, 176400);
  WriteLE16(format, 12, 4);
  WriteLE16(format, 14, 16);
  WriteLE16(format, 16, 0);
  return true;
}

void TPcmOutput::Start() {
  pending_.clear();
  pending_.reserve(kWriteBytes);
  gathering_ = true;
}

bool TPcmOutput::Write(int fd, const uint8_t* data, uint32_t bytes) {
  if (!gathering_) return WriteBufferToFile(fd, data, bytes);
  // What is gathered goes out before it would outgrow its room.
  bool written = true;
  if (!pending_.empty() && pending_.size() + bytes > kWriteBytes) {
    written = WriteBufferToFile(fd, pending_.data(), int64_t(pending_.size()));
    pending_.clear();
  }
  if (bytes >= kWriteBytes) return WriteBufferToFile(fd, data, bytes) && written;
  pending_.insert(pending_.end(), data, data + bytes);
  return written;
}

bool TPcmOutput::Flush(int fd) {
  gathering_ = false;
  const bool written = pending_.empty() || WriteBufferToFile(fd, pending_.data(), int64_t(pending_.size()));
  pending_.clear();
  return written;
}

TWaveInt::TWaveInt() { WriteCdAudioFormat(format_); }

bool TWaveInt::WriteHeader(int fd) {
  riffSize_ = 0;
  fmtChunk_ = TRiffChunk{};
  dataChunk_ = TRiffChunk{};
  dataBytes_ = 0;
  if (formatLength_ == 0 || fd < 0) return false;
  const uint8_t riff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  if (!Written(WriteBufferToFile(fd, riff, sizeof riff))) return false;
  std::memcpy(fmtChunk_.Id, "fmt ", 4);
  fmtChunk_.Size = uint32_t(formatLength_);
  fmtChunk_.Data = format_.data();
  if (!Written(WriteRiffChunk(fd, fmtChunk_))) return false;
  const int64_t size = GetFileSize64(fd);
  if (!Written(size >= 0)) return false;
  dataChunk_.Position = uint32_t(size);
  std::memcpy(dataChunk_.Id, "data", 4);
  return Written(WriteRiffChunk(fd, dataChunk_));
}

bool TWaveInt::WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) {
  if (!buffer || !Written(output_.Write(fd, buffer, bytes))) return false;
  dataBytes_ += bytes;
  return true;
}

bool TWaveInt::WriteTrailer(int fd) {
  if (fd >= 0 && !Written(output_.Flush(fd))) return false;
  if (fd < 0 || formatLength_ == 0 || dataBytes_ == 0) return false;
  dataChunk_.Size = dataBytes_;
  uint8_t header[8];
  std::memcpy(header, dataChunk_.Id, 4);
  WriteLE32(header, 4, dataChunk_.Size);
  if (!Written(WriteBufferAt(fd, int64_t(dataChunk_.Position), header, sizeof header))) return false;
  const int64_t size = GetFileSize64(fd);
  if (!Written(size >= 8)) return false;
  riffSize_ = uint32_t(size - 8);
  uint8_t riffSize[4];
  WriteLE32(riffSize, 0, riffSize_);
  const bool ok = WriteBufferAt(fd, kRiffSizeOffset, riffSize, sizeof riffSize);
  // Leave the file position at the end, where a caller would go on writing.
  return Written(::lseek(fd, 0, SEEK_END) >= 0 && ok);
}

}  // namespace vt
