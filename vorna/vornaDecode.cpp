// Decoding the blocks of a container, one by one or a whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "vorna/vornaContainer.h"
#include "vorna/vornaExports.h"
#include "vorna/vornaFormat.h"
#include "vorna/vornaState.h"

namespace vorna {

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
  // Records may read the same bytes, and one whose stored length failed
  // check 12 reads a whole block, its neighbours' bytes with it: the output
  // limit bounds what they give.
  if (Check(vcSourceRange, InFile(r.sourceOffset, int64_t(stored))))
    read = Check(vcSourceRead, in.ReadAt(source, storedLen, r.sourceOffset) == storedLen);

  size_t length = decodedLen;
  if (r.compressed != 0 && read) {
    // A tolerated inflate failure keeps the block's place in the output like
    // an unreadable block does, so the blocks after it stay where they belong.
    read = Check(vcInflate, s.inflater.Inflate(source, storedLen, block, length));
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
// would destroy the very data being decoded. Only a regular file is written,
// never through a symbolic link (O_NOFOLLOW), and a FIFO planted under the
// name is neither waited on (O_NONBLOCK) nor written. Only a file that holds
// bytes is truncated: ext4 writes a file truncated to nothing out to disc as
// it is closed (its guard for replace-by-truncate), which would make the
// caller wait for the whole output to reach the disc.
int CreateOutput(const char* path, int in, struct stat& made) {
  const int out = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  struct stat si{};
  if (fstat(in, &si) != 0 || fstat(out, &made) != 0 || !S_ISREG(made.st_mode) ||
      (si.st_dev == made.st_dev && si.st_ino == made.st_ino) || fcntl(out, F_SETFL, 0) != 0 ||
      (made.st_size != 0 && ftruncate(out, 0) != 0)) {
    close(out);
    return -1;
  }
  return out;
}

// Deletes the output after a failure, when the name still is the file that
// was written (another entry put there meanwhile is not the library's).
void DeleteOutput(const char* path, const struct stat& made) {
  struct stat now{};
  if (lstat(path, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) unlink(path);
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
  struct stat made{};
  const int out = outputPath ? CreateOutput(outputPath, in, made) : -1;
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
  if (!ok) {
    if (target >= 0) close(target);
    DeleteOutput(outputPath, made);
  }
  return ok;
}

}  // namespace vorna
