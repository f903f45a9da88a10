/*
 * Builds the About dialog and the opening of the program's home page. Version information comes
 * from build constants, and LoadVersion fills the three labels before Arrange places them, so the
 * dialog's width depends on the text. The home page address comes from the configuration, with the
 * build's address as the fallback. It must parse as an http or https URL with a host, and it is
 * then passed to a replaceable opener that defaults to QDesktopServices. OpenHomePageOrSay falls
 * back to a message box that gives the address.
 */
#include "shell/about/About.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kSysUtilUi.h"
#include "vtVersion.h"

namespace vt {

namespace {

constexpr int kClientWidth = 422;
// The fixed client size; Arrange may widen the dialog but keeps it at least 422 wide.
constexpr int kClientHeight = 221;  // below the row of the Ok button
constexpr const char* kNoVersionInfo = "Unable to read the version information of the program.";
// The Help menu's topic tells of the home page and the version.
constexpr int kHelpMenuHelp = 1330;

TUrlOpener& UrlOpener() {
  // The opener lives in a function-local static made on first use, and SetUrlOpener swaps this
  // same object.
  static TUrlOpener opener = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  return opener;
}

}  // namespace

TVersionInfo ProgramVersionInfo() { return {VT_PRODUCT_NAME, VT_VERSION_MAJOR, VT_VERSION_MINOR, VT_COPYRIGHT}; }

std::string HomePageAddress() {
  std::string address;
  // A missing config file, an unread key and an empty value all fall back to the build's address.
  if (ConfigFile && ConfigFile->ReadString("HomePage", address) && !address.empty()) return address;
  return VT_HOME_PAGE;
}

bool OpenHomePage() {
  const QUrl url(QString::fromStdString(HomePageAddress()), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) return false;
  // An empty opener, set through SetUrlOpener, counts as nothing opened instead of being called.
  return UrlOpener() && UrlOpener()(url.toString().toStdString());
}

void OpenHomePageOrSay(QWidget* owner) {
  if (OpenHomePage()) return;
  ShowMessageBox(WindowRefOf(owner),
                 "No web browser could be started to open the home page.^^Its address is " + HomePageAddress(),
                 mkInformation, mf::Ok | mf::Help, kHelpMenuHelp);
}

TUrlOpener SetUrlOpener(TUrlOpener opener) {
  // The move leaves the static in a valid but unspecified state only until the next line assigns
  // it.
  TUrlOpener before = std::move(UrlOpener());
  UrlOpener() = std::move(opener);
  return before;
}

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("FormAbout");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  AddEmbossedText(this, QStringLiteral(VT_PRODUCT_NAME), 1, 160, 8, kClientWidth - 8);

  buttonKordan_ = new QToolButton(this);
  buttonKordan_->setObjectName("ButtonKordan");
  buttonKordan_->setGeometry(16, 16, 60, 60);
  buttonKordan_->setAutoRaise(true);
  buttonKordan_->setIcon(QIcon(QStringLiteral(":/vantorel/MAINICON.png")));
  buttonKordan_->setIconSize(QSize(56, 56));
  // Clicking the logo opens the home page, or shows the message box, with this dialog as owner.
  connect(buttonKordan_, &QToolButton::clicked, this, [this] { OpenHomePageOrSay(this); });

  labelProduct_ = new QLabel(this);
  labelProduct_->setObjectName("LabelProduct");
  labelVersion_ = new QLabel(this);
  labelVersion_->setObjectName("LabelVersion");
  labelCopyright_ = new QLabel(this);
  labelCopyright_->setObjectName("LabelCopyright");
  // The labels start stacked 24 pixels apart from y 80; Arrange later changes only their x.
  int top = 80;
  for (QLabel* label : {labelProduct_, labelVersion_, labelCopyright_}) {
    label->move(104, top);
    top += 24;
  }

  buttonOk_ = new QPushButton("Ok", this);
  buttonOk_->setObjectName("ButtonOk");
  buttonOk_->setGeometry(300, 184, 90, 25);
  buttonOk_->setDefault(true);
  connect(buttonOk_, &QPushButton::clicked, this, &QDialog::accept);
}

bool TFormAbout::LoadVersion(const TVersionInfo& info) {
  // An empty product name means no version information, so nothing is touched and ShowAbout
  // reports the failure.
  if (info.product.empty()) return false;
  // The caption uses the build's product name, not info.product.
  setWindowTitle(QStringLiteral("About ") + QStringLiteral(VT_PRODUCT_NAME));
  labelProduct_->setText(QString::fromStdString(info.product));
  labelVersion_->setText(QStringLiteral("Version %1.%2").arg(info.major).arg(info.minor));
  labelCopyright_->setText(QString::fromStdString(info.copyright));
  Arrange();
  return true;
}

// The three labels share one left edge under the middle of the title, never
// left of the logo button's width, and the dialog widens to end 8 pixels
// right of the widest of them.
void TFormAbout::Arrange() {
  int widest = 0;
  for (QLabel* label : {labelProduct_, labelVersion_, labelCopyright_}) {
    label->adjustSize();
    widest = std::max(widest, label->width());
  }
  // When no child QLabel named "Label3" exists, the left edge is 104. With a title at x 8 and
  // width 406 and the widest label at 200, left is 8 + 103 = 111, and the width is max(422, 319),
  // which is 422.
  const QLabel* title = findChild<QLabel*>("Label3");
  int left = title ? title->x() + (title->width() - widest) / 2 : 104;
  left = std::max(left, buttonKordan_->width());
  setFixedSize(std::max(kClientWidth, widest + left + 8), kClientHeight);
  for (QLabel* label : {labelProduct_, labelVersion_, labelCopyright_}) label->move(left, label->y());
}

void TFormAbout::ShowAbout(QWidget* owner, const TVersionInfo& info) {
  // The dialog lives on the stack, so it exists only while the modal call runs.
  TFormAbout form(owner);
  if (!form.LoadVersion(info)) {
    ShowErrorBox(WindowRefOf(owner), kNoVersionInfo, kHelpMenuHelp);
    return;
  }
  ShowModalCentered(owner, &form, false);
}

}  // namespace vt
