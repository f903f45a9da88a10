#pragma once
// What the file-system part of the media test found about one data session:
// where it lies, the ISO 9660 and Joliet volume descriptors as the ISO reader
// read them (ECMA-119 8.4 and 8.5), the folders that could not be read, and
// every file and folder of the session. The file-system result window turns
// it into text; the report formats a descriptor as the window's label and
// value lines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/fs/dISORead.h"
#include "disc/model/kFileCol.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdRead.h"

namespace vt {

class TFileSystemSessionReport {
 public:
  TFileSystemSessionReport();
  ~TFileSystemSessionReport();
  TFileSystemSessionReport(const TFileSystemSessionReport&) = delete;
  TFileSystemSessionReport& operator=(const TFileSystemSessionReport&) = delete;

  void SetVolume(std::unique_ptr<TVolume> volume);
  // Copies the current ISO reader's descriptors; zeroes without one.
  void LoadDescriptors(const TCDReader& reader);
  bool HasPrimary() const { return Primary.DescriptorType == 1; }
  bool HasJoliet() const { return Joliet.DescriptorType == 2; }
  // The primary's identifiers without blanks and control characters at both ends.
  std::string GetVolumeId() const;
  std::string GetApplicationId() const;
  int32_t GetVolumeSpaceSize() const { return Primary.VolumeSpaceSize; }
  int32_t GetLPathTable() const { return Primary.LPathTable; }
  int32_t GetMPathTable() const { return Primary.MPathTable; }

  // Stored as the sector in at least 8 decimal digits followed by the path.
  void AddUnreadableFolder(int64_t sector, const std::string& path);
  int32_t UnreadableFolderCount() const { return int32_t(UnreadableFolders.size()); }
  // The first 8 characters as a number; -1 for an index out of range, an
  // entry of 8 characters or fewer, or digits that are not a number.
  int32_t GetUnreadableFolderSector(int32_t index) const;
  // The text after the first 8 characters; empty as above.
  std::string GetUnreadableFolderPath(int32_t index) const;

  // Notes the folders whose listings lost damaged records, as the volume's
  // reading found them; `letter` leads their paths as for unreadable ones.
  void NoteDamagedFolders(const std::string& letter);
  struct TDamagedFolder {
    int64_t sector = 0;
    std::string path;  // drive letter, colon, path
    int32_t skipped = 0;
  };

  // Lists the whole volume (hidden entries too) into a new Files collection,
  // with parentFolder (the entry's id, folder node 0) as its root. Only for
  // a Valid report with a volume.
  void CollectFiles(TFolderId parentFolder);

  // Where the blocks of a file of this session (session index sessionIndex)
  // lie, as the disc reader tells it for the session's area.
  TCDReader::TFilePlace PlaceOfFile(TCDReader& reader, int sessionIndex, const TDirRecordEx& file,
                                    int* earlier = nullptr) const;
  // Whether a file of this session is recorded in pieces that its records
  // do not chain (a piece's record damaged or lost): parts of it cannot be read.
  static bool IsFileDamaged(const TCDReader& reader, int sessionIndex, const TDirRecordEx& file) {
    return reader.PiecesOf(ExtentSector(file.Flags), sessionIndex).damaged;
  }

  // Reads the path tables of the session's descriptors (the L and M tables
  // of the primary and of the Joliet descriptor; one at block 0 is not
  // allocated and not read) and notes whether each names the folders it lists.
  void CheckPathTables(TFolderSource& disc);
  enum class TPathTableState : uint8_t { NotChecked, Agrees, Damaged, Disagrees };
  // What CheckPathTables found of the Joliet (or primary) descriptor's M (or L) table.
  TPathTableState PathTableState(bool joliet, bool bigEndian) const { return PathTables[joliet][bigEndian]; }
  void ForgetPathTables() {
    for (auto& tables : PathTables)
      for (TPathTableState& state : tables) state = TPathTableState::NotChecked;
  }

  // Label and value lines of the primary (or Joliet) descriptor.
  void FormatDescriptor(bool usePrimary, std::vector<std::string>* lines) const;

  std::unique_ptr<TVolume> Volume;
  std::unique_ptr<TFileCollection> Files;
  int32_t TrackIndex = 0;
  int32_t VolumeStart = 0;
  int32_t AreaLength = 0;
  int32_t SectorSize = 2048;
  bool Valid = false;
  bool Terminated = false;
  TIsoVolumeInfo Primary;
  TIsoVolumeInfo Joliet;
  bool TerminatorSeen = false;
  // A descriptor that may have held the session's Joliet names could not be
  // read or failed its checks, at this sector (TCDReader::LostJolietNames);
  // -1 when none was lost.
  int32_t JolietLostAt = -1;
  std::vector<std::string> UnreadableFolders;
  std::vector<TDamagedFolder> DamagedFolders;
  TPathTableState PathTables[2][2] = {};
};

// A descriptor text without blanks and control characters at both ends.
std::string TrimDescriptorText(std::string_view text);

// What the results say of a volume whose descriptor claims more blocks than
// its track area holds.
std::string SuspiciousVolumeSizeText(int64_t claimed, int64_t trackBlocks);

}  // namespace vt
