/*
 * Tests the option catalogue and the readers built on it. Each catalogue entry ties a control to a
 * store key, a kind, a range and a default. OptionValue, OptionText and OptionHistory read through
 * the global store, which the fixture points at a fresh file for each test. SetOptionText and
 * SetOptionValue write back through that same store, except for session-only controls, which stay
 * in memory. Derived queries such as path table use, name set mode, display units, rescue bar
 * levels, scan ratio and codec tables are checked as functions of the stored values.
 */
#include "foundation/kOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kSysUtil.h"
#include "tests/foundation/ui/cfgStore.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// Points the global store at a fresh file for one test; an empty store until
// values are written.
class OptionsTest : public test::CfgStoreTest {
 protected:
  // ApplyDisplayOptions writes these process-wide globals, so they are reset to their defaults
  // after each test; otherwise a later test would see 1000-byte kilobytes or another date mode.
  void TearDown() override {
    CfgStoreTest::TearDown();
    KByteSize = 1024;
    DateFormatMode = TimeFormatMode = 0;
  }
  // Kinds whose stored value is an integer; the store-reading test skips the text kinds such as
  // path boxes.
  bool IsInteger(TOptionKind k) {
    return k == TOptionKind::CheckBox || k == TOptionKind::ComboList ||
           k == TOptionKind::RadioGroup || k == TOptionKind::SpinEdit || k == TOptionKind::TrackBar;
  }
};

TEST_F(OptionsTest, CatalogueIsCompleteAndUnique) {
  std::set<std::string> names, keys;
  for (const auto& e : OptionCatalogue()) {
    // Component names must be unique because FindOption looks entries up by name and must return
    // this very entry, as checked below.
    EXPECT_TRUE(names.insert(e.component).second) << e.component;
    // Entries without a value key store nothing, so uniqueness is checked only for non-empty keys.
    if (!e.valueKey.empty()) {
      EXPECT_TRUE(keys.insert(e.valueKey).second) << e.valueKey;
    }
    EXPECT_EQ(FindOption(e.component), &e);
    if (!e.items.empty()) {
      // For list-backed entries the range is the item indexes, so a list of 34 profiles has
      // maxValue 33.
      EXPECT_EQ(e.maxValue, int32_t(e.items.size()) - 1) << e.component;
    }
    // Some entries have maxValue below minValue, so the upper bound is taken as the larger of the
    // two.
    EXPECT_TRUE(IsInRange(e.defaultValue, e.minValue, std::max(e.maxValue, e.minValue)))
        << e.component;
  }
  EXPECT_EQ(FindOption("noSuchControl"), nullptr);
  EXPECT_EQ(OptionEntry(TOption::peImagesFolderPath).itemsKey, "peImagesFolderPathMru.Items");
  EXPECT_EQ(OptionEntry(TOption::urForceScanComboList).items.size(), 34u);
  EXPECT_EQ(OptionEntry(TOption::urForceScanComboList).items[21], "DragTo DVD-R ");
  EXPECT_EQ(OptionEntry(TOption::vdGenreCfgComboList).items.size(), 80u);
}

// Every entry from an empty, a valid, an out-of-range and a malformed store.
TEST_F(OptionsTest, EveryEntryFromEveryKindOfStore) {
  for (const auto& e : OptionCatalogue()) {
    SCOPED_TRACE(e.component);
    if (!IsInteger(e.kind)) continue;
    const int32_t hi = std::max(e.maxValue, e.minValue);
    EXPECT_EQ(OptionValue(e.id), e.defaultValue);  // empty

    store_->WriteInteger(e.valueKey, hi);  // valid
    EXPECT_EQ(OptionValue(e.id), hi);
    // A '$' prefix reads the rest as hexadecimal; below 10 the decimal digits mean the same in
    // hex, so only then is the result predictable.
    store_->WriteString(e.valueKey, "$" + std::to_string(e.minValue));  // valid hex when < 10
    if (e.minValue < 10) {
      EXPECT_EQ(OptionValue(e.id), e.minValue);
    }

    store_->WriteInteger(e.valueKey, hi + 5);  // out of range
    // Check boxes, combo and radio lists, and entries flagged clampStored pull an out-of-range
    // value to the nearest bound; other integer kinds drop it for the default. A spin edit with
    // range 0..10 that stores 15 reads its default, while a combo list in the same case reads 10.
    const bool limits = e.kind == TOptionKind::CheckBox || e.kind == TOptionKind::ComboList ||
                        e.kind == TOptionKind::RadioGroup || e.clampStored;
    EXPECT_EQ(OptionValue(e.id), limits ? hi : e.defaultValue);
    store_->WriteInteger(e.valueKey, e.minValue - 3);
    EXPECT_EQ(OptionValue(e.id), limits ? e.minValue : e.defaultValue);

    // Text that is not a number falls back to the default, whatever the kind.
    store_->WriteString(e.valueKey, "abc");  // malformed
    EXPECT_EQ(OptionValue(e.id), e.defaultValue);
    store_->WriteString(e.valueKey, "");
  }
}

TEST_F(OptionsTest, TextKindsFallBackToTheirDefaults) {
  // With nothing stored, each text kind yields its own default; two of them come from system
  // folder lookups rather than fixed strings.
  EXPECT_EQ(OptionText(TOption::pePlayerPath), " Desktop default player");
  EXPECT_EQ(OptionText(TOption::urPathToDecoderOpenFileBox), "None");
  EXPECT_EQ(OptionText(TOption::ldOpenFileBox), "None");
  EXPECT_EQ(OptionText(TOption::peImagesFolderPath), DefaultImagesFolder());
  EXPECT_EQ(OptionText(TOption::peTempFolderPath), SystemTempFolder());
  EXPECT_EQ(OptionText(TOption::vdDateCfgEdit), "");
  EXPECT_EQ(OptionText(TOption::peDateFormat), "Short Form");

  // The MRU list is comma separated, with quotes around any entry that holds a space; its first
  // entry is the current text.
  store_->WriteString("pePlayerPathMru.Items", "\"/usr/bin/my player\",/usr/bin/other");
  EXPECT_EQ(OptionText(TOption::pePlayerPath), "/usr/bin/my player");
  store_->WriteString("vdDateCfgEdit.Text", "2001");
  EXPECT_EQ(OptionText(TOption::vdDateCfgEdit), "2001");
  store_->WriteString("DateAndTimeMinDate", "09/09/01");
  EXPECT_EQ(OptionText(TOption::foDateAndTimeMinDate), "09/09/01");
}

TEST_F(OptionsTest, FileBoxHistoryIsMostRecentFirst) {
  store_->WriteString("urPathToDecoderOpenFileBoxMru.Items", "A,B,C");
  // Setting a text puts it first and removes an entry that differs only in case, so 'C' is dropped
  // and A,B,C becomes c,A,B.
  SetOptionText(TOption::urPathToDecoderOpenFileBox, "c");
  EXPECT_EQ(OptionHistory(TOption::urPathToDecoderOpenFileBox),
            (std::vector<std::string>{"c", "A", "B"}));
  std::string v;
  // The selection index is stored as well; the new text always sits at index 0.
  EXPECT_TRUE(store_->ReadString("urPathToDecoderOpenFileBoxMru.Value", v));
  EXPECT_EQ(v, "0");
  // Twelve new entries overflow the list, which is cut to its limit with the newest entry first.
  for (int i = 0; i < 12; ++i) SetOptionText(TOption::urPathToDecoderOpenFileBox, "/p" + std::to_string(i));
  const auto h = OptionHistory(TOption::urPathToDecoderOpenFileBox);
  EXPECT_EQ(h.size(), 9u);  // drop-down count + 1
  EXPECT_EQ(h.front(), "/p11");

  // The search masks: one key per entry; an entry after a gap is not read.
  store_->WriteString("SearchMRU0", "*.txt");
  store_->WriteString("SearchMRU2", "*.doc");
  EXPECT_EQ(OptionHistory(TOption::FindMruBox), (std::vector<std::string>{"*.txt"}));
  // The new mask replaces its case-insensitive match '*.txt' instead of adding a second entry.
  SetOptionText(TOption::FindMruBox, "*.TXT");
  EXPECT_EQ(OptionHistory(TOption::FindMruBox), (std::vector<std::string>{"*.TXT"}));
}

TEST_F(OptionsTest, SessionControlsAreNotStored) {
  // Selects profile 9; the queries below read these in-memory values, not the store.
  SetOptionValue(TOption::urForceScanComboList, 9);
  SetOptionValue(TOption::urForceUnpack, 1);
  EXPECT_TRUE(IsForcedScanSelected());
  EXPECT_TRUE(IsMRWProfileSelected());
  EXPECT_TRUE(IsUnpackRequested());  // profile 9 unpacks
  // Session controls write not a single line to the store file.
  EXPECT_TRUE(store_->Lines().empty());
  SetOptionValue(TOption::urForceScanComboList, 99);  // limited to the last profile
  // The list has 34 items, so 99 is clamped to the last index, 33.
  EXPECT_EQ(OptionValue(TOption::urForceScanComboList), 33);
  // Profile 33 on its own does not unpack; turning on urLoadTableOfContents does, as long as
  // urForceUnpack stays on.
  EXPECT_FALSE(IsUnpackRequested());
  SetOptionValue(TOption::urLoadTableOfContents, 1);
  EXPECT_TRUE(IsUnpackRequested());
  SetOptionValue(TOption::urForceUnpack, 0);
  EXPECT_FALSE(IsUnpackRequested());  // whatever the profile
  // Returns the session controls to their defaults, which clears the profile selection.
  ResetSessionOptions();
  EXPECT_FALSE(IsForcedScanSelected());
  EXPECT_FALSE(IsMRWProfileSelected());
}

TEST_F(OptionsTest, DerivedValuesAndQueries) {
  // Defaults: the big-endian table, forced scan on, Joliet names used.
  EXPECT_TRUE(UsePathTable());
  EXPECT_TRUE(IsBigEndianPathTable());
  EXPECT_TRUE(IsForcedScanEnabled());
  EXPECT_EQ(GetNameSetMode(), 3);
  // The snapshot records the ISO reader options now; SettingsChanged compares the current stored
  // values against it.
  TOptionSnapshot iso(IsoReaderOptions());
  store_->WriteInteger("irApplyForcedScan.Value", 1);  // the default again: no change
  EXPECT_FALSE(iso.SettingsChanged());
  store_->WriteInteger("irReadPathTable.Value", 2);
  store_->WriteInteger("irIgnoreJoliet.Value", 1);
  EXPECT_TRUE(iso.SettingsChanged());
  // TakeSnapshot makes the current values the new baseline.
  iso.TakeSnapshot();
  EXPECT_FALSE(iso.SettingsChanged());
  // Path table mode 2 turns off both the table and big-endian reading; ignoring Joliet lowers the
  // name set mode from 3 to 2.
  EXPECT_FALSE(UsePathTable());
  EXPECT_FALSE(IsBigEndianPathTable());
  EXPECT_EQ(GetNameSetMode(), 2);

  ApplyDisplayOptions();
  // ApplyDisplayOptions copies the stored display settings into the globals; with nothing stored,
  // a kilobyte stays 1024 bytes.
  EXPECT_EQ(KByteSize, 1024);
  store_->WriteInteger("peTreatKByteAs.Value", 1);
  store_->WriteInteger("peDateFormat.Value", 2);
  store_->WriteInteger("peTimeFormat.Value", 7);  // limited to "Don't Show"
  ApplyDisplayOptions();
  // A peTreatKByteAs value of 1 selects 1000-byte kilobytes, and a time mode of 7 is clamped to 2,
  // the last list index.
  EXPECT_EQ(KByteSize, 1000);
  EXPECT_EQ(DateFormatMode, 2);
  EXPECT_EQ(TimeFormatMode, 2);

  // Rescue bars: defaults give retry 5, force 5, jump 0, speed 9; a stored
  // jump of 0 or 151 is ignored.
  EXPECT_EQ(RescueBarLevel(TOption::RetryBar), 5);
  EXPECT_EQ(RescueBarLevel(TOption::ForceBar), 5);
  EXPECT_EQ(RescueBarLevel(TOption::JumpBar), 0);
  EXPECT_EQ(RescueBarLevel(TOption::SpeedBar), 9);
  store_->WriteInteger("RescueJumpValue", 151);
  EXPECT_EQ(OptionValue(TOption::JumpBar), 150);
  store_->WriteInteger("RescueJumpValue", 1);
  // A stored jump of 1 gives level 9, matching TrackBarLevel(1, 150, 15) in the cases below.
  EXPECT_EQ(RescueBarLevel(TOption::JumpBar), 9);

  // Media test: a stored ratio position of 9 is ignored.
  store_->WriteInteger("ScanRatio", 9);
  // Position 9 is out of range, so the default ratio and its text are used.
  EXPECT_EQ(GetScanRatioText(), "20 to 2000 sectors");
  store_->WriteInteger("ScanRatio", 4);
  EXPECT_DOUBLE_EQ(GetScanRatio(), 0.1);
  EXPECT_EQ(GetScanRatioText(), "20 to 200 sectors");
  EXPECT_TRUE(IsAnyTestIncluded());
  // With both test check boxes cleared, no test is included.
  store_->WriteInteger("TestPageFileSystemTestIncludedCfgCheckBox.Value", 0);
  store_->WriteInteger("TestPageSurfaceTestIncludedCfgCheckBox.Value", 0);
  EXPECT_FALSE(IsAnyTestIncluded());

  EXPECT_EQ(DefaultExtensionIndex(4), 3);  // Ogg Vorbis: ".ogg"
  // The default extension index for 1 is looked up in the combo list's own items.
  EXPECT_EQ(OptionEntry(TOption::AeFileExtensionCfgComboList).items[size_t(DefaultExtensionIndex(1))], ".wav");
  EXPECT_EQ(Mp3BitrateKbps(8), 128);
  EXPECT_EQ(Mp3BitrateKbps(13), 320);
  EXPECT_EQ(VorbisBitrateKbps(4), 350);
  EXPECT_EQ(GenreNames()[17], "Rock");
}

// One track bar case: the bar's position and maximum, its tick frequency and the expected level.
struct LevelCase {
  int32_t position, max, frequency, level;
};
class TrackBarLevelTest : public testing::TestWithParam<LevelCase> {};
TEST_P(TrackBarLevelTest, Level) {
  const auto& c = GetParam();
  EXPECT_EQ(TrackBarLevel(c.position, c.max, c.frequency), c.level);
}
// Each case with a nonzero frequency fits (max - position) / frequency, for example 16 gives 134 /
// 15 = 8 and 75 gives 75 / 15 = 5; results outside 0..9 read as 0, and a frequency of 0 gives 9.
INSTANTIATE_TEST_SUITE_P(Bars, TrackBarLevelTest,
                         testing::Values(LevelCase{1, 150, 15, 9}, LevelCase{15, 150, 15, 9},
                                         LevelCase{16, 150, 15, 8}, LevelCase{136, 150, 15, 0},
                                         LevelCase{150, 150, 15, 0}, LevelCase{75, 150, 15, 5},
                                         LevelCase{151, 150, 15, 0},  // wraps unsigned: out of 0..9
                                         LevelCase{0, 150, 15, 0},    // 10: above the top
                                         LevelCase{40, 150, 0, 9}));

// The name is matched without regard to case, but the file must also exist.
TEST(DecoderName, ComparedWithoutCase) {
  test::TempDir dir;
  test::WriteTextFile(dir / "LibVorna.SO", "x");
  test::WriteTextFile(dir / "other.so", "x");
  EXPECT_TRUE(IsDecoderFileName((dir / "LibVorna.SO").string()));
  EXPECT_FALSE(IsDecoderFileName((dir / "other.so").string()));
  EXPECT_FALSE(IsDecoderFileName((dir / "libvorna.so").string()));  // does not exist
  EXPECT_FALSE(IsDecoderFileName(""));
}

}  // namespace
}  // namespace vt
