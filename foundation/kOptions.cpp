/*
 * Builds a fixed table of the program's options, one entry per TOption in the enum's order, and
 * answers each option's value, text and history from the first place that has it. That is a
 * control bound to the option (the source bound last), else the configuration file under the
 * entry's key, else the catalogue's default. Session kinds never touch the file; they live in maps
 * that last this run only. Setters go the same way back, clamping integers to the entry's range
 * and keeping histories newest first with case-insensitive duplicates dropped. Helpers at the end
 * turn stored indices into the numbers and texts readers use.
 */
#include "foundation/kOptions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

using K = TOptionKind;
using Items = std::vector<std::string>;

// Shared by the date and the time format lists; ApplyDisplayOptions stores the chosen index itself
// as the format mode, so the order of these items is what the mode means.
const Items kDateTimeForms = {"Short Form", "Long Form", "Don't Show"};
const Items kSessions = {"All available sessions", "Selected session only"};
const Items kObjects3 = {"Files and folders", "Files only", "Folders only"};
// Shared by the Lame and Blade bit-rate lists; the order must match the kRates table in
// Mp3BitrateKbps, where index 8 is "128 kbps" and 128.
const Items kMp3Rates = {"32 kbps",  "40 kbps",  "48 kbps",  "56 kbps",  "64 kbps",
                         "80 kbps",  "96 kbps",  "112 kbps", "128 kbps", "160 kbps",
                         "192 kbps", "224 kbps", "256 kbps", "320 kbps"};
// Indices into this list are tested by number below, so inserting an item shifts their meaning:
// IsMRWProfileSelected takes 9, 10, 16 and 18 (the four items with "MRW" in them),
// IsUnpackRequested takes 3, 4, 5, 9 and 17 to 20, and item 0 makes IsForcedScanSelected false.
const Items kForcedScanProfiles = {
    "Don't apply",       "Unknown CD",        "Sony Mavica CD",   "DirectCD CD-R",
    "DirectCD-RW74",     "DirectCD-RW80",     "InCD3      -RW74", "InCD3      -RW80",
    "PacketCD-R",        "DirectCD-MRW",      "InCD3      -MRW",  "PacketCD-RW",
    "InstWrite CD-RW",   "InCD4      -RW80",  "InCD4  -DVD-RW",   "InCD4 -DVD+RW",
    "InCD4      -MRW",   "DragTo CD-RW",      "DragTo CD-MRW",    "DragTo DVD-RW",
    "DragTo DVD+RW",     "DragTo DVD-R ",     "DragTo DVD+R",     "LiteOn    DVD+R",
    "LiteOn  DVD+R(O)",  "Hitachi DVD-R (F)", "Hitachi DVD-R (O)", "Hitachi DVD-RAM",
    "Rec DVD+RW (F)",    "Rec DVD+RW (O)",    "Rec DVD-RAM",      "Rec DVD-RAM (E)",
    "Sanyo DVD+R (F)",   "Sanyo DVD+R (O)"};

// 80 names, so the genre list's maxValue is 79; GenreNames hands out this vector itself, while the
// catalogue entry holds its own copy.
const Items kGenres = {
    "Unknown", "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge",
    "Hip-Hop", "Jazz", "Metal", "New Age", "Oldies", "Pop", "R&B", "Rap", "Reggae", "Rock",
    "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Altern Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Inst. Pop",
    "Instrum. Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Indus", "Electronic",
    "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk",
    "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock"};

// Sets only the fields every entry has; each maker below then fills what its kind needs, and the
// rest keep TOptionEntry's own initial values.
TOptionEntry Base(TOption id, const char* name, K kind, const char* page) {
  TOptionEntry e;
  e.id = id;
  e.component = name;
  e.kind = kind;
  e.page = page;
  return e;
}

// A check box ranges up to 1 and is stored under "<name>.Value", for example
// "peReadOnlyISOTracks.Value".
TOptionEntry Check(TOption id, const char* name, const char* page, int32_t def) {
  TOptionEntry e = Base(id, name, K::CheckBox, page);
  e.defaultValue = def;
  e.maxValue = 1;
  e.valueKey = std::string(name) + ".Value";
  return e;
}

// maxValue is the item count less one: {"1024 bytes", "1000 bytes"} gives 1, and an empty list
// gives -1, which the readers and setters raise to 0 with std::max. A SessionComboList gets no
// key, as its value lives only in SessionValues.
TOptionEntry List(TOption id, const char* name, const char* page, Items items, int32_t def = 0,
                  K kind = K::ComboList) {
  TOptionEntry e = Base(id, name, kind, page);
  e.defaultValue = def;
  e.maxValue = int32_t(items.size()) - 1;
  e.items = std::move(items);
  if (kind != K::SessionComboList) e.valueKey = std::string(name) + ".Value";
  return e;
}

// For spin edits and track bars whose key is not derived from the name. clampStored decides what
// OptionValue does with a stored value outside lo..hi: pull it to the nearer bound, or drop it for
// def.
TOptionEntry Own(TOption id, const char* name, K kind, const char* page, const char* key,
                 int32_t def, int32_t lo, int32_t hi, bool clampStored = false) {
  TOptionEntry e = Base(id, name, kind, page);
  e.defaultValue = def;
  e.minValue = lo;
  e.maxValue = hi;
  e.valueKey = key;
  e.clampStored = clampStored;
  return e;
}

// Keeps two keys: "<name>Mru.Items" holds the history as comma text, and "<name>Mru.Value" is the
// selected index, which SetOptionText always sets to 0 since the newest item is first. defText is
// only the fallback; DefaultText overrides it for five ids.
TOptionEntry FileBox(TOption id, const char* name, const char* page, std::string defText) {
  TOptionEntry e = Base(id, name, K::FileBox, page);
  e.valueKey = std::string(name) + "Mru.Value";
  e.itemsKey = std::string(name) + "Mru.Items";
  e.defaultText = std::move(defText);
  return e;
}

// An Edit stores under "<name>.Text"; every other text kind uses key as given, and a SessionEdit
// keeps the empty key since its text lives only in SessionTexts.
TOptionEntry Text(TOption id, const char* name, K kind, const char* page, const char* key = "") {
  TOptionEntry e = Base(id, name, kind, page);
  e.valueKey = kind == K::Edit ? std::string(name) + ".Text" : std::string(key);
  return e;
}

// A session check box ranges up to 1 but has no key: its value is never written to the
// configuration file.
TOptionEntry Session(TOption id, const char* name, const char* page) {
  TOptionEntry e = Base(id, name, K::SessionCheckBox, page);
  e.maxValue = 1;
  return e;
}

// One line an option, page by page: a table, longer than a function should be.
std::vector<TOptionEntry> BuildCatalogue() {
  using O = TOption;
  const char* browser = "Browser";
  const char* library = "CD Library";
  const char* iso = "ISO Reader";
  const char* udf = "UDF Reader";
  const char* rescue = "CD Data Rescue";
  const char* audio = "Audio Extraction";
  const char* test = "CD Media Test";
  const char* search = "Search";
  const char* options = "Search Options";
  const char* lame = "Lame MP3 Encoder";
  const char* blade = "Blade MP3 Encoder";
  const char* vorbis = "Ogg Vorbis Encoder";
  // The order must match the kRates table in VorbisBitrateKbps.
  Items vdRates = {"128 kbps", "160 kbps", "192 kbps", "256 kbps", "350 kbps"};
  // "None" followed by "VBR 0" to "VBR 9": 11 items, so maxValue 10.
  Items vbr = {"None"};
  for (int i = 0; i <= 9; ++i) vbr.push_back("VBR " + std::to_string(i));

  // Entries must stand in TOption order, each at the index of its id; the checks after the table
  // enforce it.
  std::vector<TOptionEntry> c = {
      // Linux counts as the NT family: item 0 is the pass-through access.
      List(O::peHardwareAccess, "peHardwareAccess", browser,
           {"Native access (SG_IO)", "ASPI-style access (SCSI generic)"}, 0, K::RadioGroup),
      List(O::peWhereToOpenFolder, "peWhereToOpenFolder", browser, {"Same Window", "New  Window"}),
      List(O::peDateFormat, "peDateFormat", browser, kDateTimeForms),
      List(O::peTimeFormat, "peTimeFormat", browser, kDateTimeForms),
      List(O::peTreatKByteAs, "peTreatKByteAs", browser, {"1024 bytes", "1000 bytes"}),
      Check(O::peSearchLostDataTracksCfgCheckBox, "peSearchLostDataTracksCfgCheckBox", browser, 1),
      Check(O::peDetectCDInsertionByWindowsCfgCheckBox, "peDetectCDInsertionByWindowsCfgCheckBox",
            browser, 1),
      Check(O::peReadDamagedSectorsAsIsCfgCheckBox, "peReadDamagedSectorsAsIsCfgCheckBox", browser, 0),
      Check(O::peReadOnlyISOTracks, "peReadOnlyISOTracks", browser, 0),
      Check(O::peAlwaysUseCDdriveCapabilities, "peAlwaysUseCDdriveCapabilities", browser, 1),
      Check(O::peDisplayDeletedFilesAndFolders, "peDisplayDeletedFilesAndFolders", browser, 1),
      FileBox(O::pePlayerPath, "pePlayerPath", browser, " Desktop default player"),
      Check(O::peApplyMRWReader, "peApplyMRWReader", browser, 0),

      Check(O::peApplyOpenToImage, "peApplyOpenToImage", library, 1),
      Check(O::peApplySendToToImage, "peApplySendToToImage", library, 1),
      List(O::peImageNameCreation, "peImageNameCreation", library,
           {"by Volume Name", "Random", "Manual"}),
      Check(O::peCreateImageWhenInserted, "peCreateImageWhenInserted", library, 0),
      FileBox(O::peImagesFolderPath, "peImagesFolderPath", library, ""),  // resolved at reading
      FileBox(O::peTempFolderPath, "peTempFolderPath", library, ""),      // resolved at reading

      List(O::irReadPathTable, "irReadPathTable", iso,
           {"Big Endian (Motorola)", "Little Endian (Intel)", "Don't use path table"}, 0,
           K::RadioGroup),
      Check(O::irApplyForcedScan, "irApplyForcedScan", iso, 1),
      Check(O::irIgnoreJoliet, "irIgnoreJoliet", iso, 0),

      List(O::urLostObjectsComboList, "urLostObjectsComboList", udf, kObjects3),
      List(O::urForceScanComboList, "urForceScanComboList", udf, kForcedScanProfiles, 0,
           K::SessionComboList),
      Session(O::urForceUnpack, "urForceUnpack", udf),
      Check(O::urLoadTableOfContents, "urLoadTableOfContents", udf, 0),
      Check(O::urAlwaysTryToIdentify, "urAlwaysTryToIdentify", udf, 1),
      Check(O::urApplyDVDReader, "urApplyDVDReader", udf, 1),
      Check(O::urReadAllVATs, "urReadAllVATs", udf, 0),
      Check(O::urCheckFileHeaderCheckBox, "urCheckFileHeaderCheckBox", udf, 1),
      FileBox(O::urPathToDecoderOpenFileBox, "urPathToDecoderOpenFileBox", udf, "None"),

      List(O::RescueObjectsCfgComboList, "RescueObjectsCfgComboList", rescue,
           {"Files and folders", "Files only"}),
      Check(O::RescueIncludeSubCfgCheckBox, "RescueIncludeSubCfgCheckBox", rescue, 1),
      List(O::RescueOverreadCfgComboList, "RescueOverreadCfgComboList", rescue,
           {"Not used", "Accept sector \"as is\"", "Fill sector by zeroes"}),
      Own(O::RescueRecoverPerSpinEdit, "RescueRecoverPerSpinEdit", K::SpinEdit, rescue,
          "RescueRecoverPerValue", 100, 1, 100),
      Own(O::RetryBar, "RetryBar", K::TrackBar, rescue, "RescueRetryValue", 75, 1, 150),
      Own(O::ForceBar, "ForceBar", K::TrackBar, rescue, "RescueForceValue", 75, 1, 150),
      Own(O::JumpBar, "JumpBar", K::TrackBar, rescue, "RescueJumpValue", 150, 1, 150),
      Own(O::SpeedBar, "SpeedBar", K::TrackBar, rescue, "RescueSpeedValue", 1, 1, 150),

      List(O::AeExtractionMethodCfgComboList, "AeExtractionMethodCfgComboList", audio,
           {"Dynamic sync ", "Burst copying", "Fixed sync 1", "Fixed sync 2", "Fixed sync 3",
            "Fixed sync 4", "Fixed sync 5"}),
      List(O::AeCDReadFunctionCfgComboList, "AeCDReadFunctionCfgComboList", audio,
           {"AUTODETECT", "SCSI READ CD", "SCSI READ (10)"}),
      Check(O::AeSwapStereoChannelsCfgCheckBox, "AeSwapStereoChannelsCfgCheckBox", audio, 0),
      Check(O::AeBigEndianCfgCheckBox, "AeBigEndianCfgCheckBox", audio, 0),
      List(O::AeEncoderCfgComboList, "AeEncoderCfgComboList", audio,
           {"Internal WAV", "ACM Codecs", "Lame  MP3", "Blade MP3", "Ogg Vorbis", "Raw Data"}),
      List(O::AeFileExtensionCfgComboList, "AeFileExtensionCfgComboList", audio,
           {".wav", ".mp3", ".mp2", ".ogg", ".raw"}),
      Check(O::AeHighQualityCfgCheckBox, "AeHighQualityCfgCheckBox", audio, 0),

      Check(O::TestPageShowFileDetailsCfgCheckBox, "TestPageShowFileDetailsCfgCheckBox", test, 1),
      Check(O::TestPageFileSystemTestIncludedCfgCheckBox,
            "TestPageFileSystemTestIncludedCfgCheckBox", test, 1),
      List(O::TestPageCheckFileSystemIn, "TestPageCheckFileSystemIn", test, kSessions),
      Check(O::TestPageSurfaceTestIncludedCfgCheckBox, "TestPageSurfaceTestIncludedCfgCheckBox",
            test, 1),
      List(O::TestPageCheckSurfaceIn, "TestPageCheckSurfaceIn", test, kSessions),
      Own(O::TestPageAudioOverlapSpinEdit, "TestPageAudioOverlapSpinEdit", K::SpinEdit, test,
          "AudioOverlap", 0, 0, 7),
      Own(O::ScanRatioBar, "ScanRatioBar", K::TrackBar, test, "ScanRatio", 1, 1, 7),

      List(O::FindSortBy, "FindSortBy", search, {"Name", "Size", "Type", "Date", "Volume", "Path"}),
      Check(O::FindInReverse, "FindInReverse", search, 0),
      Session(O::FindCaseMatch, "FindCaseMatch", search),
      Session(O::FindSearchInFound, "FindSearchInFound", search),
      Text(O::FindMruBox, "FindMruBox", K::MruKeys, search, "SearchMRU"),
      List(O::foGeneralObjectsToSearch, "foGeneralObjectsToSearch", options, kObjects3),
      Check(O::foGeneralIncludeSubfolders, "foGeneralIncludeSubfolders", options, 1),
      Own(O::foGeneralItemsMax, "foGeneralItemsMax", K::SpinEdit, options, "GeneralItemsMax",
          1000, 0, 1000000, true),
      Check(O::foGeneralIncludeHidden, "foGeneralIncludeHidden", options, 0),
      Check(O::foGeneralApplySizeFilter, "foGeneralApplySizeFilter", options, 0),
      Own(O::foGeneralMinSize, "foGeneralMinSize", K::SpinEdit, options, "GeneralMinSize", 0, 0,
          1000000, true),
      Own(O::foGeneralMaxSize, "foGeneralMaxSize", K::SpinEdit, options, "GeneralMaxSize",
          1000000, 0, 1000000, true),
      Check(O::foDateAndTimeApplyTimeFilter, "foDateAndTimeApplyTimeFilter", options, 0),
      Text(O::foDateAndTimeMinDate, "foDateAndTimeMinDate", K::DatePicker, options,
           "DateAndTimeMinDate"),
      Text(O::foDateAndTimeMaxDate, "foDateAndTimeMaxDate", K::DatePicker, options,
           "DateAndTimeMaxDate"),
      Text(O::foDateAndTimeMinTime, "foDateAndTimeMinTime", K::TimePicker, options,
           "DateAndTimeMinTime"),
      Text(O::foDateAndTimeMaxTime, "foDateAndTimeMaxTime", K::TimePicker, options,
           "DateAndTimeMaxTime"),

      FileBox(O::ldOpenFileBox, "ldOpenFileBox", lame, "None"),  // the library beside the program
      List(O::ldModeCfgRadioGroup, "ldModeCfgRadioGroup", lame,
           {"Stereo ", "J - Stereo", "FJ - Stereo", "Mono"}, 0, K::RadioGroup),
      List(O::ldBitRateCfgComboList, "ldBitRateCfgComboList", lame, kMp3Rates),
      List(O::ldQualityCfgComboList, "ldQualityCfgComboList", lame,
           {"Normal", "Low", "High", "Voice"}),
      List(O::ldVBRCfgComboList, "ldVBRCfgComboList", lame, vbr),
      Check(O::ldPrivateCfgCheckBox, "ldPrivateCfgCheckBox", lame, 0),
      Check(O::ldChecksumCfgCheckBox, "ldChecksumCfgCheckBox", lame, 0),
      Check(O::ldOriginalCfgCheckBox, "ldOriginalCfgCheckBox", lame, 0),
      Check(O::ldCopyrightCfgCheckBox, "ldCopyrightCfgCheckBox", lame, 0),
      Check(O::ldFirstShowCfgCheckBox, "ldFirstShowCfgCheckBox", lame, 0),

      FileBox(O::bdOpenFileBox, "bdOpenFileBox", blade, "None"),  // the library beside the program
      List(O::bdModeCfgRadioGroup, "bdModeCfgRadioGroup", blade, {"Stereo ", "Mono"}, 0,
           K::RadioGroup),
      List(O::bdBitRateCfgComboList, "bdBitRateCfgComboList", blade, kMp3Rates),
      Check(O::bdPrivateCfgCheckBox, "bdPrivateCfgCheckBox", blade, 0),
      Check(O::bdChecksumCfgCheckBox, "bdChecksumCfgCheckBox", blade, 0),
      Check(O::bdOriginalCfgCheckBox, "bdOriginalCfgCheckBox", blade, 0),
      Check(O::bdCopyrightCfgCheckBox, "bdCopyrightCfgCheckBox", blade, 0),
      Check(O::bdFirstShowCfgCheckBox, "bdFirstShowCfgCheckBox", blade, 0),

      FileBox(O::vdOpenFileBox, "vdOpenFileBox", vorbis, "None"),  // the library beside the program
      List(O::vdBitRateCfgComboList, "vdBitRateCfgComboList", vorbis, vdRates),
      Text(O::vdTitleEdit, "vdTitleEdit", K::SessionEdit, vorbis),
      Text(O::vdVersionEdit, "vdVersionEdit", K::SessionEdit, vorbis),
      Text(O::vdAlbumEdit, "vdAlbumEdit", K::SessionEdit, vorbis),
      Text(O::vdArtistEdit, "vdArtistEdit", K::SessionEdit, vorbis),
      Text(O::vdDateCfgEdit, "vdDateCfgEdit", K::Edit, vorbis),
      List(O::vdGenreCfgComboList, "vdGenreCfgComboList", vorbis, kGenres),
  };
  // An entry placed out of order is caught at its position and named in the message. Since this
  // runs inside OptionCatalogue's static initialisation, the exception leaves the static unset and
  // the next call builds the table again.
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].id != TOption(i)) throw std::logic_error("option catalogue out of order: " + c[i].component);
  // The position check cannot see entries missing at the end; the count check does.
  if (c.size() != size_t(TOption::Count)) throw std::logic_error("option catalogue incomplete");
  return c;
}

// Values of the controls that are not stored, for this run only.
std::map<TOption, int32_t>& SessionValues() {
  // Function-local statics are built at first call, whatever order other files' statics are
  // initialised in; ResetSessionOptions empties both maps.
  static std::map<TOption, int32_t> v;
  return v;
}
std::map<TOption, std::string>& SessionTexts() {
  static std::map<TOption, std::string> v;
  return v;
}

// With no ConfigFile the answer is empty, and every caller treats an empty text as nothing stored.
std::string StoredText(const std::string& key) {
  std::string v;
  if (ConfigFile) ConfigFile->ReadString(key, v);
  return v;
}

// The encoder libraries are built and installed beside the program: each
// encoder's library defaults to the one there, "None" where it is missing.
std::string EncoderLibraryDefault(const char* name) {
  // Only existence is checked: any entry of that name counts as the library.
  const std::string beside = ExecutableFolder() + name;
  return FileOrFolderExists(beside) ? beside : "None";
}

// These five defaults are worked out at each call rather than held in the catalogue, so a folder
// or library that appears during the run is seen.
std::string DefaultText(const TOptionEntry& e) {
  if (e.id == TOption::peImagesFolderPath) return DefaultImagesFolder();
  if (e.id == TOption::peTempFolderPath) return SystemTempFolder();
  if (e.id == TOption::ldOpenFileBox) return EncoderLibraryDefault("liblame_enc.so");
  if (e.id == TOption::bdOpenFileBox) return EncoderLibraryDefault("libbladeenc.so");
  if (e.id == TOption::vdOpenFileBox) return EncoderLibraryDefault("libvorb_enc.so");
  return e.defaultText;
}

// One list per option, sized by Count; the last source in a list is the live one, and those before
// it take over when it is unbound.
std::vector<std::vector<TOptionSource*>>& Bindings() {
  static std::vector<std::vector<TOptionSource*>> b(static_cast<size_t>(TOption::Count));
  return b;
}

// Decides which side a bound source answers for: text kinds go to BoundText and SetBoundText, all
// others to BoundValue and SetBoundValue.
bool IsTextKind(K kind) {
  switch (kind) {
    case K::Edit:
    case K::SessionEdit:
    case K::FileBox:
    case K::DatePicker:
    case K::TimePicker:
    case K::MruKeys: return true;
    default: return false;
  }
}

// Folds ASCII A to Z only; every other byte, UTF-8 included, is compared as it is, so "Song.MP3"
// and "song.mp3" match but "É" and "é" do not.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Built once on first use; a table out of order throws from here.
const std::vector<TOptionEntry>& OptionCatalogue() {
  static const std::vector<TOptionEntry> catalogue = BuildCatalogue();
  return catalogue;
}

// at() throws std::out_of_range for an id past the table rather than reading beyond it.
const TOptionEntry& OptionEntry(TOption id) { return OptionCatalogue().at(size_t(id)); }

// A linear search over about a hundred entries; nullptr when no component has that name.
const TOptionEntry* FindOption(const std::string& component) {
  for (const auto& e : OptionCatalogue())
    if (e.component == component) return &e;
  return nullptr;
}

// A source already bound is removed first, so binding it again moves it to the end and makes it
// live once more without a duplicate. A null source or an id past Count is ignored.
void BindOption(TOption id, TOptionSource* source) {
  if (!source || size_t(id) >= size_t(TOption::Count)) return;
  auto& list = Bindings()[size_t(id)];
  list.erase(std::remove(list.begin(), list.end(), source), list.end());
  list.push_back(source);
}

// Once the source is gone the one bound before it, if any, answers again.
void UnbindOption(TOption id, TOptionSource* source) {
  if (size_t(id) >= size_t(TOption::Count)) return;
  auto& list = Bindings()[size_t(id)];
  list.erase(std::remove(list.begin(), list.end(), source), list.end());
}

TOptionSource* BoundOption(TOption id) {
  if (size_t(id) >= size_t(TOption::Count)) return nullptr;
  const auto& list = Bindings()[size_t(id)];
  return list.empty() ? nullptr : list.back();
}

std::string OptionDefaultText(TOption id) { return DefaultText(OptionEntry(id)); }

// A bound control wins for value kinds; otherwise the kind decides. For a list, a stored 5 for
// peTreatKByteAs is clamped to 0..1 and reads as 1; text kinds fall to the default case and give
// 0.
int32_t OptionValue(TOption id) {
  const TOptionEntry& e = OptionEntry(id);
  if (!IsTextKind(e.kind))
    if (const TOptionSource* live = BoundOption(id)) return live->BoundValue();
  switch (e.kind) {
    case K::CheckBox:
    case K::ComboList:
    case K::RadioGroup: {
      int32_t v = 0;
      if (!ConfigFile || !ConfigFile->ReadInteger(e.valueKey, v)) return e.defaultValue;
      // The controls limit a stored value to their items (an empty list gives 0).
      return ClampToRange(v, 0, std::max(e.maxValue, 0));
    }
    // A stored value in range is used as is. Out of range, RetryBar (1..150, default 75, no
    // clampStored) turns a stored 200 into 75, while foGeneralItemsMax (0..1000000, clampStored)
    // turns 2000000 into 1000000.
    case K::SpinEdit:
    case K::TrackBar: {
      int32_t v = 0;
      if (!ConfigFile || !ConfigFile->ReadInteger(e.valueKey, v)) return e.defaultValue;
      if (IsInRange(v, e.minValue, e.maxValue)) return v;
      return e.clampStored ? ClampToRange(v, e.minValue, e.maxValue) : e.defaultValue;
    }
    // Session kinds read only SessionValues, so they give the catalogue default until
    // SetOptionValue runs in this session.
    case K::SessionCheckBox:
    case K::SessionComboList: {
      const auto it = SessionValues().find(id);
      return it == SessionValues().end() ? e.defaultValue : it->second;
    }
    default: return 0;
  }
}

// A negative value reads as unchecked as well as 0.
bool OptionChecked(TOption id) { return OptionValue(id) > 0; }

// Only a FileBox asks a bound source for its history; an MruKeys history always comes from the
// configuration file.
std::vector<std::string> OptionHistory(TOption id) {
  const TOptionEntry& e = OptionEntry(id);
  if (e.kind == K::FileBox)
    if (const TOptionSource* live = BoundOption(id)) return live->BoundHistory();
  std::vector<std::string> items;
  if (e.kind == K::FileBox) {
    const std::string text = StoredText(e.itemsKey);
    if (!text.empty()) items = SetCommaText(text);
  } else if (e.kind == K::MruKeys) {
    // Entries are read in order; one whose position would leave a gap is skipped.
    for (int i = 0; i < 16; ++i) {
      const std::string v = StoredText(e.valueKey + std::to_string(i));
      // With slots 0 and 1 filled, 2 empty and 3 filled, items holds two names when i reaches 3,
      // and 3 <= 2 fails, so slot 3 is dropped; an empty slot 0 drops everything after it.
      if (!v.empty() && size_t(i) <= items.size()) items.push_back(v);
    }
  }
  return items;
}

// A bound control wins for text kinds only; a value kind's text is always the item at its current
// index.
std::string OptionText(TOption id) {
  const TOptionEntry& e = OptionEntry(id);
  if (IsTextKind(e.kind))
    if (const TOptionSource* live = BoundOption(id)) return live->BoundText();
  switch (e.kind) {
    case K::Edit: {
      const std::string v = StoredText(e.valueKey);
      return v.empty() ? e.defaultText : v;
    }
    case K::SessionEdit: {
      const auto it = SessionTexts().find(id);
      return it == SessionTexts().end() ? e.defaultText : it->second;
    }
    case K::FileBox: {
      const auto items = OptionHistory(id);
      // The newest history item is the current text; with no history the computed default stands
      // in.
      return items.empty() ? DefaultText(e) : items.front();
    }
    case K::DatePicker:
    case K::TimePicker: return StoredText(e.valueKey);
    case K::MruKeys: {
      const auto items = OptionHistory(id);
      return items.empty() ? std::string() : items.front();
    }
    default: {
      const int32_t v = OptionValue(id);
      // A value outside the item list, including 0 for a list with no items, gives an empty text.
      return v >= 0 && size_t(v) < e.items.size() ? e.items[size_t(v)] : std::string();
    }
  }
}

// A bound control takes the value for value kinds and nothing is stored. Text kinds are ignored
// here.
void SetOptionValue(TOption id, int32_t value) {
  const TOptionEntry& e = OptionEntry(id);
  if (!IsTextKind(e.kind))
    if (TOptionSource* live = BoundOption(id)) return live->SetBoundValue(value);
  switch (e.kind) {
    case K::CheckBox:
    case K::ComboList:
    case K::RadioGroup:
    case K::SpinEdit:
    case K::TrackBar:
      if (ConfigFile)
        ConfigFile->WriteInteger(e.valueKey, ClampToRange(value, e.minValue, std::max(e.maxValue, e.minValue)));
      break;
    case K::SessionCheckBox:
    case K::SessionComboList:
      // Session kinds clamp to 0..maxValue, 0..1 for a session check box.
      SessionValues()[id] = ClampToRange(value, 0, std::max(e.maxValue, 0));
      break;
    default: break;
  }
}

// Text kinds go to a bound control first; value kinds are ignored here.
void SetOptionText(TOption id, const std::string& text) {
  const TOptionEntry& e = OptionEntry(id);
  if (IsTextKind(e.kind))
    if (TOptionSource* live = BoundOption(id)) return live->SetBoundText(text);
  switch (e.kind) {
    case K::Edit:
    case K::DatePicker:
    case K::TimePicker:
      if (ConfigFile) ConfigFile->WriteString(e.valueKey, text);
      break;
    case K::SessionEdit: SessionTexts()[id] = text; break;
    case K::FileBox: {
      // An empty text changes nothing. A case-insensitive duplicate is taken out before the new
      // text goes in front, so choosing "/Data/x" again over "/data/X" keeps one entry, spelt the
      // new way, at position 0.
      if (!ConfigFile || text.empty()) break;
      auto items = OptionHistory(id);
      const auto same = std::find_if(items.begin(), items.end(),
                                     [&](const std::string& s) { return SameText(s, text); });
      if (same != items.end()) items.erase(same);
      while (items.size() > size_t(kMruDropDownCount)) items.pop_back();
      items.insert(items.begin(), text);
      ConfigFile->WriteString(e.itemsKey, GetCommaText(items));
      // The new text is item 0, so the selection index is reset to it.
      ConfigFile->WriteInteger(e.valueKey, 0);
      break;
    }
    case K::MruKeys: {
      // As for a FileBox, but without the trim: history "b", "a" with "A" set becomes "A", "b",
      // written to key0 and key1. Rewriting slots from 0 in order also closes any gap the reading
      // skipped.
      if (!ConfigFile || text.empty()) break;
      auto items = OptionHistory(id);
      const auto same = std::find_if(items.begin(), items.end(),
                                     [&](const std::string& s) { return SameText(s, text); });
      if (same != items.end()) items.erase(same);
      items.insert(items.begin(), text);
      for (size_t i = 0; i < items.size(); ++i)
        ConfigFile->WriteString(e.valueKey + std::to_string(i), items[i]);
      break;
    }
    default: break;
  }
}

// Session kinds return to their catalogue defaults; stored options are not touched.
void ResetSessionOptions() {
  SessionValues().clear();
  SessionTexts().clear();
}

// --- Derived values ------------------------------------------------------------

int32_t KByteSizeOption() { return OptionValue(TOption::peTreatKByteAs) == 1 ? 1000 : 1024; }

// The globals take copies: a later change of these options shows in them only when this runs
// again.
void ApplyDisplayOptions() {
  KByteSize = KByteSizeOption();
  DateFormatMode = uint8_t(OptionValue(TOption::peDateFormat));
  TimeFormatMode = uint8_t(OptionValue(TOption::peTimeFormat));
}

// irReadPathTable items: 0 big endian, 1 little endian, 2 do not use the path table.
bool UsePathTable() { return OptionValue(TOption::irReadPathTable) != 2; }
bool IsBigEndianPathTable() { return OptionValue(TOption::irReadPathTable) == 0; }
bool IsForcedScanEnabled() { return OptionChecked(TOption::irApplyForcedScan); }
// 2 when irIgnoreJoliet is checked, else 3.
int32_t GetNameSetMode() { return OptionChecked(TOption::irIgnoreJoliet) ? 2 : 3; }

// The baseline is taken at construction, so SettingsChanged is false until an option moves.
TOptionSnapshot::TOptionSnapshot(std::vector<TOption> options) : options_(std::move(options)) {
  TakeSnapshot();
}

// Values and texts are pushed in the order of options_, so SettingsChanged can compare them index
// by index; calling this again resets the baseline.
void TOptionSnapshot::TakeSnapshot() {
  values_.clear();
  texts_.clear();
  for (TOption o : options_) {
    values_.push_back(OptionValue(o));
    texts_.push_back(OptionText(o));
  }
}

// Both sides are compared because a text kind always answers 0 from OptionValue: only its text
// shows a change.
bool TOptionSnapshot::SettingsChanged() const {
  for (size_t i = 0; i < options_.size(); ++i)
    if (OptionValue(options_[i]) != values_[i] || OptionText(options_[i]) != texts_[i]) return true;
  return false;
}

std::vector<TOption> IsoReaderOptions() {
  return {TOption::irReadPathTable, TOption::irApplyForcedScan, TOption::irIgnoreJoliet};
}

// Item 0 is "Don't apply".
bool IsForcedScanSelected() { return OptionValue(TOption::urForceScanComboList) > 0; }

bool IsMRWProfileSelected() {
  const int32_t p = OptionValue(TOption::urForceScanComboList);
  return p == 9 || p == 10 || p == 16 || p == 18;
}

// urForceUnpack is a session check box, so this is false at the start of each run until it is set.
// With it set, a checked urLoadTableOfContents answers true whatever the profile; otherwise only
// the listed profile indices do.
bool IsUnpackRequested() {
  if (!OptionChecked(TOption::urForceUnpack)) return false;
  if (OptionChecked(TOption::urLoadTableOfContents)) return true;
  switch (OptionValue(TOption::urForceScanComboList)) {
    case 3: case 4: case 5: case 9: case 17: case 18: case 19: case 20: return true;
    default: return false;
  }
}

// An empty path, a missing entry or a folder gives false. Only the last path component is
// compared, case-insensitively, so "/opt/x/LIBVORNA.SO" matches and "libvorna.so.1" does not.
bool IsDecoderFileName(const std::string& named) {
  // A bare name is the library beside the program.
  const std::string path = LibraryPath(named);
  if (path.empty() || !FileOrFolderExists(path) || FolderExists(path)) return false;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return SameText(name, "libvorna.so");
}

int32_t TrackBarLevel(int32_t position, int32_t max, int32_t frequency, int32_t top) {
  // A frequency of 0 would divide by zero; it answers top instead.
  if (frequency == 0) return top;
  // Unsigned, as the rescue tables were built: a position past Max wraps to a
  // huge number and so falls outside 0..Top.
  const uint32_t level = (uint32_t(max) - uint32_t(position)) / uint32_t(frequency);
  // With max 150 and frequency 15: position 75 gives 5, position 1 gives 9, position 150 gives 0;
  // a level above top gives 0 rather than top.
  return level <= uint32_t(top) ? int32_t(level) : 0;
}

// Uses the catalogue's maxValue (150 for the rescue bars), so the level rises as the bar moves
// toward its low end.
int32_t RescueBarLevel(TOption bar) {
  const TOptionEntry& e = OptionEntry(bar);
  return TrackBarLevel(OptionValue(bar), e.maxValue, 15);
}

namespace {
struct ScanRatio {
  double ratio;
  const char* text;
};
// ScanRatioBar positions 1 to 7 pick rows 0 to 6; the helpers below answer row 0's values for any
// other position.
constexpr std::array<ScanRatio, 7> kScanRatios = {{{0.01, "20 to 2000 sectors"},
                                                   {0.02, "20 to 1000 sectors"},
                                                   {0.05, "20 to 400 sectors"},
                                                   {0.1, "20 to 200 sectors"},
                                                   {0.2, "20 to 100 sectors"},
                                                   {0.5, "20 to 40 sectors"},
                                                   {1.0, "20 to 20 sectors"}}};
}  // namespace

double ScanRatioOfPosition(int32_t position) {
  // Position 4 gives 0.1, position 0 or 8 gives 0.01.
  return IsInRange(position, 1, 7) ? kScanRatios[size_t(position - 1)].ratio : 0.01;
}

std::string ScanRatioTextOfPosition(int32_t position) {
  return IsInRange(position, 1, 7) ? kScanRatios[size_t(position - 1)].text : "20 to 2000 sectors";
}

double GetScanRatio() { return ScanRatioOfPosition(OptionValue(TOption::ScanRatioBar)); }
std::string GetScanRatioText() { return ScanRatioTextOfPosition(OptionValue(TOption::ScanRatioBar)); }

bool IsAnyTestIncluded() {
  return OptionChecked(TOption::TestPageFileSystemTestIncludedCfgCheckBox) ||
         OptionChecked(TOption::TestPageSurfaceTestIncludedCfgCheckBox);
}

int32_t DefaultExtensionIndex(int32_t encoderIndex) {
  // 0 ".wav", 1 ".mp3", 3 ".ogg", 4 ".raw" among the extension list's items.
  static constexpr int32_t kByEncoder[6] = {0, 0, 1, 1, 3, 4};
  // Encoders 0 and 1 give ".wav", 2 and 3 ".mp3", 4 ".ogg" (3), 5 ".raw" (4); ".mp2" at 2 is never
  // a default. An index outside 0..5 gives ".wav".
  return IsInRange(encoderIndex, 0, 5) ? kByEncoder[encoderIndex] : 0;
}

int32_t Mp3BitrateKbps(int32_t index) {
  static constexpr int32_t kRates[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // An index outside 0..13 gives 128, the rate of index 8.
  return IsInRange(index, 0, 13) ? kRates[index] : 128;
}

int32_t VorbisBitrateKbps(int32_t index) {
  static constexpr int32_t kRates[5] = {128, 160, 192, 256, 350};
  // An index outside 0..4 gives 128, the rate of index 0.
  return IsInRange(index, 0, 4) ? kRates[index] : 128;
}

const std::vector<std::string>& GenreNames() { return kGenres; }

}  // namespace vt
