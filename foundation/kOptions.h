#pragma once
// The option catalogue: every option control of the preference pages and
// dialogs with its component name, kind, default, items or range and
// configuration keys. Disc and worker code reads options only through it, so
// it runs headless with the defaults; the pages' controls bind to the same
// entries. A stored value is read from the configuration store
// (`ConfigFile`) at every call, so a page that stores a value is seen at once.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

enum class TOptionKind {
  CheckBox,    // TCfgCheckBox: Value 0 or 1 under name.Value
  ComboList,   // TCfgComboList: Value, an item index, under name.Value
  RadioGroup,  // TCfgRadioGroup: Value, an item index, under name.Value
  Edit,        // TCfgEdit: Text under name.Text
  FileBox,     // TOpenFileBox: history under nameMru.Items, selection under nameMru.Value
  SpinEdit,    // an integer under a key of its own, within a range
  TrackBar,    // a position under a key of its own, within a range
  DatePicker,  // a date text (the locale's short date form) under a key of its own
  TimePicker,  // a time text (the locale's long time form) under a key of its own
  MruKeys,     // a history stored one item per key: key + index, 0 .. 15
  SessionCheckBox,   // a check box that is not stored: unchecked at every start
  SessionComboList,  // a list that is not stored: its default at every start
  SessionEdit,       // an edit that is not stored
};

enum class TOption : int {
  // Browser page
  peHardwareAccess, peWhereToOpenFolder, peDateFormat, peTimeFormat, peTreatKByteAs,
  peSearchLostDataTracksCfgCheckBox, peDetectCDInsertionByWindowsCfgCheckBox,
  peReadDamagedSectorsAsIsCfgCheckBox, peReadOnlyISOTracks, peAlwaysUseCDdriveCapabilities,
  peDisplayDeletedFilesAndFolders, pePlayerPath, peApplyMRWReader,
  // CD Library page
  peApplyOpenToImage, peApplySendToToImage, peImageNameCreation, peCreateImageWhenInserted,
  peImagesFolderPath, peTempFolderPath,
  // ISO Reader page
  irReadPathTable, irApplyForcedScan, irIgnoreJoliet,
  // UDF Reader page
  urLostObjectsComboList, urForceScanComboList, urForceUnpack, urLoadTableOfContents,
  urAlwaysTryToIdentify, urApplyDVDReader, urReadAllVATs, urCheckFileHeaderCheckBox,
  urPathToDecoderOpenFileBox,
  // CD Data Rescue page
  RescueObjectsCfgComboList, RescueIncludeSubCfgCheckBox, RescueOverreadCfgComboList,
  RescueRecoverPerSpinEdit, RetryBar, ForceBar, JumpBar, SpeedBar,
  // Audio Extraction page
  AeExtractionMethodCfgComboList, AeCDReadFunctionCfgComboList, AeSwapStereoChannelsCfgCheckBox,
  AeBigEndianCfgCheckBox, AeEncoderCfgComboList, AeFileExtensionCfgComboList,
  AeHighQualityCfgCheckBox,
  // CD Media Test page
  TestPageShowFileDetailsCfgCheckBox, TestPageFileSystemTestIncludedCfgCheckBox,
  TestPageCheckFileSystemIn, TestPageSurfaceTestIncludedCfgCheckBox, TestPageCheckSurfaceIn,
  TestPageAudioOverlapSpinEdit, ScanRatioBar,
  // Search window and its options dialog
  FindSortBy, FindInReverse, FindCaseMatch, FindSearchInFound, FindMruBox,
  foGeneralObjectsToSearch, foGeneralIncludeSubfolders, foGeneralItemsMax,
  foGeneralIncludeHidden, foGeneralApplySizeFilter, foGeneralMinSize, foGeneralMaxSize,
  foDateAndTimeApplyTimeFilter, foDateAndTimeMinDate, foDateAndTimeMaxDate,
  foDateAndTimeMinTime, foDateAndTimeMaxTime,
  // LAME encoder dialog
  ldOpenFileBox, ldModeCfgRadioGroup, ldBitRateCfgComboList, ldQualityCfgComboList,
  ldVBRCfgComboList, ldPrivateCfgCheckBox, ldChecksumCfgCheckBox, ldOriginalCfgCheckBox,
  ldCopyrightCfgCheckBox, ldFirstShowCfgCheckBox,
  // Blade encoder dialog
  bdOpenFileBox, bdModeCfgRadioGroup, bdBitRateCfgComboList, bdPrivateCfgCheckBox,
  bdChecksumCfgCheckBox, bdOriginalCfgCheckBox, bdCopyrightCfgCheckBox, bdFirstShowCfgCheckBox,
  // Ogg Vorbis encoder dialog
  vdOpenFileBox, vdBitRateCfgComboList, vdTitleEdit, vdVersionEdit, vdAlbumEdit, vdArtistEdit,
  vdDateCfgEdit, vdGenreCfgComboList,
  Count
};

struct TOptionEntry {
  TOption id = TOption::Count;
  std::string component;  // component name (objectName of the control)
  TOptionKind kind = TOptionKind::CheckBox;
  std::string page;       // the page or dialog that holds the control
  int32_t defaultValue = 0;  // index, check state, position or number
  int32_t minValue = 0, maxValue = 0;  // lists: 0 .. items - 1
  std::vector<std::string> items;
  std::string valueKey;   // "Value"/"Text" key, or the key of its own
  std::string itemsKey;   // file boxes: the history key
  std::string defaultText;  // edits and file boxes ("" for pickers: the start-up instant)
  // Spin edits that limit a stored value to their range instead of ignoring it.
  bool clampStored = false;
};

// Every entry, in the order of TOption.
const std::vector<TOptionEntry>& OptionCatalogue();
const TOptionEntry& OptionEntry(TOption id);
// The entry of a component name, or null.
const TOptionEntry* FindOption(const std::string& component);

// The value of an integer kind: the stored value limited as its control limits
// it, or the default when nothing usable is stored. Text kinds answer 0.
int32_t OptionValue(TOption id);
bool OptionChecked(TOption id);  // value above 0
// The text of an edit, a file box (its newest history entry), a picker, or
// the selected item of a list or group.
std::string OptionText(TOption id);
// A file box's or the search box's history, newest first.
std::vector<std::string> OptionHistory(TOption id);

// Program writes, as a page does when the user confirms: integers are limited
// to the control's range; a file box's text moves to the top of its history
// (an equal entry, without regard to case, is dropped; at most 9 entries).
void SetOptionValue(TOption id, int32_t value);
void SetOptionText(TOption id, const std::string& text);
// Forgets the values of the controls that are not stored (a new run).
void ResetSessionOptions();
// The default text of an edit or file box (the images and temporary folders,
// and the encoder libraries beside the program, are resolved when asked).
std::string OptionDefaultText(TOption id);

// --- Live controls -------------------------------------------------------------
// While an option's control exists, it holds the option's value: the store is
// written only when the control is destroyed (or a property-pages dialog takes
// its snapshot), and a cancelled dialog puts the control's old value back. So
// the option queries above ask the live control first, and the program writes
// (SetOptionValue, SetOptionText) go to it. The window toolkit's option
// controls bind themselves here when they are created for a catalogue entry.
class TOptionSource {
 public:
  virtual ~TOptionSource() = default;
  // The value of an integer kind (check state, item index, position).
  virtual int32_t BoundValue() const = 0;
  // The text of a text kind (an edit's text, a file box's current text).
  virtual std::string BoundText() const { return {}; }
  // A file box's history, newest first.
  virtual std::vector<std::string> BoundHistory() const { return {}; }
  virtual void SetBoundValue(int32_t) {}
  virtual void SetBoundText(const std::string&) {}
};
// The most recently bound source of an option answers; unbinding a source that
// is not bound does nothing.
void BindOption(TOption id, TOptionSource* source);
void UnbindOption(TOption id, TOptionSource* source);
TOptionSource* BoundOption(TOption id);

constexpr int32_t kMruDropDownCount = 8;

// --- Derived values ------------------------------------------------------------
// KByteSize of the "Treat KByte as" choice: 1000 for item 1, else 1024.
int32_t KByteSizeOption();
// Puts the stored display choices into KByteSize, DateFormatMode and
// TimeFormatMode, as the Browser page's change handlers do at start-up.
void ApplyDisplayOptions();

// ISO Reader page queries.
bool UsePathTable();           // "Don't use path table" not chosen
bool IsBigEndianPathTable();   // the M table
bool IsForcedScanEnabled();
int32_t GetNameSetMode();      // 3: ISO 9660 and Joliet, 2: ISO 9660 only

// A snapshot of some options' values, taken before the Preferences dialog and
// compared afterwards (the ISO Reader page's TakeSnapshot and SettingsChanged).
class TOptionSnapshot {
 public:
  explicit TOptionSnapshot(std::vector<TOption> options);  // takes a first snapshot
  void TakeSnapshot();
  bool SettingsChanged() const;

 private:
  std::vector<TOption> options_;
  std::vector<int32_t> values_;
  std::vector<std::string> texts_;
};
// irReadPathTable, irApplyForcedScan and irIgnoreJoliet.
std::vector<TOption> IsoReaderOptions();

// UDF Reader page queries.
bool IsForcedScanSelected();
bool IsMRWProfileSelected();
bool IsUnpackRequested();
// The decoder library's name check: an existing file named "libvorna.so"
// (compared without regard to case).
bool IsDecoderFileName(const std::string& path);

// The level of a track bar: Top when Frequency is 0, else (Max - Position)
// div Frequency computed unsigned, when it lies in 0..Top, else 0.
int32_t TrackBarLevel(int32_t position, int32_t max, int32_t frequency, int32_t top = 9);
// The level of one of the rescue page's bars (RetryBar, ForceBar, JumpBar, SpeedBar).
int32_t RescueBarLevel(TOption bar);

// CD Media Test page.
double ScanRatioOfPosition(int32_t position);
std::string ScanRatioTextOfPosition(int32_t position);
double GetScanRatio();
std::string GetScanRatioText();
bool IsAnyTestIncluded();

// Audio extraction.
int32_t DefaultExtensionIndex(int32_t encoderIndex);  // into AeFileExtensionCfgComboList
int32_t Mp3BitrateKbps(int32_t index);     // LAME and Blade lists; 128 outside
int32_t VorbisBitrateKbps(int32_t index);  // Vorbis list; 128 outside
const std::vector<std::string>& GenreNames();

}  // namespace vt
