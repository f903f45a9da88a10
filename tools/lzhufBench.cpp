// Speed of the LZHUF packer and unpacker against lhasa, side by side in one
// run, on a mixed corpus (text, binary, zeros).
//
//   lzhufBench [megabytes, default 100] [rounds, default 3]
//
// Goals: unpacking at least as fast as lhasa unpacks the same corpus as an
// "-lh1-" archive; packing at no less than half that speed. Exits 1 when a
// goal is missed, 2 when lhasa cannot be run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/kLZpack.h"
#include "foundation/kLZunpk.h"
#include "tests/foundation/lhaArchive.h"

// Handed to posix_spawnp so that lhasa runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Converts the span between two steady-clock readings into seconds as a double; with a read before
// b the result is never negative.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// 64 KB pieces in turn: text, structured binary, random binary, zeros.
Bytes MakeCorpus(size_t size) {
  Bytes d;
  d.reserve(size);
  // A fixed seed makes the corpus identical from run to run, so packed sizes and times compare
  // across runs.
  std::mt19937 rng(12345);
  static const char* words[] = {"the ", "disc ", "track ", "session ", "sector ", "volume ",
                                "folder\r\n", "file ", "UDF ", "ISO 9660 ", "rescue ", "data ",
                                "Joliet ", "packet ", "written ", "image\r\n"};
  int kind = 0;
  while (d.size() < size) {
    // The last piece is cut to what is left, so the corpus is exactly size bytes; 100 MB gives
    // 1600 full pieces, 400 of each kind.
    const size_t piece = std::min<size_t>(65536, size - d.size());
    const size_t start = d.size();
    switch (kind++ % 4) {
      case 0:
        while (d.size() - start < piece) {
          const char* w = words[rng() % 16];
          // The inner test stops mid-word once the piece is full, so a text piece ends exactly at
          // its length.
          for (const char* p = w; *p && d.size() - start < piece; ++p) d.push_back(uint8_t(*p));
        }
        break;
      case 1:  // records: a counter, a few flags, a name-like field
        // A full piece holds 4096 records of 16 bytes, so i stays below 4096 and its two low bytes
        // carry the whole counter.
        for (uint32_t i = 0; d.size() - start < piece; ++i) {
          const uint8_t rec[16] = {uint8_t(i), uint8_t(i >> 8), 0, 0, 0x21, uint8_t(rng() % 4),
                                   'F', 'I', 'L', 'E', uint8_t('0' + i % 10), 0, 0, 0, 0, 0};
          for (uint8_t b : rec)
            if (d.size() - start < piece) d.push_back(b);
        }
        break;
      case 2:
        for (size_t i = 0; i < piece; ++i) d.push_back(uint8_t(rng()));
        break;
      default: d.insert(d.end(), piece, 0); break;
    }
  }
  return d;
}

Bytes Pack(const Bytes& data, int maxMatch) {
  Bytes out;
  out.reserve(data.size());
  {
    vt::TLZpacker p(
        [&](const void* b, int32_t n) {
          out.insert(out.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        },
        maxMatch);
    // The data goes in as 2048-byte slices, the last one shorter when the size is not a multiple
    // of 2048.
    for (size_t i = 0; i < data.size(); i += 2048)
      p.Write(data.data() + i, int64_t(std::min<size_t>(2048, data.size() - i)));
    p.Finish();
  }
  return out;
}

Bytes Unpack(const Bytes& packed, size_t length, int maxMatch) {
  size_t pos = 0;
  vt::TLZunPacker u(
      [&](void* b, int32_t n) {
        const size_t k = std::min(size_t(n), packed.size() - pos);
        std::memcpy(b, packed.data() + pos, k);
        pos += k;
        return int32_t(k);
      },
      maxMatch);
  // out is sized up front and filled in 64 KB reads; Read's result is not checked here, the
  // comparison in main catches a short or wrong unpack.
  Bytes out(length);
  for (size_t i = 0; i < length; i += 65536)
    u.Read(out.data() + i, int64_t(std::min<size_t>(65536, length - i)));
  return out;
}

// Runs lhasa with its output thrown away; the exit status, or -1.
int RunLhasa(const char* command, const std::string& archive) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both stdout and stderr go to /dev/null, so whatever lhasa prints costs no terminal time.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string cmd = command, arc = archive, prog = "lhasa";
  // posix_spawnp takes non-const argument strings, hence the local copies.
  char* argv[] = {prog.data(), cmd.data(), arc.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "lhasa", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // A nonzero rc means lhasa could not be started, for example when it is not on PATH; a child
  // ended by a signal also answers -1.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives the defaults; a zero or non-numeric one becomes 1 through std::max,
  // so neither the size nor the round count is ever 0.
  const size_t mb = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Bytes corpus = MakeCorpus(mb << 20);
  const double total = double(corpus.size()) / 1048576.0;
  std::printf("corpus: %zu MB mixed (text, records, random, zeros); best of %d rounds\n", mb, rounds);

  // Longest match 9 is the setting that is timed; the corpus packed with longest match 60 goes
  // into the -lh1- archive for lhasa.
  const Bytes packed = Pack(corpus, 9);
  const Bytes packed60 = Pack(corpus, 60);
  // Both packings must round-trip before any time is taken.
  if (Unpack(packed, corpus.size(), 9) != corpus || Unpack(packed60, corpus.size(), 60) != corpus) {
    std::printf("FAIL: an unpacked corpus differs\n");
    return 1;
  }
  char dir[] = "/tmp/lzhufBench.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const std::string archive = std::string(dir) + "/corpus.lzh";
  {
    const Bytes a = vt::test::MakeLh1Archive("corpus.bin", packed60, corpus);
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f || std::fwrite(a.data(), 1, a.size(), f) != a.size()) return 2;
    std::fclose(f);
  }
  if (RunLhasa("t", archive) != 0) {  // checks the CRC, and warms the page cache
    std::printf("lhasa could not unpack the archive\n");
    return 2;
  }

  // The machine is shared: the rounds alternate the contenders, and each
  // keeps its best time.
  double packBest = 1e30, unpackBest = 1e30, lhasaBest = 1e30;
  for (int round = 0; round < rounds; ++round) {
    // Each round times pack, unpack and lhasa back to back; lhasa's time includes starting its
    // process and reading the archive.
    auto t0 = Clock::now();
    const Bytes p = Pack(corpus, 9);
    auto t1 = Clock::now();
    const Bytes u = Unpack(p, corpus.size(), 9);
    auto t2 = Clock::now();
    const int rc = RunLhasa("p", archive);
    auto t3 = Clock::now();
    // A failing lhasa run ends with 2, the status for lhasa not being usable.
    if (rc != 0 || u.size() != corpus.size()) return 2;
    packBest = std::min(packBest, Seconds(t0, t1));
    unpackBest = std::min(unpackBest, Seconds(t1, t2));
    lhasaBest = std::min(lhasaBest, Seconds(t2, t3));
  }
  std::remove(archive.c_str());
  rmdir(dir);

  // Rates are corpus MB per best second: 100 MB unpacked in 0.5 s is 200 MB/s.
  const double packRate = total / packBest, unpackRate = total / unpackBest;
  const double lhasaRate = total / lhasaBest;
  // The line for lhasa shows the size of the longest-match-60 stream, the one inside its archive.
  std::printf("ours, longest match 9: packed to %.1f%%  pack %.1f MB/s  unpack %.1f MB/s\n",
              100.0 * double(packed.size()) / double(corpus.size()), packRate, unpackRate);
  std::printf("lhasa, -lh1- archive:  packed to %.1f%%  unpack %.1f MB/s\n",
              100.0 * double(packed60.size()) / double(corpus.size()), lhasaRate);
  const bool unpackOk = unpackRate >= lhasaRate;
  // With lhasa at 200 MB/s, packing must reach 100 MB/s.
  const bool packOk = packRate >= 0.5 * lhasaRate;
  std::printf("unpack >= lhasa: %s; pack >= half of lhasa: %s\n", unpackOk ? "yes" : "NO",
              packOk ? "yes" : "NO");
  // 0 only when both goals hold, else 1.
  return unpackOk && packOk ? 0 : 1;
}
