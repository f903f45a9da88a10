/*
 * Builds the options dialogs of the three library encoders on a shared base: a file box for the
 * library path, option controls placed on a main panel, and OK, Cancel and Help buttons laid out
 * by Finish. Each control is recorded against its option, and the IEncoderDialog accessors find it
 * by that option, returning 0 or an empty string when no suitable control is found. The file box's
 * changing check and load failure are passed on to hooks the encoder sets. InstallEncoderDialogs
 * registers a factory that makes a new dialog of the requested kind.
 */
#include "shell/preferences/dEncDialog.h"

#include <QLabel>
#include <QPushButton>

#include "foundation/kMsgService.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kFileBox.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

namespace {

// Button bar geometry of the 7 by 16 design.
constexpr int kButtonWidth = 75, kButtonHeight = 25;

}  // namespace

TEncoderDialog::TEncoderDialog(const char* caption, int helpContext, TOption fileBox, const char* fileBoxCaption)
    : QDialog(nullptr), HelpContext(helpContext) {
  setWindowTitle(caption);
  // Also what F1 shows in the Folder Selection its file box opens.
  SetHelpContext(this, helpContext);
  MainPanel = new QWidget(this);
  FileBox = new TOpenFileBox(fileBox, MainPanel);
  FileBox->setTitle(fileBoxCaption);
  FileBox->Options = os::MustExist;
  FileBox->setGeometry(8, 8, 360, 48);
  // Refusal is cleared before each check so an old reason cannot carry over; the encoder's hook
  // may reject the file through allow and fill Refusal, which becomes the file box's refusal text.
  FileBox->OnChanging = [this](void*, bool& allow) {
    Refusal.clear();
    if (OnChanging) OnChanging(FileBox->GetFileName(), allow);
    if (!Refusal.empty())
      FileBox->Refusal = LibraryRefusedText(Refusal);
  };
  FileBox->SetOnLoadFails([this](void*) {
    if (OnLoadFails) OnLoadFails();
  });
  // In the order of every other dialog and box of the program: OK, Cancel, Help.
  OkButton = new QPushButton("OK", this);
  CancelButton = new QPushButton("Cancel", this);
  HelpButton = new QPushButton("&Help", this);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkClicked(); });
  // Cancel closes with 2 without calling OnOk.
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(2); });
  connect(HelpButton, &QPushButton::clicked, this, [this] { MessageService().ShowHelp(HelpContext); });
  ShowHelpOnF1Key(this, [this] { return HelpContext; });
}

TEncoderDialog::~TEncoderDialog() = default;

// Each control is made for its option on the main panel and appended to controls_, so Control
// finds it later.
template <class T>
T* TEncoderDialog::Add(TOption option, int x, int y, int w, int h) {
  T* control = new T(option, MainPanel);
  control->setGeometry(x, y, w, h);
  controls_.emplace_back(option, control);
  return control;
}

QWidget* TEncoderDialog::Label(const char* text, int x, int y) { return AddLabel(MainPanel, text, x, y); }

// The four boxes sit 20 pixels below the "Flags" label, at x = 8, 100, 192 and 284.
void TEncoderDialog::AddMp3Flags(const TOption (&boxes)[4], int y) {
  static const char* const kCaptions[4] = {"Private", "Checksum", "Original", "Copyright"};
  Label("Flags", 8, y);
  for (int i = 0; i < 4; ++i) Add<TCfgCheckBox>(boxes[i], 8 + 92 * i, y + 20, 90, 20)->setText(kCaptions[i]);
}

// The buttons sit 8 pixels below the panel, right aligned with 8-pixel gaps. For a width of 376,
// Help is at x 293, Cancel at 210 and OK at 127; a panel height of 232 puts the buttons at y 240
// and makes the dialog 273 high.
void TEncoderDialog::Finish(int width, int height) {
  MainPanel->setGeometry(0, 0, width, height);
  const int y = height + 8;
  HelpButton->setGeometry(width - kButtonWidth - 8, y, kButtonWidth, kButtonHeight);
  CancelButton->setGeometry(width - 2 * kButtonWidth - 16, y, kButtonWidth, kButtonHeight);
  OkButton->setGeometry(width - 3 * kButtonWidth - 24, y, kButtonWidth, kButtonHeight);
  resize(width, y + kButtonHeight + 8);
  FormLoaded(this);
  ScaleFormControls(this);
}

// A linear search that returns the first control recorded for the option.
QWidget* TEncoderDialog::Control(TOption option) const {
  for (const auto& [id, w] : controls_)
    if (id == option) return w;
  return nullptr;
}

// Gives 0 when the option has no control or its control holds no value, so a caller cannot tell a
// missing control from a value of 0.
int32_t TEncoderDialog::Value(TOption option) {
  const auto* c = dynamic_cast<const TCfgValueControl*>(Control(option));
  return c ? c->Value() : 0;
}

void TEncoderDialog::SetValue(TOption option, int32_t value) {
  if (auto* c = dynamic_cast<TCfgValueControl*>(Control(option))) c->SetValue(value);
}

// Gives an empty string when the option's control is not an edit.
std::string TEncoderDialog::Text(TOption option) {
  if (auto* c = dynamic_cast<TCfgEdit*>(Control(option))) return c->Text();
  return {};
}

void TEncoderDialog::SetText(TOption option, const std::string& text) {
  if (auto* c = dynamic_cast<TCfgEdit*>(Control(option))) c->SetText(text);
}

std::string TEncoderDialog::GetFileName() { return FileBox->GetFileName(); }

void TEncoderDialog::SetFileName(const std::string& path) { FileBox->SetFileName(path); }

int TEncoderDialog::ShowModal(void* parent) {
  return ShowModalCentered(static_cast<QWidget*>(parent), this, false);
}

// Without an OnOk hook, OK always closes the dialog with 1.
void TEncoderDialog::OkClicked() {
  if (!OnOk || OnOk()) done(1);
}

// --- The three dialogs ---------------------------------------------------------------------

TLameDialog::TLameDialog()
    : TEncoderDialog("Lame MP3 Encoder", 1350, TOption::ldOpenFileBox, "Path to Lame MP3 Encoder (library)") {
  setObjectName("LameDialog");
  auto* mode = Add<TCfgRadioGroup>(TOption::ldModeCfgRadioGroup, 8, 64, 120, 112);
  mode->setTitle("Mode");
  Label("BitRate:", 140, 68);
  Add<TCfgComboList>(TOption::ldBitRateCfgComboList, 200, 64, 168, 24);
  Label("Quality:", 140, 100);
  Add<TCfgComboList>(TOption::ldQualityCfgComboList, 200, 96, 168, 24);
  Label("VBR:", 140, 132);
  Add<TCfgComboList>(TOption::ldVBRCfgComboList, 200, 128, 168, 24);
  AddMp3Flags({TOption::ldPrivateCfgCheckBox, TOption::ldChecksumCfgCheckBox, TOption::ldOriginalCfgCheckBox,
               TOption::ldCopyrightCfgCheckBox},
              184);
  // Hidden but recorded, so the encoder can read and set this option through Value and SetValue
  // although the user never sees it.
  Add<TCfgCheckBox>(TOption::ldFirstShowCfgCheckBox, 0, 0, 10, 10)->hide();
  Finish(376, 232);
}

TBladeDialog::TBladeDialog()
    : TEncoderDialog("Blade MP3 Encoder", 1360, TOption::bdOpenFileBox, "Path to Blade  MP3 Encoder (library)") {
  setObjectName("BladeDialog");
  auto* mode = Add<TCfgRadioGroup>(TOption::bdModeCfgRadioGroup, 8, 64, 120, 64);
  mode->setTitle("Mode");
  Label("BitRate:", 140, 68);
  Add<TCfgComboList>(TOption::bdBitRateCfgComboList, 200, 64, 168, 24);
  AddMp3Flags({TOption::bdPrivateCfgCheckBox, TOption::bdChecksumCfgCheckBox, TOption::bdOriginalCfgCheckBox,
               TOption::bdCopyrightCfgCheckBox},
              136);
  Add<TCfgCheckBox>(TOption::bdFirstShowCfgCheckBox, 0, 0, 10, 10)->hide();
  Finish(376, 184);
}

TVorbisDialog::TVorbisDialog()
    : TEncoderDialog("Ogg Vorbis Encoder", 1500, TOption::vdOpenFileBox, "Path to Ogg Vorbis Encoder (library)") {
  setObjectName("VorbisDialog");
  Label("BitRate:", 8, 68);
  Add<TCfgComboList>(TOption::vdBitRateCfgComboList, 72, 64, 120, 24);
  const std::pair<TOption, const char*> edits[] = {{TOption::vdTitleEdit, "Title:"},
                                                   {TOption::vdVersionEdit, "Version:"},
                                                   {TOption::vdAlbumEdit, "Album:"},
                                                   {TOption::vdArtistEdit, "Artist:"},
                                                   {TOption::vdDateCfgEdit, "Date:"}};
  // The five edits are 32 pixels apart from y 96, so Genre lands at 256 and the panel is 288 high.
  int y = 96;
  for (const auto& [option, label] : edits) {
    Label(label, 8, y + 4);
    Add<TCfgEdit>(option, 72, y, 296, 24);
    y += 32;
  }
  Label("Genre:", 8, y + 4);
  Add<TCfgComboList>(TOption::vdGenreCfgComboList, 72, y, 296, 24);
  Finish(376, y + 32);
}

void InstallEncoderDialogs() {
  // Any kind other than Lame or Blade gets the Vorbis dialog, and the second argument is ignored.
  SetEncoderDialogFactory([](TEncoderDialogKind kind, void*) -> std::unique_ptr<IEncoderDialog> {
    switch (kind) {
      case TEncoderDialogKind::Lame: return std::make_unique<TLameDialog>();
      case TEncoderDialogKind::Blade: return std::make_unique<TBladeDialog>();
      default: return std::make_unique<TVorbisDialog>();
    }
  });
}

}  // namespace vt
