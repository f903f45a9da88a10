/*
 * Builds the framed file box: an editable history combo box that takes the spare width, and a
 * browse button on a fixed-width panel to its right, both sized from the combo box's row height.
 * Every validation of the combo box's text runs through Check, which applies TextAccepted for the
 * Options bits, lets OnChanging overrule the answer, and shows the error box unless Silent is set.
 * The option-catalogue constructor binds the box as the option's live value, and the destructor
 * unbinds it. Loaded runs once when the form is built: it names MruBox after the box, loads the
 * stored history and selects the newest entry.
 */
#include "foundation/ui/kFileBox.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

TOpenFileBox::TOpenFileBox(QWidget* parent)
    : QGroupBox(parent),
      RightPanel(new QWidget(this)),
      ClientPanel(new QWidget(this)),
      MruBox(new TCfgComboBox(ClientPanel)),
      ButtonDlg(new QToolButton(RightPanel)) {
  MruBox->setEditable(true);
  MruBox->loadedByOwner = true;
  // The handler's first argument is ignored; Check may only narrow the answer it is given.
  MruBox->OnValidate = [this](void*, bool& allow) { Check(allow); };
  ButtonDlg->setObjectName(QStringLiteral("ButtonDlg"));
  ButtonDlg->setText(QStringLiteral("..."));
  ButtonDlg->setToolTip(QStringLiteral("Browse"));
  connect(ButtonDlg, &QToolButton::clicked, this, [this] { Browse(); });

  // Example: a row height of 25 gives a 25-high button, a right panel 40 wide (25 * 8 / 5), and a
  // first height of 50.
  const int rowHeight = MruBox->sizeHint().height();
  ButtonDlg->setFixedHeight(rowHeight);
  RightPanel->setFixedWidth(rowHeight * 8 / 5);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(6, 0, 6, 4);
  outer->setSpacing(0);
  outer->addWidget(ClientPanel, 1);
  outer->addWidget(RightPanel);
  auto* client = new QVBoxLayout(ClientPanel);
  client->setContentsMargins(0, 0, 0, 0);
  client->addStretch(1);
  client->addWidget(MruBox);
  auto* right = new QVBoxLayout(RightPanel);
  right->setContentsMargins(2, 0, 0, 0);
  right->addStretch(1);
  right->addWidget(ButtonDlg);
  resize(width(), rowHeight + 25);
  // A form may give it less: the caption (set later, measured here with a
  // stand-in), the list and its button still fit.
  setTitle(QStringLiteral(" "));
  setMinimumHeight(minimumSizeHint().height());
  setTitle(QString());
}

// The plain constructor runs first, so every widget exists before the option's name and default
// text are applied.
TOpenFileBox::TOpenFileBox(TOption option, QWidget* parent) : TOpenFileBox(parent) {
  const TOptionEntry& e = OptionEntry(option);
  // A throw here happens after the delegated constructor has finished, so the destructor still
  // runs; option_ is still Count then, so nothing is unbound.
  if (e.kind != TOptionKind::FileBox) throw std::logic_error("not a file box: " + e.component);
  option_ = option;
  setObjectName(QString::fromStdString(e.component));
  const std::string text = OptionDefaultText(option);
  // An empty default leaves the history as it is; item 0 is selected either way.
  if (!text.empty()) MruBox->SetItems({text});
  MruBox->SetValue(0);
  BindOption(option, this);
}

TOpenFileBox::~TOpenFileBox() {
  // Count marks a box made without an option, which was never bound.
  if (option_ != TOption::Count) UnbindOption(option_, this);
}

std::string TOpenFileBox::GetFileName() const { return MruBox->Text(); }

bool TOpenFileBox::SetFileName(const std::string& fileName) {
  MruBox->SetText(fileName);
  return MruBox->IsValidated();
}

void TOpenFileBox::SetOnLoadFails(TNotifyEvent event) { MruBox->OnLoadItemsFails = std::move(event); }

void TOpenFileBox::SetBoundText(const std::string& text) {
  if (text.empty()) return;
  MruBox->SetText(text);
  MruBox->AddToHistory(text);
}

void TOpenFileBox::Loaded() {
  // A second call would rename MruBox and load its history again.
  if (loaded_) return;
  loaded_ = true;
  // The name is set before loading, so the history is read under the box's name plus "Mru".
  MruBox->setObjectName(objectName() + QStringLiteral("Mru"));
  MruBox->EndBuilding();
  // A run-time write of Persistent false loads; the box's default selection
  // (item 0) comes back when the stored one is unusable.
  MruBox->SetPersistent(false);
  QPalette palette = MruBox->palette();
  palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
  MruBox->setPalette(palette);
  // The newest entry replaces whatever selection was restored; an empty history stays unselected.
  if (MruBox->count() > 0) MruBox->SetValue(0);
}

bool TOpenFileBox::TextAccepted(const std::string& text) const {
  const bool mustExist = (Options & os::MustExist) != 0;
  // In folder mode with MustExist the folder is tested with a trailing slash; without MustExist
  // only the path syntax counts.
  if (Options & os::WantFolder) return mustExist ? FolderExists(AddTrailingSlash(text)) : IsValidPathText(text);
  if (Options & os::AllowArgs) {
    if (!mustExist) return true;
    std::string program, parameters;
    // The text must split into program and parameters, and the program part must not be a folder.
    return SplitCommandLine(text, program, parameters) && !FolderExists(program);
  }
  if (mustExist) return FileOrFolderExists(text) && !FolderExists(text);
  return IsValidPathText(text);
}

void TOpenFileBox::Check(bool& allow) {
  const std::string text = GetFileName();
  // A false answer from the caller stays false, and TextAccepted is not asked.
  if (allow) allow = TextAccepted(text);
  // Cleared before OnChanging, so a reason from an earlier check cannot show up again.
  Refusal.clear();
  FireChangeEvent(this, allow, OnChanging);
  if (!allow && !(Options & os::Silent))
    ShowErrorBox(WindowRefOf(this),
                 "~~Invalid Parameter~~" + text + "~~is not valid for " + title().toStdString() + "." +
                     (Refusal.empty() ? std::string() : "~~" + Refusal + ".") + "~~Please re-enter it and try again.",
                 kInvalidParameterHelp);
}

void TOpenFileBox::Browse() {
  std::string path;
  // The dialog gets every history item, each followed by a newline, and returns its choice in the
  // same string.
  for (const std::string& item : MruBox->Items()) path += item + "\n";
  // F1 in the dialog tells what the box wants: the box's own topic (or its
  // page's), else the dialog's.
  const int context = HelpContextOf(this);
  if (SelectFolder(this, "Select " + title().toStdString(), nullptr, path, Options,
                   context != 0 ? context : kFolderSelectionHelp) &&
      !path.empty())
    MruBox->SetText(path);
}

}  // namespace vt
