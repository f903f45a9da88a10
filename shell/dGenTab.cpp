/*
 * Builds the General property sheets for one folder, one file or several items. TGenSheet sets the
 * shared caption and help context and adds the read-only three-state "Hidden" box. Each subclass
 * places captions at x 20 and values at x 120 on fixed rows in its constructor. Each subclass's
 * Fill copies the coordinator's Items strings into those labels in a fixed order, sets the hidden
 * state, then rescales the controls. Fill only runs with the expected number of strings.
 */
#include "shell/dGenTab.h"

#include <QCheckBox>
#include <QLabel>
#include <charconv>

namespace vt {

namespace {

// Every sheet here shares these two columns; the rows come from fixed y values in each
// constructor, 30 apart between captions of one group.
constexpr int kCaptionX = 20, kValueX = 120;

// Tool tips always pass through PlainHint rather than taking the raw text.
void SetHint(QLabel* label, const std::string& text) { label->setToolTip(PlainHint(text)); }

}  // namespace

void SetHiddenState(QCheckBox* box, const std::string& state) {
  // A sheet without the box just skips it.
  if (!box) return;
  int value = 0;
  // from_chars must consume the whole text, so "1x" or "1 " count as 0 even though they start with
  // a number; "-1" reads fully and gives the grayed state.
  const auto [end, error] = std::from_chars(state.data(), state.data() + state.size(), value);
  if (error != std::errc() || end != state.data() + state.size()) value = 0;
  box->setCheckState(value == -1 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

// All three General sheets share this caption and help context 99.
TGenSheet::TGenSheet(QWidget* owner) : TPropSheet(owner) {
  SetCaption("General");
  SetHelpContext(99);
}

QCheckBox* TGenSheet::AddAttributes(const char* name, int y) {
  AddCaption(nullptr, QStringLiteral("Attributes:"), kCaptionX, y);
  auto* box = new QCheckBox(QStringLiteral("Hidden"), MainPanel);
  box->setObjectName(name);
  // NoFocus together with mouse transparency below leaves neither keyboard nor mouse able to
  // toggle the box; only SetHiddenState sets it.
  box->setTristate(true);
  box->setFocusPolicy(Qt::NoFocus);
  // It shows the items' state; the sheets change nothing on the disc.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setGeometry(kValueX, y, 120, 17);
  return box;
}

// The label shows PathDisplayName of the path and its tool tip shows PathHintText, both from the
// same path string.
void TGenSheet::SetLocationText(QLabel* label, const std::string& path) {
  SetValueText(label, PathDisplayName(path));
  SetHint(label, PathHintText(path));
}

// ---- One folder ----------------------------------------------------------------------

TFolSheet::TFolSheet(QWidget* owner) : TGenSheet(owner) {
  FolNameValue = AddValue("FolNameValue", kValueX, 28);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Type:"), kCaptionX, 90);
  FolTypeValue = AddValue("FolTypeValue", kValueX, 90);
  AddCaption(nullptr, QStringLiteral("Folder:"), kCaptionX, 120);
  FolLocationValue = AddValue("FolLocationValue", kValueX, 120);
  AddCaption(nullptr, QStringLiteral("Size:"), kCaptionX, 150);
  FolSizeValue = AddValue("FolSizeValue", kValueX, 150);
  AddCaption(nullptr, QStringLiteral("Contains:"), kCaptionX, 180);
  FolContainsValue = AddValue("FolContainsValue", kValueX, 180);
  AddBevel(kCaptionX, 205);
  AddCaption(nullptr, QStringLiteral("Created:"), kCaptionX, 230);
  FolCreatedValue = AddValue("FolCreatedValue", kValueX, 230);
  AddBevel(kCaptionX, 255);
  FolAttributesCheckBox = AddAttributes("FolAttributesCheckBox", 280);
}

void TFolSheet::Fill() {
  // Exactly seven strings are expected, in the order the header lists; any other count leaves
  // every label as it was and skips scaling.
  if (Items.size() != 7) return;
  SetValueText(FolNameValue, Items[0]);
  // The name label also carries the full name as its tool tip.
  SetHint(FolNameValue, Items[0]);
  SetValueText(FolTypeValue, Items[1]);
  SetLocationText(FolLocationValue, Items[2]);
  SetValueText(FolSizeValue, Items[3]);
  SetValueText(FolContainsValue, Items[4]);
  SetValueText(FolCreatedValue, Items[5]);
  SetHiddenState(FolAttributesCheckBox, Items[6]);
  // Scaling runs after the texts are set, so it sees the final label contents.
  ScaleControls();
}

// ---- One file ------------------------------------------------------------------------

TFilSheet::TFilSheet(QWidget* owner) : TGenSheet(owner) {
  FilNameValue = AddValue("FilNameValue", kValueX, 28);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Type:"), kCaptionX, 90);
  FilTypeValue = AddValue("FilTypeValue", kValueX, 90);
  AddCaption(nullptr, QStringLiteral("Folder:"), kCaptionX, 120);
  FilLocationValue = AddValue("FilLocationValue", kValueX, 120);
  AddCaption(nullptr, QStringLiteral("Size:"), kCaptionX, 150);
  FilSizeValue = AddValue("FilSizeValue", kValueX, 150);
  AddBevel(kCaptionX, 175);
  AddCaption(nullptr, QStringLiteral("Created:"), kCaptionX, 200);
  FilCreatedValue = AddValue("FilCreatedValue", kValueX, 200);
  AddCaption(nullptr, QStringLiteral("Modified:"), kCaptionX, 230);
  FilModifiedValue = AddValue("FilModifiedValue", kValueX, 230);
  AddBevel(kCaptionX, 255);
  FilAttributesCheckBox = AddAttributes("FilAttributesCheckBox", 280);
}

void TFilSheet::Fill() {
  if (Items.size() != 7) return;
  SetValueText(FilNameValue, Items[0]);
  SetHint(FilNameValue, Items[0]);
  SetValueText(FilTypeValue, Items[1]);
  // Unlike the folder sheet, the file sheet also gives the type its full text as a tool tip.
  SetHint(FilTypeValue, Items[1]);
  SetLocationText(FilLocationValue, Items[2]);
  SetValueText(FilSizeValue, Items[3]);
  SetValueText(FilCreatedValue, Items[4]);
  SetValueText(FilModifiedValue, Items[5]);
  SetHiddenState(FilAttributesCheckBox, Items[6]);
  ScaleControls();
}

// ---- Several items -------------------------------------------------------------------

TMultiSheet::TMultiSheet(QWidget* owner) : TGenSheet(owner) {
  // The several-items sheet has no Contains or date rows, so its attributes row moves up to y 200
  // below the bevel at 175.
  MultiNameValue = AddValue("MultiNameValue", kValueX, 28);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Type:"), kCaptionX, 90);
  MultiTypeValue = AddValue("MultiTypeValue", kValueX, 90);
  AddCaption(nullptr, QStringLiteral("Folder:"), kCaptionX, 120);
  MultiLocationValue = AddValue("MultiLocationValue", kValueX, 120);
  AddCaption(nullptr, QStringLiteral("Size:"), kCaptionX, 150);
  MultiSizeValue = AddValue("MultiSizeValue", kValueX, 150);
  AddBevel(kCaptionX, 175);
  MultiAttributesCheckBox = AddAttributes("MultiAttributesCheckBox", 200);
}

void TMultiSheet::Fill() {
  // Five strings here: counts, type, location, size, hidden state.
  if (Items.size() != 5) return;
  SetValueText(MultiNameValue, Items[0]);
  SetValueText(MultiTypeValue, Items[1]);
  // kNoFolderId means the items come from different folders: the location reads "Various Folders"
  // with an empty hint; otherwise it reads "All in" plus the folder's display name, with that
  // folder's hint.
  if (FolderId == kNoFolderId) {
    SetValueText(MultiLocationValue, "Various Folders");
    SetHint(MultiLocationValue, {});
  } else {
    SetValueText(MultiLocationValue, "All in " + PathDisplayName(Items[2]));
    SetHint(MultiLocationValue, PathHintText(Items[2]));
  }
  SetValueText(MultiSizeValue, Items[3]);
  SetHiddenState(MultiAttributesCheckBox, Items[4]);
  ScaleControls();
}

}  // namespace vt
