// The decoder of compressed files of packet-written discs, and its entry
// points. One decode at a time: the state is the library's own, reset by each
// decode (the callers run one file after another on one thread).
#include "vorna/vornaExports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "vorna/vornaFormat.h"

namespace vorna {
namespace {

using i128 = __int128;

int64_t GetLE64s(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

size_t TFileStream::ReadAt(uint8_t* buf, size_t len, int64_t offset) {
  const int fd = fd_;
  size_t done = 0;
  if (offset < 0) return 0;
  while (done < len) {
    const ssize_t n = pread(fd, buf + done, len - done, offset + int64_t(done));
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

size_t TFileStream::Write(const uint8_t* buf, size_t len) {
  const int fd = fd_;
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, buf + done, len - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

int64_t TFileStream::Size() {
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw std::runtime_error("fstat");
  return st.st_size;
}

int64_t TFileStream::Position() {
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) throw std::runtime_error("lseek");
  return position;
}

namespace {

// The state of the running decode.
struct TVornaState {
  uint32_t tolerated = 0;
  uint32_t failures = 0;
  std::array<uint8_t, kHeaderSize> header{};
  int64_t totalDecodedSize = 0;
  int64_t containerSize = 0;
  int64_t tableEnd = 0;
  std::vector<TCompressedBlockEntry> table;
  // The stored bytes of one block, and the inflated bytes of one block.
  std::unique_ptr<uint8_t[]> blockBuffer;
  std::unique_ptr<uint8_t[]> inflateBuffer;
  z_stream inflater{};
  bool inflaterReady = false;

  ~TVornaState() {
    if (inflaterReady) inflateEnd(&inflater);
  }

  void Reset(uint32_t tolerate) {
    tolerated = tolerate;
    failures = 0;
  }

  void EnsureBuffers() {
    if (!blockBuffer) blockBuffer.reset(new uint8_t[kMaxBlockSize]);
    if (!inflateBuffer) inflateBuffer.reset(new uint8_t[kMaxBlockSize]);
    if (!inflaterReady) {
      inflater = z_stream{};
      if (inflateInit(&inflater) != Z_OK) throw std::bad_alloc();
      inflaterReady = true;
    }
  }
};

TVornaState g_state;

uint32_t Bit(unsigned check) { return check < 32 ? uint32_t(1) << check : 0; }

// Inflates one zlib stream of a block. Fails on a damaged or incomplete stream
// and on one that would give more than a block's bytes, so a crafted stream
// cannot make the decoder produce more than kMaxBlockSize bytes per block.
bool InflateBlock(const uint8_t* src, size_t srcLen, size_t& produced) {
  z_stream& z = g_state.inflater;
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = uInt(srcLen);
  z.next_out = g_state.inflateBuffer.get();
  z.avail_out = uInt(kMaxBlockSize);
  // Z_FINISH with room for the whole block lets zlib inflate straight into the
  // buffer without keeping a window; anything short of the stream's end
  // (no room left, input exhausted, bad data) is a failure.
  const int rc = inflate(&z, Z_FINISH);
  produced = kMaxBlockSize - z.avail_out;
  return rc == Z_STREAM_END;
}

TCompressedBlockEntry ParseRecord(const uint8_t* p) {
  TCompressedBlockEntry r{};
  r.compressed = GetLE32(p + kRecCompressed);
  r.outputOffset = GetLE64s(p + kRecOutputOffset);
  r.decodedLength = GetLE64s(p + kRecDecodedLength);
  r.sourceOffset = GetLE64s(p + kRecSourceOffset);
  r.storedLength = GetLE64s(p + kRecStoredLength);
  r.lengthAdjustment = GetLE32(p + kRecLengthAdjustment);
  return r;
}

// Reads up to `count` records from offset kHeaderSize; answers whether all of
// them were read whole. Records that could not be read are left out: an
// absent record ends the table like an empty one.
bool ReadTable(TVornaStream& in, size_t count) {
  constexpr size_t kChunkRecords = 2048;
  std::vector<uint8_t> chunk(kChunkRecords * kRecordSize);
  g_state.table.reserve(std::min<size_t>(count, kChunkRecords));
  size_t done = 0;
  while (done < count) {
    const size_t want = std::min(kChunkRecords, count - done);
    const size_t got =
        in.ReadAt(chunk.data(), want * kRecordSize, int64_t(kHeaderSize + done * kRecordSize));
    const size_t whole = got / kRecordSize;
    for (size_t i = 0; i < whole; ++i) g_state.table.push_back(ParseRecord(&chunk[i * kRecordSize]));
    done += whole;
    if (whole < want) return false;
  }
  return true;
}

}  // namespace

bool Check(uint8_t check, bool passed) {
  if (passed) return true;
  if (check < 32) {
    g_state.failures |= Bit(check);
    if (g_state.tolerated & Bit(check)) return false;
  }
  throw EVornaError(check);
}

void ReadContainer(TVornaStream& in) {
  TVornaState& s = g_state;
  s.EnsureBuffers();
  s.header.fill(0);
  s.table.clear();

  const size_t got = in.ReadAt(s.header.data(), kHeaderSize, 0);
  Check(vcHeaderRead, got == kHeaderSize);
  const auto& h = s.header;
  Check(vcSignature, h[kSigH] == 'h' && h[kSigF] == 'f' && h[kSigL] == 'l' && h[kSigS] == 's');
  s.totalDecodedSize = GetLE64s(&h[kHdrTotalDecodedSize]);
  s.containerSize = GetLE64s(&h[kHdrContainerSize]);
  s.tableEnd = GetLE32(&h[kHdrTableEnd]);

  const int64_t fileSize = in.Size();
  Check(vcFileLonger, fileSize <= s.containerSize);
  if (!Check(vcFileShorter, fileSize >= s.containerSize)) s.containerSize = fileSize;
  if (!Check(vcTableEndBeyondFile, s.tableEnd < s.containerSize)) s.tableEnd = s.containerSize;
  if (!Check(vcTableEndTooLarge, s.tableEnd <= kMaxTableEnd)) s.tableEnd = kMaxTableEnd;

  const size_t count =
      s.tableEnd < int64_t(kHeaderSize) ? 0 : size_t((s.tableEnd - int64_t(kHeaderSize)) / kRecordSize);
  Check(vcTableEmpty, count > 0);
  Check(vcTableRead, ReadTable(in, count));
}

bool DecodeBlock(TVornaStream& in, TVornaStream& out, const TCompressedBlockEntry& r) {
  TVornaState& s = g_state;
  if (r.sourceOffset == 0 && r.outputOffset == 0) return false;
  s.EnsureBuffers();

  const int64_t position = out.Position();
  if (!Check(vcOutputPosition, position == r.outputOffset)) return true;

  i128 stored = i128(r.storedLength) - i128(r.lengthAdjustment);
  if (!Check(vcStoredLength, stored > 0 && stored <= i128(kMaxBlockSize))) stored = kMaxBlockSize;
  int64_t decoded = r.decodedLength;
  if (!Check(vcDecodedLength, decoded >= 0 && decoded <= int64_t(kMaxBlockSize)))
    decoded = kMaxBlockSize;
  const size_t storedLen = size_t(stored), decodedLen = size_t(decoded);

  bool read = false;
  const bool inRange =
      s.tableEnd <= r.sourceOffset && i128(r.sourceOffset) <= i128(s.containerSize) - stored;
  if (Check(vcSourceRange, inRange)) {
    const size_t got = in.ReadAt(s.blockBuffer.get(), storedLen, r.sourceOffset);
    read = Check(vcSourceRead, got == storedLen);
  }

  uint8_t* data = s.blockBuffer.get();
  if (r.compressed != 0 && read) {
    size_t produced = 0;
    if (Check(vcInflate, InflateBlock(data, storedLen, produced))) {
      Check(vcWriteCount, out.Write(s.inflateBuffer.get(), produced) == decodedLen);
      return true;
    }
    // A tolerated inflate failure keeps the block's place in the output like
    // an unreadable block does, so the blocks after it stay where they belong.
    read = false;
  }
  if (!read) {
    std::memset(data, 0, decodedLen);
  } else if (storedLen < decodedLen) {
    // A short stored block: the rest of the block is zeros, never the bytes of
    // the block before it.
    std::memset(data + storedLen, 0, decodedLen - storedLen);
  }
  Check(vcWriteCount, out.Write(data, decodedLen) == decodedLen);
  return true;
}

uint32_t Failures() { return g_state.failures; }
void StartDecode(uint32_t tolerated) { g_state.Reset(tolerated); }
const std::vector<TCompressedBlockEntry>& Table() { return g_state.table; }
int64_t TotalDecodedSize() { return g_state.totalDecodedSize; }

int32_t ProgressPercent(int64_t position, int64_t total) {
  if (total <= 0) return 0;
  const i128 p = i128(position) * 100 / total;
  return int32_t(p < 0 ? 0 : p > 100 ? 100 : p);
}

void DecodeAll(TDecodeProgressProc progress, TVornaStream& in, TVornaStream& out) {
  ReadContainer(in);
  const auto& table = g_state.table;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!DecodeBlock(in, out, table[i])) break;
    if (progress && g_state.totalDecodedSize > 0) {
      Check(vcProgressStop, progress(ProgressPercent(out.Position(), g_state.totalDecodedSize)));
    }
  }
}

namespace {

// Opens the output file, refusing the compressed file itself: replacing it
// would destroy the very data being decoded.
int CreateOutput(const char* path, int in) {
  const int out = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  struct stat si{}, so{};
  if (fstat(in, &si) != 0 || fstat(out, &so) != 0 ||
      (si.st_dev == so.st_dev && si.st_ino == so.st_ino) || ftruncate(out, 0) != 0) {
    close(out);
    return -1;
  }
  return out;
}

}  // namespace

bool Decode(TDecodeProgressProc progress, const char* compressedPath, const char* outputPath,
            uint32_t& checks) noexcept {
  StartDecode(checks);
  const int in = compressedPath ? open(compressedPath, O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0) {
    checks = Bit(vcOpenCompressed);
    return false;
  }
  const int out = outputPath ? CreateOutput(outputPath, in) : -1;
  if (out < 0) {
    close(in);
    checks = Bit(vcCreateOutput);
    return false;
  }
  try {
    TFileStream source(in), target(out);
    DecodeAll(progress, source, target);
  } catch (const EVornaError& e) {
    checks = g_state.failures | Bit(e.check);
    close(in);
    close(out);
    unlink(outputPath);
    return false;
  } catch (...) {
    checks = g_state.failures | Bit(vcOtherError);
    close(in);
    close(out);
    unlink(outputPath);
    return false;
  }
  close(in);
  const bool closed = close(out) == 0;
  checks = g_state.failures;
  if (!closed) {
    // Data that never reached the file (a delayed write error) is a short write.
    checks |= Bit(vcWriteCount);
    unlink(outputPath);
    return false;
  }
  return true;
}

}  // namespace vorna

// The entry points: thin shells that let no exception out.
extern "C" {

bool Entry01(uint8_t check, bool passed) {
  try {
    return vorna::Check(check, passed);
  } catch (...) {
    return false;
  }
}

bool Entry06(int compressed, int output, uint32_t* checks) {
  (void)output;
  vorna::StartDecode(checks ? *checks : 0);
  uint32_t stop = 0;
  bool ok = true;
  try {
    vorna::TFileStream in(compressed);
    vorna::ReadContainer(in);
  } catch (const vorna::EVornaError& e) {
    stop = vorna::Bit(e.check);
    ok = false;
  } catch (...) {
    stop = vorna::Bit(vcOtherError);
    ok = false;
  }
  if (checks) *checks = vorna::Failures() | stop;
  return ok;
}

bool Entry03(int compressed, int output, const TCompressedBlockEntry* record, uint32_t* checks) {
  uint32_t stop = 0;
  bool more = false;
  if (record) {
    try {
      vorna::TFileStream in(compressed), out(output);
      more = vorna::DecodeBlock(in, out, *record);
    } catch (const vorna::EVornaError& e) {
      stop = vorna::Bit(e.check);
    } catch (...) {
      stop = vorna::Bit(vcOtherError);
    }
  }
  if (checks) *checks = vorna::Failures() | stop;
  return more;
}

bool Entry07(TDecodeProgressProc progress, const char* compressedPath, const char* outputPath,
             uint32_t* checks) {
  uint32_t set = checks ? *checks : 0;
  const bool ok = vorna::Decode(progress, compressedPath, outputPath, set);
  if (checks) *checks = set;
  return ok;
}

void Entry02(void) {}
void Entry04(void) {}
void Entry05(void) {}
void Entry08(void) {}
void Entry09(void) {}
void Entry0A(void) {}

}  // extern "C"
