/*
 * Writes plain PCM WAV files of CD audio and gathers their samples into large writes. WriteHeader
 * writes the RIFF start and the format chunk, then appends an empty data chunk header and records
 * its offset. WriteChunk passes samples through TPcmOutput, and WriteTrailer patches the data size
 * and the RIFF size from that recorded offset. Between Start and Flush, TPcmOutput either copies
 * incoming samples into its buffer or takes samples already read into the slot Room handed out. It
 * starts disk writeback every kWritebackBytes sent.
 */
#include "operations/dWaveInt.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "disc/model/kDepot.h"
#include "disc/scsi/dScsiLib.h"
#include "foundation/kBytes.h"
#include "operations/kCopFil.h"

namespace vt {

namespace {

// The RIFF size field follows the 4-byte "RIFF" tag.
constexpr uint32_t kRiffSizeOffset = 4;

}  // namespace

bool WriteRiffChunk(int fd, const TRiffChunk& chunk) {
  uint8_t header[8];
  std::memcpy(header, chunk.Id, 4);
  WriteLE32(header, 4, chunk.Size);
  if (!WriteBufferToFile(fd, header, sizeof header)) return false;
  // Data goes out only when there is both a pointer and a size. The data chunk of TWaveInt has no
  // Data, so only its 8-byte header is written, with Size 0.
  if (chunk.Data && chunk.Size != 0) return WriteBufferToFile(fd, chunk.Data, chunk.Size);
  return true;
}

bool WriteWaveStart(int fd, const uint8_t* format, uint32_t formatBytes) {
  const uint8_t riff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  if (!WriteBufferToFile(fd, riff, sizeof riff)) return false;
  TRiffChunk fmt;
  std::memcpy(fmt.Id, "fmt ", 4);
  fmt.Size = formatBytes;
  fmt.Data = format;
  return WriteRiffChunk(fd, fmt);
}

bool AppendRiffChunk(int fd, TRiffChunk& chunk) {
  const int64_t size = GetFileSize64(fd);
  // Position is 32 bits, so a file past 4 GB, or one whose size cannot be read, takes no chunk.
  if (size < 0 || size > int64_t(UINT32_MAX)) return false;
  chunk.Position = uint32_t(size);
  return WriteRiffChunk(fd, chunk);
}

bool WriteWaveSizes(int fd, uint32_t dataPosition, uint32_t dataBytes) {
  uint8_t header[8];
  std::memcpy(header, "data", 4);
  WriteLE32(header, 4, dataBytes);
  // The whole 8-byte header is rewritten, tag included, at the offset AppendRiffChunk recorded.
  // Example: with the 18-byte format the header sits at 38, and 176400 sample bytes give a file of
  // 176446 bytes and a RIFF size of 176438.
  if (!WriteBufferAt(fd, int64_t(dataPosition), header, sizeof header)) return false;
  const int64_t size = GetFileSize64(fd);
  if (size < 8) return false;
  uint8_t riffSize[4];
  WriteLE32(riffSize, 0, uint32_t(size - 8));
  const bool ok = WriteBufferAt(fd, kRiffSizeOffset, riffSize, sizeof riffSize);
  // lseek is evaluated first, so the position returns to the end even when the RIFF size write
  // failed; both must succeed for true.
  return ::lseek(fd, 0, SEEK_END) >= 0 && ok;
}

bool WriteCdAudioFormat(MutableByteSpan format) {
  if (format.size() < 18) return false;
  WriteLE16(format, 0, 1);
  WriteLE16(format, 2, 2);
  WriteLE32(format, 4, 44100);
  // 44100 samples × 2 channels × 2 bytes = 176400; the block align of 4 is one stereo frame.
  WriteLE32(format, 8, 176400);
  WriteLE16(format, 12, 4);
  WriteLE16(format, 14, 16);
  WriteLE16(format, 16, 0);
  return true;
}

void TPcmOutput::Start() {
  if (!pending_) {
    // Cleared once, as the room is taken into use: in one large page that
    // costs a fraction of a millisecond, in small ones some 20 ms.
    pending_ = AllocateLargeBuffer(kWriteBytes + kTransferSize);
    if (pending_) std::memset(pending_.get(), 0, kWriteBytes + kTransferSize);
  }
  used_ = 0;
  unsynced_ = 0;
  gathering_ = pending_ != nullptr;  // or every write goes out as it comes
  sendFailed_ = false;
}

bool TPcmOutput::Send(int fd, const uint8_t* data, int64_t bytes) {
  if (!WriteBufferToFile(fd, data, bytes)) return false;
  unsynced_ += bytes;
  // Writeback starts after each 8 MB sent, about every eighth full gathered write.
  if (unsynced_ >= kWritebackBytes) {
    StartWriteback(fd);
    unsynced_ = 0;
  }
  return true;
}

bool TPcmOutput::Write(int fd, const uint8_t* data, uint32_t bytes) {
  if (!gathering_) return Send(fd, data, bytes);
  // A send that failed inside Room is reported here, once, and then cleared.
  bool written = !std::exchange(sendFailed_, false);
  // Read into the room Room gave: already in place.
  if (data == pending_.get() + used_ && bytes <= kWriteBytes - used_) {
    used_ += bytes;
    return written;
  }
  // What is gathered goes out before it would outgrow its room.
  if (used_ > 0 && used_ + bytes > kWriteBytes) {
    written = Send(fd, pending_.get(), int64_t(used_)) && written;
    used_ = 0;
  }
  // A write of a megabyte or more bypasses the buffer; anything gathered was sent just above, so
  // the order holds. Example: used_ 600 KB and bytes 500 KB exceed 1024 KB, so 600 KB are sent and
  // 500 KB are copied to the start.
  if (bytes >= kWriteBytes) return Send(fd, data, bytes) && written;
  std::memmove(pending_.get() + used_, data, bytes);
  used_ += bytes;
  return written;
}

uint8_t* TPcmOutput::Room(int fd, uint32_t bytes) {
  // Too large a request gets nullptr; the caller then reads elsewhere and Write handles it.
  if (!gathering_ || bytes > kWriteBytes) return nullptr;
  // Room cannot return a failure, so a failed send is kept in sendFailed_ for the next Write.
  if (used_ + bytes > kWriteBytes) {
    if (!Send(fd, pending_.get(), int64_t(used_))) sendFailed_ = true;
    used_ = 0;
  }
  return pending_.get() + used_;
}

bool TPcmOutput::Flush(int fd) {
  // After this, writes go out at once until the next Start; the buffer is kept and reused without
  // a new clear.
  gathering_ = false;
  const bool written = !std::exchange(sendFailed_, false) &&
                       (used_ == 0 || Send(fd, pending_.get(), int64_t(used_)));
  used_ = 0;
  return written;
}

TWaveInt::TWaveInt() { WriteCdAudioFormat(format_); }

bool TWaveInt::WriteHeader(int fd) {
  // Reset before the fd check, so a failed header keeps no count from an earlier track.
  dataChunk_ = TRiffChunk{};
  dataBytes_ = 0;
  if (fd < 0) return false;
  if (!Written(WriteWaveStart(fd, format_.data(), uint32_t(format_.size())))) return false;
  std::memcpy(dataChunk_.Id, "data", 4);
  return Written(AppendRiffChunk(fd, dataChunk_));
}

bool TWaveInt::WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) {
  if (!buffer || !Written(output_.Write(fd, buffer, bytes))) return false;
  dataBytes_ += bytes;
  return true;
}

bool TWaveInt::WriteTrailer(int fd) {
  if (fd >= 0 && !Written(output_.Flush(fd))) return false;
  // The output is flushed first even for an empty track, but a track with no data gets no sizes
  // and reports failure.
  if (fd < 0 || dataBytes_ == 0) return false;
  return Written(WriteWaveSizes(fd, dataChunk_.Position, dataBytes_));
}

}  // namespace vt
