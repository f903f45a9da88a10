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
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "vorna/vornaAdler32.h"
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
      if (position_ >= 0) position_ += n;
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
  if (position_ < 0) {
    position_ = lseek(fd_, 0, SEEK_CUR);
    if (position_ < 0) throw std::runtime_error("lseek");
  }
  return position_;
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
  // The most output the file's bytes can honestly give, and the source ranges
  // read so far (start -> end).
  int64_t outputLimit = 0;
  std::map<int64_t, int64_t> claimed;
  // The zlib stream of one block, and one block of output.
  std::unique_ptr<uint8_t[]> streamBuffer;
  std::unique_ptr<uint8_t[]> blockBuffer;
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
    if (!streamBuffer) streamBuffer.reset(new uint8_t[kMaxBlockSize]);
    if (!blockBuffer) blockBuffer.reset(new uint8_t[kMaxBlockSize]);
    if (!inflaterReady) {
      inflater = z_stream{};
      // zlib checks the header; the Adler-32 is checked in InflateBlock.
      if (inflateInit(&inflater) != Z_OK || inflateValidate(&inflater, 0) != Z_OK) throw std::bad_alloc();
      inflaterReady = true;
    }
  }
};

TVornaState g_state;

uint32_t Bit(unsigned check) { return check < 32 ? uint32_t(1) << check : 0; }

// Inflates one zlib stream (RFC 1950) of a block. zlib checks the header;
// the Adler-32 of the trailer is compared here, with a routine several times
// faster than zlib's own. Fails on a damaged or incomplete stream and on one
// that would give more than a block's bytes, so a crafted stream cannot make
// the decoder produce more than kMaxBlockSize bytes per block.
bool InflateBlock(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t& produced) {
  produced = 0;
  z_stream& z = g_state.inflater;
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = uInt(srcLen);
  z.next_out = dst;
  z.avail_out = uInt(kMaxBlockSize);
  // Z_FINISH with room for the whole block lets zlib inflate straight into the
  // buffer without keeping a window; anything short of the stream's end
  // (no room left, input exhausted, bad data, a preset dictionary) is a failure.
  const int rc = inflate(&z, Z_FINISH);
  produced = kMaxBlockSize - z.avail_out;
  if (rc != Z_STREAM_END) return false;
  // At the stream's end zlib has consumed the trailer and nothing after it.
  const uint8_t* t = z.next_in - 4;
  const uint32_t expected = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
  return Adler32(1, dst, produced) == expected;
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

// Deflate gives at most 1032 bytes for one (a 258-byte match in 2 bits).
constexpr int64_t kMaxInflateRatio = 1032;

// The stored bytes of a record, when its stored length is valid (check 12).
int64_t ValidStoredLength(const TCompressedBlockEntry& r) {
  const i128 stored = i128(r.storedLength) - i128(r.lengthAdjustment);
  return stored > 0 && stored <= i128(kMaxBlockSize) ? int64_t(stored) : 0;
}

int64_t EffectiveDecodedLength(const TCompressedBlockEntry& r) {
  return r.decodedLength >= 0 && r.decodedLength <= int64_t(kMaxBlockSize) ? r.decodedLength
                                                                           : int64_t(kMaxBlockSize);
}

// Whether `length` bytes at `source` lie between the table end and the
// container size (check 14).
bool InFile(int64_t source, int64_t length) {
  return g_state.tableEnd <= source && i128(source) <= i128(g_state.containerSize) - length;
}

// Claims the bytes [start, end) for one record: false when another record
// claimed any of them.
bool Claim(std::map<int64_t, int64_t>& claimed, int64_t start, int64_t end) {
  const auto next = claimed.lower_bound(start);
  if (next != claimed.end() && next->first < end) return false;
  if (next != claimed.begin() && std::prev(next)->second > start) return false;
  claimed.emplace_hint(next, start, end);
  return true;
}

// A table is damaged (check 19) when two records' bytes overlap, or when its
// records decode to more than the file's bytes after the header and the
// records can hold: either would let a small file write without bound.
// Checked before anything is written; tolerated, DecodeBlock skips each
// record that overlaps an earlier one and stops the output at the limit.
void CheckTable() {
  TVornaState& s = g_state;
  const auto& t = s.table;
  size_t inUse = 0;
  while (inUse < t.size() && !(t[inUse].sourceOffset == 0 && t[inUse].outputOffset == 0)) ++inUse;
  const i128 dataBytes = i128(s.containerSize) - i128(kHeaderSize) -
                         i128(std::min(inUse + 1, t.size())) * i128(kRecordSize);
  const i128 limit = dataBytes <= 0 ? 0 : dataBytes * kMaxInflateRatio;
  s.outputLimit = limit > INT64_MAX ? INT64_MAX : int64_t(limit);
  s.claimed.clear();

  bool overlap = false;
  i128 total = 0;
  std::map<int64_t, int64_t> claimed;
  for (size_t i = 0; i < inUse; ++i) {
    const TCompressedBlockEntry& r = t[i];
    total += EffectiveDecodedLength(r);
    const int64_t stored = ValidStoredLength(r);
    if (stored > 0 && InFile(r.sourceOffset, stored) && !Claim(claimed, r.sourceOffset, r.sourceOffset + stored))
      overlap = true;
  }
  Check(vcTableDamaged, !overlap && total <= s.outputLimit);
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
  CheckTable();
}

bool DecodeBlock(TVornaStream& in, TVornaStream& out, const TCompressedBlockEntry& r) {
  TVornaState& s = g_state;
  if (r.sourceOffset == 0 && r.outputOffset == 0) return false;
  s.EnsureBuffers();

  if (!Check(vcOutputPosition, out.Position() == r.outputOffset)) return true;
  i128 stored = i128(r.storedLength) - i128(r.lengthAdjustment);
  if (!Check(vcStoredLength, stored > 0 && stored <= i128(kMaxBlockSize))) stored = kMaxBlockSize;
  int64_t decoded = r.decodedLength;
  if (!Check(vcDecodedLength, decoded >= 0 && decoded <= int64_t(kMaxBlockSize)))
    decoded = kMaxBlockSize;
  const size_t storedLen = size_t(stored), decodedLen = size_t(decoded);

  // A stored block is read straight into the output block.
  uint8_t* const block = s.blockBuffer.get();
  uint8_t* const source = r.compressed != 0 ? s.streamBuffer.get() : block;
  bool read = false;
  if (Check(vcSourceRange, InFile(r.sourceOffset, int64_t(stored)))) {
    // Bytes another record has read already make this one a copy: skipped. A
    // record whose stored length failed check 12 reads a whole block, its
    // neighbours' bytes with it; the output limit bounds what those give.
    const bool valid = ValidStoredLength(r) != 0;
    if (valid && !Check(vcTableDamaged, Claim(s.claimed, r.sourceOffset, r.sourceOffset + int64_t(stored))))
      return true;
    read = Check(vcSourceRead, in.ReadAt(source, storedLen, r.sourceOffset) == storedLen);
  }

  size_t length = decodedLen;
  if (r.compressed != 0 && read) {
    // A tolerated inflate failure keeps the block's place in the output like
    // an unreadable block does, so the blocks after it stay where they belong.
    read = Check(vcInflate, InflateBlock(source, storedLen, block, length));
    if (!read) length = decodedLen;
  } else if (read && storedLen < decodedLen) {
    // A short stored block: the rest of the block is zeros, never the bytes of
    // the block before it.
    std::memset(block + storedLen, 0, decodedLen - storedLen);
  }
  if (!read) std::memset(block, 0, decodedLen);
  if (!Check(vcTableDamaged, i128(out.Position()) + i128(length) <= i128(s.outputLimit))) return true;
  Check(vcWriteCount, out.Write(block, length) == decodedLen);
  return true;
}

uint32_t Failures() { return g_state.failures; }
void StartDecode(uint32_t tolerated) { g_state.Reset(tolerated); }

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
// would destroy the very data being decoded. Only a file that holds bytes is
// truncated: ext4 writes a file truncated to nothing out to disc as it is
// closed (its guard for replace-by-truncate), which would make the caller wait
// for the whole output to reach the disc.
int CreateOutput(const char* path, int in) {
  const int out = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  struct stat si{}, so{};
  if (fstat(in, &si) != 0 || fstat(out, &so) != 0 ||
      (si.st_dev == so.st_dev && si.st_ino == so.st_ino) || (so.st_size != 0 && ftruncate(out, 0) != 0)) {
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
  int target = out;
  bool ok = false;
  try {
    TFileStream source(in), output(out);
    DecodeAll(progress, source, output);
    // A delayed write error shows only when the file is closed: bytes that
    // never reached the file are a short write.
    const bool closed = close(target) == 0;
    target = -1;
    Check(vcWriteCount, closed);
    checks = g_state.failures;
    ok = true;
  } catch (const EVornaError& e) {
    checks = g_state.failures | Bit(e.check);
  } catch (...) {
    checks = g_state.failures | Bit(vcOtherError);
  }
  close(in);
  g_state.claimed.clear();
  if (!ok) {
    if (target >= 0) close(target);
    unlink(outputPath);
  }
  return ok;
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

bool Entry06(int compressed, int /*output*/, uint32_t* checks) {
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
