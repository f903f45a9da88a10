/*
 * Builds the Audio Extraction preferences page from option controls placed on a property page
 * panel, and keeps one encoder of the chosen kind only between the panel's show and hide hooks.
 * Showing the page or changing the encoder kind destroys the old encoder, makes a new one, enables
 * the controls that kind supports and refreshes the format label. The Options button opens the
 * encoder's own dialog. Hiding with Ok saves the encoder's settings first, and every hide frees
 * the encoder and clears the shown flag, which makes later reports from the encoder list do
 * nothing.
 */
#include "shell/preferences/dAePage.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kPropPag.h"

namespace vt {

namespace {

constexpr int kPageHelp = 1340;
constexpr int kFormatLabelWidth = 310;

}  // namespace

// The limit is designWidth scaled by the font's average character, less two average characters and
// the width of "..." to leave room for them. For example, with a scale of 1.0, a character width
// of 7 and a "..." width of 9, a design width of 310 leaves 310 - 14 - 9 = 287 pixels for the text
// itself.
void FitLabelText(QLabel* label, int designWidth, const std::string& text) {
  if (!label) return;
  if (text.empty()) {
    label->hide();
    return;
  }
  label->show();
  const QSize charSize = MeasureAverageCharSize(label->font());
  const int limit = int(GetHorzScale(charSize) * designWidth);
  const QFontMetrics metrics(label->font());
  const int room = limit - 2 * charSize.width() - metrics.horizontalAdvance("...");
  QString shown = QString::fromStdString(text);
  const int length = shown.size();
  // Each pass removes one more character than the last, 1, then 2, then 3, so three passes remove
  // six characters; the loop stops as soon as the text fits or nothing is left.
  for (int n = 1; !shown.isEmpty() && room < metrics.horizontalAdvance(shown); ++n) shown.chop(n);
  if (shown.size() < length) shown += "...";
  label->setText(shown);
}

TAudioExtractionPage::TAudioExtractionPage(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioExtractionPage");
  AePagePanel = new TPropertyPagePanel("Preferences", "Audio Extraction", 5, this);
  AePagePanel->setObjectName("AePagePanel");
  AePagePanel->HelpContext = kPageHelp;
  AePagePanel->resize(434, 300);

  auto* drive = new QGroupBox("CD Drive", AePagePanel);
  drive->setGeometry(8, 8, 418, 112);
  AddLabel(drive, "DAE  Method:", 12, 24);
  AeExtractionMethodCfgComboList = AddCfgComboList(drive, TOption::AeExtractionMethodCfgComboList, 120, 20, 170);
  AddLabel(drive, "Read Command:", 12, 56);
  AeCDReadFunctionCfgComboList = AddCfgComboList(drive, TOption::AeCDReadFunctionCfgComboList, 120, 52, 170);
  AeSwapStereoChannelsCfgCheckBox = AddCfgCheckBox(drive, TOption::AeSwapStereoChannelsCfgCheckBox,
                                                   "Swap Channels", 12, 84, 150);
  AeBigEndianCfgCheckBox = AddCfgCheckBox(drive, TOption::AeBigEndianCfgCheckBox, "\"Big Endian\"", 170, 84, 150);

  auto* compression = new QGroupBox("Compression", AePagePanel);
  compression->setGeometry(8, 128, 418, 160);
  AddLabel(compression, "Select Encoder:", 12, 24);
  AeEncoderCfgComboList = AddCfgComboList(compression, TOption::AeEncoderCfgComboList, 120, 20, 170);
  AddLabel(compression, "File Extension:", 12, 56);
  AeFileExtensionCfgComboList = AddCfgComboList(compression, TOption::AeFileExtensionCfgComboList, 120, 52, 170);
  AeHighQualityCfgCheckBox = AddCfgCheckBox(compression, TOption::AeHighQualityCfgCheckBox,
                                            "High Quality", 300, 54, 110);
  AeOptionsButton = new QPushButton("&Options", compression);
  AeOptionsButton->setObjectName("AeOptionsButton");
  AeOptionsButton->setGeometry(300, 20, 100, 25);
  AddLabel(compression, "Wave Format:", 12, 92);
  AeFormatSelectedLabel = new QLabel("PCM 44.1 kHz, 16 Bit, Stereo ", compression);
  AeFormatSelectedLabel->setObjectName("AeFormatSelectedLabel");
  AeFormatSelectedLabel->setGeometry(12, 112, 400, 20);

  AeEncoderCfgComboList->OnChange = [this](void*) { AeEncoderCfgComboListChange(); };
  connect(AeOptionsButton, &QPushButton::clicked, this, [this] { AeOptionsButtonClick(); });
  AePagePanel->OnShow = [this](void*) { AePagePanelShow(); };
  AePagePanel->OnHideOk = [this](void*) { AePagePanelHideOk(); };
  AePagePanel->OnHideCancel = [this](void*) { AePagePanelHideCancel(); };
  AePagePanel->OnHideAbort = [this](void*) { AePagePanelHideAbort(); };
  AePagePanel->OnHelp = [](void*) { MessageService().ShowHelp(kPageHelp); };
  ScaleFormControls(this);
  FormLoaded(this);
}

TAudioExtractionPage::~TAudioExtractionPage() {
  // Cleared before the encoder is freed so the list no longer calls into this page while it is
  // being destroyed.
  AeEncoderCfgComboList->OnChange = nullptr;
  pageEncoder_.reset();
}

void TAudioExtractionPage::MakePageEncoder() {
  // Starts with all three controls disabled; only the kinds below enable any of them.
  AeFileExtensionCfgComboList->setEnabled(false);
  AeOptionsButton->setEnabled(false);
  AeHighQualityCfgCheckBox->setEnabled(false);
  const int32_t kind = AeEncoderCfgComboList->Value();
  pageEncoder_ = CreateAudioEncoder(kind, this);
  switch (kind) {
    // The ACM kind gets the extension list, the options and the quality box; the three library
    // encoders get only the options; any other kind leaves all three disabled.
    case aeWindowsAcm:
      AeFileExtensionCfgComboList->setEnabled(true);
      AeOptionsButton->setEnabled(true);
      AeHighQualityCfgCheckBox->setEnabled(true);
      break;
    case aeLameMp3:
    case aeBladeMp3:
    case aeOggVorbis: AeOptionsButton->setEnabled(true); break;
    default: break;
  }
  UpdateFormatLabel();
}

void TAudioExtractionPage::UpdateFormatLabel() {
  std::string text = "Not selected";
  // Stays "Not selected" unless an encoder exists and reports itself ready, so the label is shown
  // rather than hidden.
  if (pageEncoder_ && pageEncoder_->IsReady()) pageEncoder_->GetFormatText(text);
  FitLabelText(AeFormatSelectedLabel, kFormatLabelWidth, text);
}

void TAudioExtractionPage::AePagePanelShow() {
  shown_ = true;
  // Freeing the old encoder before making the next one means at most one encoder exists at a time.
  pageEncoder_.reset();
  MakePageEncoder();
}

void TAudioExtractionPage::AeEncoderCfgComboListChange() {
  // The list reports its value once while the form is built; the page has
  // no encoder before it is shown.
  if (!shown_) return;
  // The extension list moves to the new kind's default before the new encoder is made.
  AeFileExtensionCfgComboList->SetValue(DefaultExtensionIndex(AeEncoderCfgComboList->Value()));
  pageEncoder_.reset();
  MakePageEncoder();
}

void TAudioExtractionPage::AeOptionsButtonClick() {
  if (!pageEncoder_) return;
  pageEncoder_->ShowOptions(AeOptionsButton);
  // The options dialog may change the output format, so the label is rebuilt afterwards.
  UpdateFormatLabel();
}

void TAudioExtractionPage::AePagePanelHideOk() {
  // Only Ok saves settings, and it does so before the encoder is freed; Cancel and Abort simply
  // discard it.
  if (pageEncoder_) pageEncoder_->SaveSettings();
  pageEncoder_.reset();
  shown_ = false;
}

void TAudioExtractionPage::AePagePanelHideCancel() {
  // Clearing shown_ makes encoder list reports do nothing until the page is shown again.
  pageEncoder_.reset();
  shown_ = false;
}

void TAudioExtractionPage::AePagePanelHideAbort() {
  pageEncoder_.reset();
  shown_ = false;
}

}  // namespace vt
