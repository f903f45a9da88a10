/*
 * Builds the General-style sheets from row tables and fills them from the coordinator's strings.
 * Each constructor here calls AddRows, which puts captions, value labels and bevels on MainPanel,
 * keeps the rows that have a value label in valueRows_ in table order, and adds a read-only
 * tristate "Hidden" box. Fill pairs the strings with those rows by position and gives the last
 * string to SetHiddenState, so AddRows must run before Fill.
 */
#include "shell/properties/dGenTab.h"

#include <QCheckBox>
#include <QLabel>
#include <charconv>

namespace vt {

namespace {

// Captions sit at x 20 and values at x 120; 30 is the pitch between value rows, as in 90, 120, 150
// below, and how far the rows move up when one is hidden.
constexpr int kCaptionX = 20, kValueX = 120, kLineHeight = 30;

void SetHint(QLabel* label, const std::string& text) { label->setToolTip(PlainHint(text)); }

}  // namespace

void SetHiddenState(QCheckBox* box, const std::string& state) {
  if (!box) return;
  int value = 0;
  // from_chars takes an optional leading minus, so "-1" parses; an empty text, a leading space or
  // trailing characters such as "1x" fall back to 0, which leaves the box unchecked.
  const auto [end, error] = std::from_chars(state.data(), state.data() + state.size(), value);
  if (error != std::errc() || end != state.data() + state.size()) value = 0;
  box->setCheckState(value == -1 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

TGenSheet::TGenSheet(QWidget* owner) : TGenSheet(owner, "General", 99) {}

TGenSheet::TGenSheet(QWidget* owner, const std::string& caption, int helpContext) : TPropSheet(owner) {
  SetCaption(caption);
  SetHelpContext(helpContext);
}

void TGenSheet::AddRows(std::initializer_list<TGenRow> rows, const char* boxName, QCheckBox** box, int attributesY) {
  for (const TGenRow& row : rows) {
    // A row without a value pointer only draws a bevel and is not stored, so it takes no string in
    // Fill.
    if (!row.value) {
      AddBevel(kCaptionX, row.y);
      continue;
    }
    if (row.caption) {
      QLabel* caption = AddCaption(row.captionName, QString::fromUtf8(row.caption), kCaptionX, row.y);
      if (row.captionLabel) *row.captionLabel = caption;
    }
    *row.value = AddValue(row.name, kValueX, row.y);
    valueRows_.push_back(row);
  }
  AddCaption(nullptr, QStringLiteral("Attributes:"), kCaptionX, attributesY);
  hiddenBox_ = *box = new QCheckBox(QStringLiteral("Hidden"), MainPanel);
  hiddenBox_->setObjectName(boxName);
  hiddenBox_->setTristate(true);
  // No focus and no mouse input, set on the next lines, keep the user from toggling the box; only
  // SetHiddenState changes it.
  hiddenBox_->setFocusPolicy(Qt::NoFocus);
  // It shows the items' state; the sheets change nothing on the disc.
  hiddenBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hiddenBox_->setGeometry(kValueX, attributesY, 120, 17);
}

void TGenSheet::ShowRow(const TGenRow& row, const std::string& text) {
  QLabel* label = *row.value;
  switch (row.show) {
    case TRowShow::Text:
      SetValueText(label, text);
      break;
    case TRowShow::TextAndHint:
      SetValueText(label, text);
      SetHint(label, text);
      break;
    case TRowShow::LocationOrNone:
      // Hiding the row moves each control whose top lies strictly below the value label up by one
      // pitch; the hidden caption and label share that top and stay where they are.
      if (FolderId == kNoFolderId) {
        if (row.captionLabel) (*row.captionLabel)->hide();
        label->hide();
        MoveUpBelow(label->y(), kLineHeight);
        break;
      }
      [[fallthrough]];
    case TRowShow::Location:
      SetValueText(label, PathDisplayName(text));
      SetHint(label, PathHintText(text));
      break;
    case TRowShow::CommonLocation:
      if (FolderId == kNoFolderId) {
        SetValueText(label, "Various Folders");
        SetHint(label, {});
      } else {
        SetValueText(label, "All in " + PathDisplayName(text));
        SetHint(label, PathHintText(text));
      }
      break;
  }
}

void TGenSheet::Fill() {
  // For TFolSheet, six value rows need exactly seven strings; with six or eight, nothing is shown
  // or changed.
  if (Items.size() != valueRows_.size() + 1) return;
  for (size_t i = 0; i < valueRows_.size(); ++i) ShowRow(valueRows_[i], Items[i]);
  SetHiddenState(hiddenBox_, Items.back());
  ScaleControls();
}

// ---- One folder ----------------------------------------------------------------------

TFolSheet::TFolSheet(QWidget* owner) : TGenSheet(owner) {
  // The three bevel rows (65, 205, 255) take no string; the six value rows and the hidden state
  // make seven strings.
  AddRows({{28, nullptr, "FolNameValue", &FolNameValue, TRowShow::TextAndHint},
           {65},
           {90, "Type:", "FolTypeValue", &FolTypeValue},
           {120, "Folder:", "FolLocationValue", &FolLocationValue, TRowShow::Location},
           {150, "Size:", "FolSizeValue", &FolSizeValue},
           {180, "Contains:", "FolContainsValue", &FolContainsValue},
           {205},
           {230, "Created:", "FolCreatedValue", &FolCreatedValue},
           {255}},
          "FolAttributesCheckBox", &FolAttributesCheckBox, 280);
}

// ---- One file ------------------------------------------------------------------------

TFilSheet::TFilSheet(QWidget* owner) : TGenSheet(owner) {
  AddRows({{28, nullptr, "FilNameValue", &FilNameValue, TRowShow::TextAndHint},
           {65},
           {90, "Type:", "FilTypeValue", &FilTypeValue, TRowShow::TextAndHint},
           {120, "Folder:", "FilLocationValue", &FilLocationValue, TRowShow::Location},
           {150, "Size:", "FilSizeValue", &FilSizeValue},
           {175},
           {200, "Created:", "FilCreatedValue", &FilCreatedValue},
           {230, "Modified:", "FilModifiedValue", &FilModifiedValue},
           {255}},
          "FilAttributesCheckBox", &FilAttributesCheckBox, 280);
}

// ---- Several items -------------------------------------------------------------------

TMultiSheet::TMultiSheet(QWidget* owner) : TGenSheet(owner) {
  // Four value rows and the hidden state make five strings; the box sits higher, at 200, because
  // the table ends sooner.
  AddRows({{28, nullptr, "MultiNameValue", &MultiNameValue},
           {65},
           {90, "Type:", "MultiTypeValue", &MultiTypeValue},
           {120, "Folder:", "MultiLocationValue", &MultiLocationValue, TRowShow::CommonLocation},
           {150, "Size:", "MultiSizeValue", &MultiSizeValue},
           {175}},
          "MultiAttributesCheckBox", &MultiAttributesCheckBox, 200);
}

}  // namespace vt
