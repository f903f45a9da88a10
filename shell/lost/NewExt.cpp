/*
 * Asks for a file extension through an editable most-recently-used list kept in the configuration
 * file. The constructor builds the controls, then LoadList fills the list from a count key and
 * numbered item keys. OK normalizes the typed text, stores it in Extension and moves it to the top
 * as "*.ext". SaveList then writes the list back, and the dialog closes as accepted.
 */
#include "shell/lost/NewExt.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/kCfgFile.h"
#include "foundation/ui/dControl.h"

namespace vt {

namespace {

const char* const kCountKey = "KeyExtensionsListNum";
const char* const kItemKey = "KeyExtensionsList";
constexpr int kDefaultCount = 16;
const char* const kDefaultItems[kDefaultCount] = {"*.jpg", "*.pdf", "*.doc", "*.xls", "*.xlt", "*.ppt",
                                                  "*.htm", "*.xml", "*.txt", "*.mpg", "*.avi", "*.zip",
                                                  "*.rar", "*.exe", "*.wav", "*.mp3"};

// rfind starting at position 0 only matches at the very start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// For example, "*.mp3" and ".*mp3" become "mp3", "*abc" becomes "abc", and "a.b" stays unchanged;
// "*." becomes empty, which OK rejects.
std::string NormalizeExtension(const std::string& text) {
  if (text.find_first_of("*.") == std::string::npos) return text;
  if (StartsWith(text, "*.") || StartsWith(text, ".*")) return text.substr(2);
  if (StartsWith(text, "*") || StartsWith(text, ".")) return text.substr(1);
  return text;
}

TNewExtension::TNewExtension(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("TNewExtension");
  setWindowTitle(QStringLiteral("Enter new file extension:"));
  resize(300, 84);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  nePanel = new QWidget(this);
  nePanel->setObjectName("nePanel");
  layout->addWidget(nePanel);
  neList = new QComboBox(nePanel);
  neList->setObjectName("neList");
  neList->setEditable(true);
  // The list changes only through OK, as a most-recently-used list.
  neList->setInsertPolicy(QComboBox::NoInsert);
  // What the user types is the extension: no item of the list completes it
  // ("*.x" stays "x", not "xls").
  neList->setCompleter(nullptr);
  neList->setGeometry(30, 30, 145, neList->sizeHint().height());
  neOKButton = new QPushButton(QStringLiteral("&OK"), nePanel);
  neOKButton->setObjectName("neOKButton");
  neOKButton->setDefault(true);
  neOKButton->move(200, 30);
  connect(neOKButton, &QPushButton::clicked, this, [this] {
    neOKButtonClick();
    done(QDialog::Accepted);
  });
  // Extension stays empty unless OK accepts a non-empty extension, so callers can tell whether one
  // was taken.
  Extension.clear();
  LoadList();
  ScaleFormControls(this);
  // The size is fixed only after scaling, so the scaled size is the one that holds.
  setFixedSize(size());
}

// The item count is kept in maxVisibleItems, and SaveList reads it back from there.
void TNewExtension::LoadList() {
  int32_t count = kDefaultCount;
  int32_t stored = 0;
  // The count comes from a file the user may have edited: a huge one must not
  // build a list without end.
  if (ConfigFile && ConfigFile->ReadInteger(kCountKey, stored) && stored > 0)
    count = std::min<int32_t>(stored, kMaxExtensionItems);
  neList->setMaxVisibleItems(count);
  neList->clear();
  for (int32_t i = 0; i < count; ++i) {
    std::string item;
    // A missing or empty stored item takes the default at the same place; places past the sixteen
    // defaults stay empty.
    if (!ConfigFile || !ConfigFile->ReadString(kItemKey + std::to_string(i), item) || item.empty())
      item = i < kDefaultCount ? kDefaultItems[i] : "";
    neList->insertItem(i, QString::fromStdString(item));
  }
  if (neList->count() > 0) neList->setEditText(neList->itemText(0));
}

void TNewExtension::SaveList() {
  if (!ConfigFile) return;
  // The count does not grow when OK inserts a new item, so the last item falls past the count and
  // is no longer written. For example, with 16 items, a new entry pushes item 15 to place 16,
  // which is not saved.
  const int32_t count = neList->maxVisibleItems();
  ConfigFile->WriteInteger(kCountKey, count);
  for (int32_t i = 0; i < count; ++i)
    ConfigFile->WriteString(kItemKey + std::to_string(i), neList->itemText(i).toStdString());
}

void TNewExtension::neOKButtonClick() {
  const std::string text = neList->currentText().toStdString();
  if (text.empty()) return;
  const std::string extension = NormalizeExtension(text);
  if (extension.empty()) return;
  Extension = extension;
  const QString item = QStringLiteral("*.") + QString::fromStdString(extension);
  // MatchFixedString compares without regard to case, so "*.JPG" replaces "*.jpg" instead of
  // adding a second entry.
  const int present = neList->findText(item, Qt::MatchFixedString);
  if (present >= 0) neList->removeItem(present);
  neList->insertItem(0, item);
  SaveList();
}

}  // namespace vt
