#include "operations/dFSReport.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "disc/reader/dCdRead.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

constexpr size_t kSectorDigits = 8;

std::string DateText(const TRecordingDate& date) {
  uint64_t fileTime = 0;
  if (!IsoDateToFileTime(date, fileTime)) return "\"Date is not set\"";
  return FormatFileTime(fileTime);
}

}  // namespace

std::string TrimDescriptorText(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

TFileSystemSessionReport::TFileSystemSessionReport() {
  ClearVolumeInfo(Primary);
  ClearVolumeInfo(Joliet);
}

TFileSystemSessionReport::~TFileSystemSessionReport() = default;

TCDReader::TFilePlace TFileSystemSessionReport::PlaceOfFile(TCDReader& reader, int sessionIndex,
                                                            const TDirRecordEx& file, int* earlier) const {
  return reader.PlaceOfFile(sessionIndex, VolumeStart, AreaLength, ExtentSector(file.Flags), file.Size, earlier);
}

void TFileSystemSessionReport::SetVolume(std::unique_ptr<TVolume> volume) { Volume = std::move(volume); }

void TFileSystemSessionReport::NoteDamagedFolders(const std::string& letter) {
  DamagedFolders.clear();
  if (!Volume || !Volume->Tree()) return;
  for (const uint16_t node : Volume->DamagedFolders())
    if (const TFolderDamage* damage = Volume->FolderDamage(node); damage && damage->skipped > 0)
      DamagedFolders.push_back({int64_t(ExtentSector(Volume->Tree()->GetExtentWord(TFolderId(node)))),
                                letter + ":" + Volume->GetFolderPath(TFolderId(node)), damage->skipped});
}

void TFileSystemSessionReport::LoadDescriptors(const TCDReader& reader) {
  ClearVolumeInfo(Primary);
  ClearVolumeInfo(Joliet);
  TerminatorSeen = false;
  reader.GetIsoDescriptors(Primary, Joliet, TerminatorSeen);
  JolietLostAt = -1;
  int32_t lostAt = -1;
  if (reader.LostJolietNames(&lostAt)) JolietLostAt = lostAt;
}

void TFileSystemSessionReport::CheckPathTables(TFolderSource& disc) {
  // Tables that list the same records (an L table and its M twin) are
  // checked once.
  std::vector<std::pair<std::vector<std::pair<uint32_t, uint32_t>>, TPathTableState>> checked;
  for (const bool joliet : {false, true}) {
    const TIsoVolumeInfo& d = joliet ? Joliet : Primary;
    if (d.DescriptorType != (joliet ? 2 : 1)) continue;
    for (const bool bigEndian : {false, true}) {
      TPathTableState& state = PathTables[joliet][bigEndian];
      state = TPathTableState::NotChecked;
      if ((bigEndian ? d.MPathTable : d.LPathTable) == 0) continue;
      std::unique_ptr<TPathRecordExStream> table;
      try {
        table = TPathRecordExStream::ReadPathTable(disc, joliet ? 3 : 2, bigEndian);
      } catch (const EStreamError&) {
        table.reset();
      }
      if (!table) {
        state = TPathTableState::Damaged;
        continue;
      }
      std::vector<std::pair<uint32_t, uint32_t>> records;
      for (int32_t i = 0; i < table->GetRecordCount(); ++i)
        records.emplace_back(table->Record(i)->Extent, table->Record(i)->Parent);
      const auto same = std::find_if(checked.begin(), checked.end(), [&](const auto& c) { return c.first == records; });
      if (same != checked.end()) {
        state = same->second;
        continue;
      }
      bool agrees = false;
      try {
        agrees = PathTableAgrees(*table, disc, MakeExtentWord(uint32_t(d.RootExtent)));
      } catch (const EStreamError&) {
        agrees = false;
      }
      state = agrees ? TPathTableState::Agrees : TPathTableState::Disagrees;
      checked.emplace_back(std::move(records), state);
    }
  }
}

std::string TFileSystemSessionReport::GetVolumeId() const { return TrimDescriptorText(Primary.VolumeId.View()); }

std::string TFileSystemSessionReport::GetApplicationId() const {
  return TrimDescriptorText(Primary.ApplicationId.View());
}

void TFileSystemSessionReport::AddUnreadableFolder(int64_t sector, const std::string& path) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(sector));
  UnreadableFolders.push_back(digits + path);
}

int32_t TFileSystemSessionReport::GetUnreadableFolderSector(int32_t index) const {
  if (index < 0 || index >= UnreadableFolderCount()) return -1;
  const std::string& entry = UnreadableFolders[size_t(index)];
  if (entry.size() <= kSectorDigits) return -1;
  int32_t sector = 0;
  for (size_t i = 0; i < kSectorDigits; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return -1;
    sector = sector * 10 + (entry[i] - '0');
  }
  return sector;
}

std::string TFileSystemSessionReport::GetUnreadableFolderPath(int32_t index) const {
  if (index < 0 || index >= UnreadableFolderCount()) return {};
  const std::string& entry = UnreadableFolders[size_t(index)];
  return entry.size() <= kSectorDigits ? std::string() : entry.substr(kSectorDigits);
}

void TFileSystemSessionReport::CollectFiles(TFolderId parentFolder) {
  if (!Volume || !Valid) return;
  Files = std::make_unique<TFileCollection>();
  TFileCollectionFilter filter;
  filter.SetFlags(ffRecursive | ffHidden);
  Volume->FillCollection(Files.get(), parentFolder, &filter, nullptr, nullptr);
}

void TFileSystemSessionReport::FormatDescriptor(bool usePrimary, std::vector<std::string>* lines) const {
  if (!lines) return;
  lines->clear();
  const TIsoVolumeInfo& d = usePrimary ? Primary : Joliet;
  auto add = [&](const char* label, std::string value) {
    lines->emplace_back(label);
    lines->push_back(std::move(value));
  };
  auto number = [](int32_t v) { return std::to_string(v); };
  add("Volume ID:", TrimDescriptorText(d.VolumeId.View()));
  add("System ID:", TrimDescriptorText(d.SystemId.View()));
  add("Volume size:", number(d.VolumeSpaceSize));
  add("Volume set size:", number(d.VolumeSetSize));
  add("Volume in set:", number(d.VolumeSequence));
  add("Block size (bytes):", number(d.LogicalBlockSize));
  add("Path table size (bytes):", number(d.PathTableSize));
  add("Path table (L):", number(d.LPathTable));
  add("Optional path table (L):", number(d.LPathTableOptional));
  add("Path table (M):", number(d.MPathTable));
  add("Optional path table (M):", number(d.MPathTableOptional));
  add("Root directory block:", number(d.RootExtent));
  add("Volume Set:", TrimDescriptorText(d.VolumeSetId.View()));
  add("Publisher:", TrimDescriptorText(d.PublisherId.View()));
  add("Data preparer:", TrimDescriptorText(d.PreparerId.View()));
  add("Application:", TrimDescriptorText(d.ApplicationId.View()));
  add("Copyright file:", TrimDescriptorText(d.CopyrightFileId.View()));
  add("Abstract file:", TrimDescriptorText(d.AbstractFileId.View()));
  add("Bibliography file:", TrimDescriptorText(d.BibliographicFileId.View()));
  add("Volume created:", DateText(d.CreationDate));
  add("Volume modified:", DateText(d.ModificationDate));
  add("Volume expires:", DateText(d.ExpirationDate));
  add("Volume effective:", DateText(d.EffectiveDate));
  for (const char* line : {" ", " ", "Big-endian format fields:", " "}) lines->emplace_back(line);
  add("Volume size:", number(d.VolumeSpaceSizeBE));
  add("Volume set size:", number(d.VolumeSetSizeBE));
  add("Volume in set:", number(d.VolumeSequenceBE));
  add("Block size (bytes):", number(d.LogicalBlockSizeBE));
  add("Path table size (bytes):", number(d.PathTableSizeBE));
  add("Root directory block:", number(d.RootExtentBE));
}

std::string SuspiciousVolumeSizeText(int64_t claimed, int64_t trackBlocks) {
  return "Volume size seems to be suspicious, descriptor says " + std::to_string(claimed) +
         " blocks while length of the track(s) is " + std::to_string(trackBlocks) + " blocks.";
}

}  // namespace vt
