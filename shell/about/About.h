#pragma once
// The About dialog: the product name as an embossed title, a button that
// opens the program's home page, and the product's name, version and
// copyright from the program's own version information.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace vt {

// What the dialog shows of the program's version information.
struct TVersionInfo {
  std::string product;
  int major = 0;
  int minor = 0;
  std::string copyright;
};
// The program's own version information (made by the build).
TVersionInfo ProgramVersionInfo();

// The home page's address: the configuration's "HomePage" value, else the
// build's default.
std::string HomePageAddress();
// Opens the home page with the desktop's browser. Only http and https
// addresses are opened, so a configuration value cannot make the program
// start a local file; false when nothing was opened.
bool OpenHomePage();
// OpenHomePage, and when no browser opened it, a box on `owner` that says so
// and gives the address.
void OpenHomePageOrSay(QWidget* owner);
// Replaces the desktop's opener (tests); returns the one before.
using TUrlOpener = std::function<bool(const std::string& url)>;
TUrlOpener SetUrlOpener(TUrlOpener opener);

class TFormAbout : public QDialog {
 public:
  explicit TFormAbout(QWidget* parent = nullptr);

  // Fills the caption and the labels and arranges them; false, with nothing
  // changed, when the information names no product.
  bool LoadVersion(const TVersionInfo& info);
  // The About command of an explorer window: a failure to read the version
  // information is reported on the owner, else the dialog is shown modally,
  // centred on the owner.
  static void ShowAbout(QWidget* owner, const TVersionInfo& info = ProgramVersionInfo());

 private:
  void Arrange();

  QToolButton* buttonKordan_;
  QLabel* labelProduct_;
  QLabel* labelVersion_;
  QLabel* labelCopyright_;
  QPushButton* buttonOk_;
};

}  // namespace vt
