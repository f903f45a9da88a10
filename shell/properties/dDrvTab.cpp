/*
 * Turns the drive's identity strings, its capabilities-page bytes and its feature pairs into the
 * General, Capabilities and Features tabs. TDrvCap copies the raw page into its own buffer in
 * SetCapabilities. SetItems then replaces Items with CapabilityRows' alternating name and content
 * strings, so it must come after SetCapabilities for the data to count. Both table tabs fill the
 * same way: two columns sized to the page control, the saved layout loaded over those widths, then
 * one row per pair of Items.
 */
#include "shell/properties/dDrvTab.h"

#include <QLabel>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "foundation/ui/dControl.h"

namespace vt {

namespace {

// The x positions of the General tab's captions and of its values.
constexpr int kCaptionX = 20, kValueX = 120;
const char* const kCapabilitiesColumns = "DriveCapabilities";
const char* const kFeaturesColumns = "DriveFeatures";

// One row of the capabilities table: the word of the data it reads and the
// bit it tests (a mask of 0 for the whole-word values and the loading
// mechanism). The first data byte of a word is its high byte.
struct TCapability {
  const char* name;
  int word;
  uint16_t mask;
};

// These are row indices into kCapabilities, not word numbers. Row 25 is "Loading Mechanism Type",
// and rows 30 onward show numbers instead of Yes or No, so both must move if the table changes.
constexpr int kLoadingMechanism = 25;
constexpr int kFirstNumber = 30;

// MMC CD capabilities and mechanical status page (2Ah), bytes 2 to 21.
const TCapability kCapabilities[] = {
    {"CD-R Read", 0, 0x100},
    {"CD-RW Read", 0, 0x200},
    {"Method2", 0, 0x400},
    {"CD-R Write", 0, 0x1},
    {"CD-RW Write", 0, 0x2},
    {"Test Write", 0, 0x4},
    {"Audio Play", 1, 0x100},
    {"Composite", 1, 0x200},
    {"Digital Port(1)", 1, 0x400},
    {"Digital Port(2)", 1, 0x800},
    {"Mode2 Form1", 1, 0x1000},
    {"Mode2 Form2", 1, 0x2000},
    {"Multisession", 1, 0x4000},
    {"CD-DA Commands", 1, 0x1},
    {"CD-DA Stream is Accurate", 1, 0x2},
    {"R-W Supported", 1, 0x4},
    {"R-W De-interleaved & corrected", 1, 0x8},
    {"C2 Pointers", 1, 0x10},
    {"ISRC Read", 1, 0x20},
    {"UPC Read", 1, 0x40},
    {"Bar Code Read", 1, 0x80},
    {"Lock", 2, 0x100},
    {"Lock State", 2, 0x200},
    {"Prevent Jumper", 2, 0x400},
    {"Eject (Individual or Cartridge)", 2, 0x800},
    {"Loading Mechanism Type", 2, 0},
    {"Separate Volume Levels", 2, 0x1},
    {"Separate Channel Mute", 2, 0x2},
    {"Individual Disc Present", 2, 0x4},
    {"Software Slot Selection (SSS)", 2, 0x8},
    {"Maximum Read Speed (in KBps)", 3, 0},
    {"Number of Volume Levels", 4, 0},
    {"Buffer Size (in KBytes)", 5, 0},
    {"Current Read Speed (in KBps)", 6, 0},
    {"Maximum Write Speed (in KBps)", 8, 0},
    {"Current Write Speed (in KBps)", 9, 0},
};

// Indexed by the top three bits of word 2, value >> 13 & 7; a word of 0x2000 gives 1, "Tray".
const char* const kLoadingMechanisms[8] = {"Caddy",   "Tray", "Pop-up", "Unknown", "Changer(individual)",
                                           "Changer(cartridge)", "Unknown", "Unknown"};

// 176 KBps is single CD speed.
constexpr uint32_t kSingleSpeed = 176;

// The rows whose numbers are speeds: 30, 33, 34 and 35. Rows 31 and 32 print their bare number.
bool IsSpeed(int row) { return row == 30 || row == 33 || row == 34 || row == 35; }

// A word of the data as the drive sends it (big-endian), in host order.
uint16_t DataWord(const uint8_t* data, int word) { return uint16_t(data[2 * word] << 8 | data[2 * word + 1]); }

// Two columns: the first two thirds of the page control wide, the second the rest.
void BuildTwoColumns(TPropTable& table, const char* first, const char* second) {
  // Two thirds of the client width go to the first column and the remainder to the second: 601
  // becomes 400 and 201.
  QTreeWidget* list = table.ListView;
  list->clear();
  list->setColumnCount(2);
  list->setHeaderLabels({QString::fromLatin1(first), QString::fromLatin1(second)});
  const int client = PageControlClientWidth(&table);
  list->setColumnWidth(0, client * 2 / 3);
  list->setColumnWidth(1, client - client * 2 / 3);
}

// The rows come from table.Items, which is cleared and refilled while the TListUpdate object
// lives.
void FillRows(TPropTable& table) {
  TListUpdate update(table.ListView);
  table.ListView->clear();
  FillListViewFromStrings(table.ListView, table.Items);
}

}  // namespace

// Each shown capability adds two strings, its name and then its content, so the result alternates
// name and content. Null data gives no rows.
std::vector<std::string> CapabilityRows(const uint8_t* data, size_t length) {
  std::vector<std::string> rows;
  if (!data) return rows;
  length = std::min(length, kDriveCapabilityBytes);
  // An odd trailing byte is ignored, and rows whose word lies past the data are skipped. For
  // example, 5 bytes make 2 words, so only the 21 rows of words 0 and 1 appear.
  const int words = int(length / 2);
  for (int row = 0; row < int(std::size(kCapabilities)); ++row) {
    const TCapability& cap = kCapabilities[row];
    if (cap.word >= words) continue;
    const uint16_t value = DataWord(data, cap.word);
    rows.emplace_back(cap.name);
    if (row == kLoadingMechanism) {
      rows.emplace_back(kLoadingMechanisms[value >> 13 & 7]);
    } else if (row < kFirstNumber) {
      rows.emplace_back(value & cap.mask ? "Yes" : "No");
    } else if (IsSpeed(row) && value != 0) {
      // A nonzero speed also shows its whole-number multiple of single speed: 7056 gives "7056
      // (40X)". A speed of 0 prints just "0".
      rows.push_back(std::to_string(value) + " (" + std::to_string(value / kSingleSpeed) + "X)");
    } else {
      rows.push_back(std::to_string(value));
    }
  }
  return rows;
}

// ---- The drive's identity ---------------------------------------------------------------

TDrvSheet::TDrvSheet(QWidget* owner) : TPropSheet(owner) {
  SetCaption("General");
  SetHelpContext(95);
  DriveNameValue = AddValue("DriveNameValue", kValueX, 28);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Vendor:"), kCaptionX, 90);
  DriveManufacturerValue = AddValue("DriveManufacturerValue", kValueX, 90);
  AddCaption(nullptr, QStringLiteral("Model:"), kCaptionX, 120);
  DriveModelValue = AddValue("DriveModelValue", kValueX, 120);
  AddCaption(nullptr, QStringLiteral("Revision:"), kCaptionX, 150);
  DriveRevisionValue = AddValue("DriveRevisionValue", kValueX, 150);
  // Linux has no drive letters: the device node tells which drive this is.
  DriveDeviceLabel = AddCaption("DriveDeviceLabel", QStringLiteral("Device:"), kCaptionX, 180);
  DriveDeviceValue = AddValue("DriveDeviceValue", kValueX, 180);
}

void TDrvSheet::Fill() {
  // Any count other than 3 or 4 leaves every label as it was.
  if (Items.size() != 3 && Items.size() != 4) return;
  const std::string& vendor = Items[0];
  // An empty vendor names the drive "Unknown"; otherwise the name is the vendor and the model
  // joined by a blank.
  const std::string name = vendor.empty() ? std::string("Unknown") : vendor + " " + Items[1];
  SetValueText(DriveNameValue, name);
  DriveNameValue->setToolTip(PlainHint(name));
  SetValueText(DriveManufacturerValue, vendor);
  SetValueText(DriveModelValue, Items[1]);
  SetValueText(DriveRevisionValue, Items[2]);
  // Without a fourth item the device caption is hidden and the device value is cleared.
  const std::string device = Items.size() == 4 ? Items[3] : std::string();
  DriveDeviceLabel->setVisible(!device.empty());
  SetValueText(DriveDeviceValue, device);
  ScaleControls();
}

// ---- Capabilities ------------------------------------------------------------------------

TDrvCap::TDrvCap(QWidget* owner) : TPropTable(owner) {
  SetCaption("Capabilities");
  SetHelpContext(97);
}

void TDrvCap::SetCapabilities(const uint8_t* data, uint16_t length) {
  // The old bytes and length are dropped first, so null or empty input leaves nothing held.
  std::memset(data_, 0, sizeof data_);
  length_ = 0;
  if (!data || length == 0) return;
  // Input longer than kDriveCapabilityBytes is cut to that length: 28 bytes keep 20.
  length_ = uint16_t(std::min<size_t>(length, kDriveCapabilityBytes));
  std::memcpy(data_, data, length_);
}

// The argument is never used. Items changes only while capability data is held.
void TDrvCap::SetItems(const std::vector<std::string>*) {
  if (length_ == 0) return;
  Items = CapabilityRows(data_, length_);
}

void TDrvCap::Fill() {
  // The saved layout is loaded after the two-thirds widths are set, so it is applied over them.
  BuildTwoColumns(*this, "Field", "Content");
  LoadLayout();
  FillRows(*this);
  ScaleControls();
}

void TDrvCap::SaveLayout() { SaveListViewColumns(ListView, kCapabilitiesColumns); }
void TDrvCap::LoadLayout() { LoadListViewColumns(ListView, kCapabilitiesColumns); }

// ---- Features ------------------------------------------------------------------------------

TDrvFeatures::TDrvFeatures(QWidget* owner) : TPropTable(owner) {
  SetCaption("Features");
  SetHelpContext(1524);
}

void TDrvFeatures::Fill() {
  // Features are filled exactly as capabilities are, from Items as they already stand.
  BuildTwoColumns(*this, "Feature Name", "Support");
  LoadLayout();
  FillRows(*this);
  ScaleControls();
}

void TDrvFeatures::SaveLayout() { SaveListViewColumns(ListView, kFeaturesColumns); }
void TDrvFeatures::LoadLayout() { LoadListViewColumns(ListView, kFeaturesColumns); }

}  // namespace vt
