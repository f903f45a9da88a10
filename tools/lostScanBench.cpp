// lostScanBench: times the UDF lost-object scan of a disc image through the
// emulated drive against a plain sequential read of the same sectors.
//
//   lostScanBench IMAGE [RUNS]
//
// The scan runs as Scan UDF Disc runs it: every file the volume's folders
// still list is known, lost files are identified through libident.so (the
// one beside the program's build, when it is there). The read goes over the
// partition in transfers of 32 blocks, the most one command carries. The two
// alternate RUNS times (default 7), each first in every other round; the
// median times and their ratio (read time over scan time) are printed. The
// exit status is 1 when the scan is slower than 0.9 times the read, 2 when
// the image cannot be scanned.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/fs/dUDFRead.h"
#include "disc/model/IdentAPI.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kAppPaths.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr TFolderId kRootId = 1 << 16;
constexpr double kGoal = 0.9;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The files and folders the volume's folders still list, by their first
// sector, as the scan command gathers them.
std::vector<std::string> KnownExtents(TCDReader& reader) {
  TCDVolumeDisc disc(reader);
  TVolume volume;
  std::vector<std::string> known;
  if (volume.BuildFromFolderReading(disc, [](int16_t, uint32_t, const std::string&, uint8_t) { return true; }) != TVolumeBuild::Built)
    return known;
  TFileCollection listed;
  TFileCollectionFilter filter;
  filter.SetFlags(ffRecursive | ffHidden);
  volume.FillCollection(&listed, kRootId, &filter, {}, {});
  return KnownScanSectors(listed);
}

// The two contenders and their times.
struct TBench {
  TBench(TCDReader& r, TUDFReader& u, std::shared_ptr<platform::EmulatedDrive> e, std::vector<std::string> k)
      : reader(r), udf(u), emulated(std::move(e)), known(std::move(k)) {}
  TCDReader& reader;
  TUDFReader& udf;
  // The emulated drive logs every command; each phase starts with an empty
  // log, so that neither pays for the other's.
  std::shared_ptr<platform::EmulatedDrive> emulated;
  std::vector<std::string> known;
  std::vector<double> reads, scans;
  int32_t files = 0, folders = 0, identified = 0, unread = 0;

  void ClearLog() {
    if (emulated) emulated->ClearLog();
  }

  void Read() {
    constexpr int32_t kRun = int32_t(kTransferSize / 2048);
    const int32_t start = udf.PartitionStart, length = udf.PartitionLength;
    ClearLog();
    const Clock::time_point t = Clock::now();
    unread = 0;
    for (int32_t s = start; s < start + length; s += kRun)
      if (!ReadOk(reader.Context(), udf.ReadOnce(reader.Context(), s, std::min(kRun, start + length - s)))) ++unread;
    reads.push_back(Seconds(t));
  }

  void Scan() {
    TFileCollection found;
    ClearLog();
    const Clock::time_point t = Clock::now();
    reader.ScanLostObjects(known, found, kRootId, [](int32_t, int32_t, int32_t) {});
    scans.push_back(Seconds(t));
    files = found.FileCount();
    folders = found.FolderCount();
    identified = 0;
    for (int32_t i = 0; i < files; ++i)
      if (found.GetName(i).find('.') != std::string::npos) ++identified;
  }

  // Each goes first in every other round: when the image's pages were pushed
  // out of the cache meanwhile, the first pass of a round reads them again.
  void Run(int runs) {
    for (int round = 0; round < runs; ++round) {
      if (round % 2) {
        Scan();
        Read();
      } else {
        Read();
        Scan();
      }
    }
  }

  int Report(const char* image, int runs) const {
    const double readTime = Median(reads), scanTime = Median(scans), ratio = readTime / scanTime;
    std::printf("%s: partition of %d blocks, %zu known, %d lost files (%d identified), %d lost folders\n", image,
                udf.PartitionLength, known.size(), files, identified, folders);
    if (unread) std::printf("%d transfers could not be read\n", unread);
    std::printf("sequential read\t%.3f s (median of %d)\n", readTime, runs);
    std::printf("lost-object scan\t%.3f s (median of %d)\n", scanTime, runs);
    std::printf("ratio\t%.2f (scan against read; goal: at least %.2f)\n", ratio, kGoal);
    return ratio >= kGoal ? 0 : 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: lostScanBench IMAGE [RUNS]\n");
    return 2;
  }
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
  ::setenv("VANTOREL_EMULATED_DRIVES", argv[1], 1);
  platform::DeviceTable::Instance().Rescan();
  TCDDrivesList drives;
  if (!drives.Open() || drives.Count() == 0) {
    std::fprintf(stderr, "lostScanBench: %s: no drive could serve it\n", argv[1]);
    return 2;
  }
  TCDReader reader(drives.GetDrive(0));
  reader.Analyse();
  auto* udf = dynamic_cast<TUDFReader*>(reader.CurrentFSReader());
  if (!udf || !reader.CanScanDisc()) {
    std::fprintf(stderr, "lostScanBench: %s: no UDF volume\n", argv[1]);
    return 2;
  }
  // The tool lives in the build's tools/ folder, the library in the build.
  const std::filesystem::path ident =
      std::filesystem::path(ExecutableFolder()).parent_path().parent_path() / "libident.so";
  if (std::filesystem::exists(ident)) SetIdentifierLibraryPath(ident);

  TBench bench(reader, *udf, platform::DeviceTable::Instance().EmulatedDriveOf(drives.GetDrive(0)->letter),
               KnownExtents(reader));
  bench.Run(runs);
  return bench.Report(argv[1], runs);
}
