// Benchmark of the decoder library: decodes a container of mixed blocks
// (compressed text, compressed runs, incompressible data stored inside zlib,
// and stored blocks) file to file, and compares it with zlib inflating the same
// blocks from memory into memory in one run. Also measures the decoder's peak
// memory in a fresh process.
//
//   vornaBench [--mb N]        default 100 MB of plain data
// Exit status 1 when the decoder is below 90 % of zlib's speed or its memory
// grows with the file by more than one block.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/vorna/vornaContainerBuilder.h"
#include "vorna/vornaExports.h"

namespace fs = std::filesystem;
using namespace vt::test::vorna;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr size_t kBlock = 131072;

TBuiltContainer MakeMixedContainer(size_t blocks) {
  std::vector<TBlockInput> inputs;
  inputs.reserve(blocks);
  for (size_t i = 0; i < blocks; ++i) {
    const uint32_t seed = uint32_t(i);
    switch (i % 10) {
      case 0: case 1: case 2: case 3: case 4:
        inputs.push_back({TextLike(kBlock, seed), true, 0, 6});
        break;
      case 5: case 6:
        inputs.push_back({RandomBytes(kBlock, seed), false, 0});
        break;
      case 7:
        // Deflate's own stored blocks: a little under a block, as the
        // stream must fit in one.
        inputs.push_back({RandomBytes(kBlock - 256, seed), true, 0, 1});
        break;
      default: {
        std::vector<uint8_t> runs(kBlock);
        for (size_t j = 0; j < kBlock; ++j) runs[j] = uint8_t((j / 512 + i) & 0x0F);
        inputs.push_back({std::move(runs), true, 4, 9});
      }
    }
  }
  return BuildContainer(inputs);
}

// zlib inflating every block of the container from memory into one reused
// block buffer (stored blocks copied), the fastest way zlib offers.
double InflateInMemory(const TBuiltContainer& c, size_t& checksum) {
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(kBlock);
  const auto t0 = Clock::now();
  for (size_t i = 0; i < c.sourceOffsets.size(); ++i) {
    const uint8_t* src = c.bytes.data() + c.sourceOffsets[i];
    const size_t len = c.streamLengths[i];
    if (c.Record(i, RecordField::Compressed)) {
      inflateReset(&z);
      z.next_in = const_cast<Bytef*>(src);
      z.avail_in = uInt(len);
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    } else {
      std::memcpy(out.data(), src, len);
    }
    checksum += out[i % kBlock];
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  inflateEnd(&z);
  return s;
}

double DecodeFile(const fs::path& in, const fs::path& out) {
  // The caller decodes to a fresh temporary file; freeing an old output's
  // blocks is not the decoder's work.
  std::error_code ec;
  fs::remove(out, ec);
  const auto t0 = Clock::now();
  uint32_t checks = 0;
  if (!Entry07(nullptr, in.c_str(), out.c_str(), &checks)) {
    std::fprintf(stderr, "decode failed, checks 0x%x\n", checks);
    std::exit(2);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<uint8_t> ReadWhole(const fs::path& file) {
  std::vector<uint8_t> data(fs::file_size(file));
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f || std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  if (f) std::fclose(f);
  return data;
}

// Peak resident memory of this process so far, in KB (VmHWM).
long PeakKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// How much a decode in a fresh process raises its peak memory, in KB: this
// program run again with --decode-only, which prints the growth.
long DecodeMemoryGrowthKb(const fs::path& in, const fs::path& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string mode = "--decode-only", a = in.string(), b = out.string();
  char* argv[] = {self.data(), mode.data(), a.data(), b.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[64] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(buf, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--decode-only") {
    const long before = PeakKb();
    DecodeFile(argv[2], argv[3]);
    std::printf("%ld\n", PeakKb() - before);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--make") {
    MakeMixedContainer(800).WriteTo(argv[2]);
    return 0;
  }
  size_t mb = 100;
  if (argc == 3 && std::string(argv[1]) == "--mb") mb = std::strtoul(argv[2], nullptr, 10);
  if (mb == 0) mb = 1;

  const fs::path dir = fs::temp_directory_path() / ("vornaBench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "packed", out = dir / "plain";
  const TBuiltContainer c = MakeMixedContainer(mb * 8);  // 8 blocks of 128 KB per MB
  c.WriteTo(in);
  std::printf("container: %zu blocks, %.1f MB plain, %.1f MB packed\n", c.sourceOffsets.size(),
              c.plain.size() / 1e6, c.bytes.size() / 1e6);

  size_t checksum = 0;
  double zlibBest = 1e9, decodeBest = 1e9;
  for (int round = 0; round < 5; ++round) {
    zlibBest = std::min(zlibBest, InflateInMemory(c, checksum));
    decodeBest = std::min(decodeBest, DecodeFile(in, out));
  }
  const bool same = ReadWhole(out) == c.plain;
  if (!same) std::printf("the decoded file differs from the plain data\n");
  const double mbPlain = c.plain.size() / 1e6;
  const double ratio = zlibBest / decodeBest;
  std::printf("zlib in memory: %8.1f MB/s\n", mbPlain / zlibBest);
  std::printf("decoder:        %8.1f MB/s (file to file)  = %.1f %% of zlib\n", mbPlain / decodeBest,
              100 * ratio);

  // Memory: a decode of ten blocks (one of each kind) against a decode of the
  // whole container.
  const fs::path small = dir / "small";
  MakeMixedContainer(10).WriteTo(small);
  const long smallKb = DecodeMemoryGrowthKb(small, out);
  const long growthKb = DecodeMemoryGrowthKb(in, out);
  std::printf("peak memory added by a decode: %ld KB for ten blocks, %ld KB for all (one block is %zu KB)\n",
              smallKb, growthKb, kBlock / 1024);

  std::error_code ec;
  fs::remove_all(dir, ec);
  // The decoder holds a block of input and a block of output, zlib's state
  // and the table: a large file may add no more than one block to what a
  // ten-block file takes.
  const bool memoryOk = smallKb >= 0 && growthKb >= 0 && growthKb - smallKb <= long(kBlock / 1024);
  const bool ok = same && ratio >= 0.90 && memoryOk;
  std::printf("%s (checksum %zu)\n", ok ? "goal met" : "GOAL MISSED", checksum);
  return ok ? 0 : 1;
}
