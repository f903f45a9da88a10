/*
 * Builds the property tabs of a volume: a base sheet lays out label, type, size and creation-date
 * rows and fills them from the first four strings of Items, and the data-disc and audio-disc
 * sheets add rows below and fill them from the strings after those four. Each Fill first checks
 * that Items holds exactly the count it expects and leaves the controls untouched otherwise. The
 * data-disc sheet makes the label editable, refuses backslashes and colons as they are typed, and
 * on apply passes the edited label to OnRename only when it differs from the filled one other than
 * in letter case. The image-file sheet instead hands exactly twenty strings to a two-column list
 * whose column widths are saved and loaded under one key.
 */
#include "shell/properties/dVolTab.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

namespace {

// Left edges of the caption column and of the value column beside it.
constexpr int kCaptionX = 20, kValueX = 120;
// Shown by LabelChange when the edited text contains either refused character.
const char* const kBadLabelMessage = "CD Label can not contain \"\\\"(backslash) or \":\"(colon)";
const char* const kImageFileColumns = "ImageFileProperties";
constexpr int kVolumeSheetHelp = 96;

}  // namespace

// ---- Any volume ----------------------------------------------------------------------

TVolSheet::TVolSheet(QWidget* owner) : TPropSheet(owner) {
  SetCaption("General");
  SetHelpContext(kVolumeSheetHelp);
  AddCaption(nullptr, QStringLiteral("Label:"), kValueX, 28);
  VolLabelEdit = new QLineEdit(MainPanel);
  VolLabelEdit->setObjectName("VolLabelEdit");
  VolLabelEdit->setGeometry(170, 24, 140, 24);
  // Read-only here, with the Base colour taken from the Button colour so the label looks like the
  // static values; TDataCDSheet undoes both.
  VolLabelEdit->setMaxLength(64);
  VolLabelEdit->setReadOnly(true);
  QPalette palette = VolLabelEdit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  VolLabelEdit->setPalette(palette);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Type:"), kCaptionX, 90);
  VolTypeValue = AddValue("VolTypeValue", kValueX, 90);
  AddCaption(nullptr, QStringLiteral("Size:"), kCaptionX, 120);
  VolSizeValue = AddValue("VolSizeValue", kValueX, 120);
  AddBevel(kCaptionX, 145);
  AddCaption(nullptr, QStringLiteral("Created:"), kCaptionX, 170);
  VolCreatedValue = AddValue("VolCreatedValue", kValueX, 170);
}

bool TVolSheet::FillVolume(size_t count) {
  // A size mismatch, including an empty Items, fills nothing; callers pass counts of four or more,
  // so the indexes 0 to 3 below stay in range.
  if (Items.size() != count) return false;
  VolLabelEdit->setText(QString::fromStdString(Items[0]));
  SetValueText(VolTypeValue, Items[1]);
  SetValueText(VolSizeValue, Items[2]);
  SetValueText(VolCreatedValue, Items[3]);
  return true;
}

void TVolSheet::Fill() {
  // ScaleControls runs only after a successful fill.
  if (FillVolume(4)) ScaleControls();
}

// ---- A data disc -----------------------------------------------------------------------

TDataCDSheet::TDataCDSheet(QWidget* owner) : TVolSheet(owner) {
  DiscCompressedLabel = AddCaption("DiscCompressedLabel", QStringLiteral("Compressed:"), kCaptionX, 200);
  DiscCompressedValue = AddValue("DiscCompressedValue", kValueX, 200);
  DiscProfileLabel = AddCaption("DiscProfileLabel", QStringLiteral("Profile:"), kCaptionX, 230);
  DiscProfileValue = AddValue("DiscProfileValue", kValueX, 230);
  // Only the data-disc sheet lets the label be edited; the default QPalette replaces the
  // Button-coloured one the base constructor set.
  VolLabelEdit->setReadOnly(false);
  VolLabelEdit->setPalette(QPalette());
  // Fires on every text change, including the setText done by Fill and by LabelChange itself,
  // which is why restoring_ exists.
  connect(VolLabelEdit, &QLineEdit::textChanged, this, [this] { LabelChange(); });
  // ApplyLabel is reached through ApplyHandler.
  ApplyHandler = [this](QObject* sender) { ApplyLabel(sender); };
}

void TDataCDSheet::Fill() {
  // Suppresses validation while FillVolume sets the text, so a stored label containing a refused
  // character is still shown as it is.
  restoring_ = true;
  const bool filled = FillVolume(6);
  restoring_ = false;
  if (!filled) return;
  SetValueText(DiscCompressedValue, Items[4]);
  // An empty profile hides both its caption and its value instead of showing a blank row.
  if (Items[5].empty()) {
    DiscProfileLabel->hide();
    DiscProfileValue->hide();
  } else {
    SetValueText(DiscProfileValue, Items[5]);
  }
  // fillLabel_ is the baseline ApplyLabel compares with; editedLabel_ is the last accepted text
  // that a refused edit falls back to. Clearing applied_ makes IsModified false until the next
  // apply.
  fillLabel_ = editedLabel_ = VolLabelEdit->text().toStdString();
  applied_ = false;
  ScaleControls();
}

void TDataCDSheet::LabelChange() {
  if (restoring_) return;
  const std::string text = VolLabelEdit->text().toStdString();
  // Accepted text becomes the new point to fall back to.
  if (text.find_first_of("\\:") == std::string::npos) {
    editedLabel_ = text;
    return;
  }
  // Example: turning "DISC1" into "DISC:1" shows the message, then the guarded setText puts
  // "DISC1" back without running this check again.
  ShowErrorBox(WindowRefOf(this), kBadLabelMessage, kVolumeSheetHelp);
  restoring_ = true;
  VolLabelEdit->setText(QString::fromStdString(editedLabel_));
  restoring_ = false;
}

void TDataCDSheet::ApplyLabel(QObject*) {
  // Example: filled "Backup", edited "BACKUP" compares equal in upper case, so nothing is renamed
  // and IsModified stays false; an empty edit is never applied either.
  applied_ = !editedLabel_.empty() && UpperCaseName(editedLabel_) != UpperCaseName(fillLabel_);
  // Without an OnRename callback, applied_ is still set but nothing is renamed.
  if (applied_ && OnRename) OnRename(FolderId, editedLabel_);
}

// ---- An audio disc ---------------------------------------------------------------------

TAudioCDSheet::TAudioCDSheet(QWidget* owner) : TVolSheet(owner) {
  DiscUPCLabel = AddCaption("DiscUPCLabel", QStringLiteral("UPC:"), kCaptionX, 200);
  DiscUPCValue = AddValue("DiscUPCValue", kValueX, 200);
}

void TAudioCDSheet::Fill() {
  if (!FillVolume(5)) return;
  // An empty catalogue number shows "Unknown".
  SetValueText(DiscUPCValue, Items[4].empty() ? std::string("Unknown") : Items[4]);
  ScaleControls();
}

// ---- A stored image file -----------------------------------------------------------------

TImageFileSheet::TImageFileSheet(QWidget* owner) : TPropTable(owner) {
  SetCaption("Image File");
  SetHelpContext(1520);
}

void TImageFileSheet::Fill() {
  // Any count other than twenty leaves the list as it was.
  if (Items.size() != 20) return;
  ListView->clear();
  ListView->setColumnCount(2);
  ListView->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Content")});
  // Default widths split the page a quarter to three quarters, e.g. a client width of 400 gives
  // 100 and 300.
  const int client = PageControlClientWidth(this);
  ListView->setColumnWidth(0, client / 4);
  ListView->setColumnWidth(1, client - client / 4);
  // Loaded after the defaults are set so stored column widths override them.
  LoadLayout();
  {
    // The braces end the TListUpdate's lifetime right after the rows are filled, before
    // ScaleControls runs.
    TListUpdate update(ListView);
    FillListViewFromStrings(ListView, Items);
  }
  ScaleControls();
}

// Saving and loading use the same key, so widths set by the user come back on the next fill.
void TImageFileSheet::SaveLayout() { SaveListViewColumns(ListView, kImageFileColumns); }
void TImageFileSheet::LoadLayout() { LoadListViewColumns(ListView, kImageFileColumns); }

}  // namespace vt
