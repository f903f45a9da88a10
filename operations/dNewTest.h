#pragma once
// The CD media test: for one drive, a file-system test that reads every
// directory of each data session and records the folders that cannot be
// read (one TFileSystemSessionReport per session), a data surface test that
// samples each data volume and records its unreadable zones, and a digital
// audio extraction quality test that reads a sample of each audio track
// twice with overlap. TCDMediaTestList runs the tests of several drives one
// after the other in one progress dialog; the result windows read the
// records through the accessors while the test object lives.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/reader/dCdScan.h"
#include "foundation/kProgressApi.h"
#include "operations/dFSReport.h"
#include "operations/kWorkerHost.h"

namespace vt {

// Volumes (sessions) and audio tracks the test keeps results for.
constexpr int kMediaTestRecords = 100;
// Sectors of one surface probe.
constexpr int32_t kSurfaceProbeBlocks = 20;
// Said instead of a test when the CD Media Test page includes neither part.
inline constexpr const char* kNoTestIncludedMessage =
    "The program can not run CD Media Test. Please check the settings^^on the CD Media Page in the "
    "Preferences dialog and try again";
// What the command says of a UDF disc, which it does not test.
inline constexpr const char* kMediaTestUdfText = "CD Media Test is not available^^for the discs with UDF filesystem";

// The result of one audio track's quality test.
struct TDaeRecord {
  int32_t Start = 0;
  uint8_t Result = 0;  // 0 done, 1 no usable read command, 2 failure
  int32_t Tested = 0;
  int32_t ReadErrors = 0;
  int32_t SyncErrors = 0;
};

// "7" -> "07"; at least two digits.
std::string TwoDigits(int64_t n);

class TCDMediaTest {
 public:
  TCDMediaTest(TWorkerHost& host, TFolderId volumeEntryId, TCDReader* reader);
  ~TCDMediaTest();
  TCDMediaTest(const TCDMediaTest&) = delete;
  TCDMediaTest& operator=(const TCDMediaTest&) = delete;

  // Frees the zones and the reports, resets the counts, the interruption
  // flags and every surface result to 1.
  void Clear();
  // Runs the included tests inside the running progress dialog.
  void Test(IProgressForm* form);

  bool IsSurfaceInterrupted() const { return SurfaceInterrupted; }
  int32_t SurfaceCount() const { return surfaceCount_; }
  int32_t SurfaceStart(int index) const;
  int32_t SurfaceZoneCount(int index) const;
  // The zones kept for a volume (at most its zone count).
  std::vector<TScanZone> SurfaceZones(int index) const;
  bool IsDaeInterrupted() const { return DaeInterrupted; }
  int32_t DaeCount() const { return daeCount_; }
  int32_t DaeStart(int index) const;
  int32_t DaeTested(int index) const;
  int32_t DaeReadErrors(int index) const;
  int32_t DaeSyncErrors(int index) const;
  // Whether a read failed in the track before its sample was all compared
  // (its counts are of what was compared before).
  bool DaeFailed(int index) const;
  // Null when index is not below the reader's number of volumes.
  TFileSystemSessionReport* GetSessionReport(int index) const;
  const TSurfaceRecord* Surface(int index) const;
  // The tested entry's flags (1 data, 2 audio) and drive letter.
  uint32_t EntryFlags();
  std::string Letter();

  TCDReader* Reader;
  TFolderId VolumeEntryId;
  IProgressForm* Form = nullptr;
  uint32_t StepValue = 0, StepMax = 0, TotalValue = 0, TotalMax = 0;
  // StepValue and StepMax are shown divided by it: 2 while each audio frame is read twice.
  int32_t Divisor = 1;
  // Cleared by Cancel, a removed disc or a failure; every loop stops on it.
  bool Running = false;
  bool SurfaceInterrupted = false;
  bool DaeInterrupted = false;

 private:
  static bool ValidIndex(int index) { return index >= 0 && index < kMediaTestRecords; }
  void Pump();
  void ShowPanels();
  void SetStepText(const std::string& text);
  void OnReaderProgress(int64_t step, int64_t max);
  void OnDiscRemoved();
  bool DriveGone();

  void FileSystemTest();
  void MakeReport(int volume);
  void ScanVolume(int volume, const std::string& text);
  bool OnFolder(uint32_t dirRef, bool unreadable, const std::string& path);

  void SurfaceTest();
  void ScanSurfaceOf(int volume, const std::string& text, double ratio);

  void DaeTest();

  TWorkerHost& host_;
  std::unique_ptr<TCDVolumeDisc> disc_;
  TFileSystemSessionReport* scanning_ = nullptr;
  THostHook savedRemoved_;
  TProgressEvent savedProgress_;
  int32_t surfaceCount_ = 0;
  int32_t daeCount_ = 0;
  std::array<TSurfaceRecord, kMediaTestRecords> surface_;
  std::array<TDaeRecord, kMediaTestRecords> dae_;
  std::array<std::unique_ptr<TFileSystemSessionReport>, kMediaTestRecords> reports_;
};

// The tests of several drives, each under its drive letter and a colon.
class TCDMediaTestList {
 public:
  explicit TCDMediaTestList(TWorkerHost& host) : host_(host) {}

  void Add(const std::string& name, std::unique_ptr<TCDMediaTest> test);
  size_t Count() const { return items_.size(); }
  const std::string& Name(size_t index) const { return items_.at(index).first; }
  TCDMediaTest* Test(size_t index) const { return items_.at(index).second.get(); }
  // Runs every test in one progress dialog, stopping after a test once Cancel came.
  void Run(TWindowRef owner);

  bool Cancelled = false;
  IProgressForm* Form = nullptr;
  TCDMediaTest* Current = nullptr;

 private:
  void PollCancel();

  TWorkerHost& host_;
  std::vector<std::pair<std::string, std::unique_ptr<TCDMediaTest>>> items_;
};

}  // namespace vt
