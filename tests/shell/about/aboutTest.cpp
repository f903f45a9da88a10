// The About dialog: labels from the version information, their common left
// edge under the title and the width that follows a long text; a missing
// version record reports instead of showing; the home page opens only as a
// web address, from the configuration or the build's default.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/about/About.h"
#include "shell/coordinator/VolTrack.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/shellRig.h"
#include "vtVersion.h"

namespace vt {
namespace {

QLabel* Label(const QWidget& form, const char* name) { return form.findChild<QLabel*>(name); }

TEST(AboutDialog, LabelsShareOneEdgeAndALongTextWidensTheDialog) {
  TFormAbout form;
  ASSERT_TRUE(form.LoadVersion(ProgramVersionInfo()));
  EXPECT_EQ(form.windowTitle(), "About Vantorel");
  EXPECT_EQ(Label(form, "LabelProduct")->text(), "Vantorel");
  EXPECT_EQ(Label(form, "LabelVersion")->text(), QString("Version %1.%2").arg(VT_VERSION_MAJOR).arg(VT_VERSION_MINOR));
  EXPECT_FALSE(Label(form, "LabelCopyright")->text().isEmpty());
  EXPECT_EQ(form.width(), 422);
  const int left = Label(form, "LabelProduct")->x();
  EXPECT_GE(left, 60);
  for (const char* name : {"LabelVersion", "LabelCopyright"}) EXPECT_EQ(Label(form, name)->x(), left) << name;
  EXPECT_EQ(Label(form, "LabelProduct")->y(), 80);
  EXPECT_EQ(Label(form, "LabelCopyright")->y(), 128);

  TVersionInfo longer = ProgramVersionInfo();
  longer.copyright = std::string(200, 'C');
  ASSERT_TRUE(form.LoadVersion(longer));
  const QLabel* copyright = Label(form, "LabelCopyright");
  EXPECT_GT(form.width(), 422);
  EXPECT_EQ(form.width(), copyright->x() + copyright->width() + 8);
  const QLabel* title = Label(form, "Label3");
  EXPECT_EQ(copyright->x(), std::max(60, title->x() + (title->width() - copyright->width()) / 2));
  EXPECT_EQ(Label(form, "LabelProduct")->x(), copyright->x());
}

// The embossed titles ask for Impact and fall back to the family of the
// default font, never to whatever fontconfig maps Impact to (a symbol font on
// a machine with the URW fonts).
TEST(AboutDialog, TitlesAreInImpactOrTheDefaultFontsFamily) {
  const QString fallback = QFontInfo(QApplication::font()).family();
  TFormAbout about;
  TSplashForm splash;
  for (const QWidget* form : {static_cast<const QWidget*>(&about), static_cast<const QWidget*>(&splash)})
    for (const char* name : {"Label1", "Label2", "Label3"}) {
      const QLabel* label = Label(*form, name);
      ASSERT_NE(label, nullptr) << name;
      const QString family = QFontInfo(label->font()).family();
      EXPECT_TRUE(family == "Impact" || family == fallback) << family.toStdString();
    }
}

// A title too wide for its place takes a size, down to 24 pixels, at which
// it ends left of its right edge: the largest such size or one pixel less
// (the size is taken from one measure, not searched); one that fits keeps
// 47 pixels. The texts reach from one that fits in any family to one that
// fits in none.
TEST(EmbossedText, TakesTheLargestSizeThatFitsOrOnePixelLess) {
  QWidget parent;
  int first = 1;
  for (const QString& text : {QStringLiteral("Vi"), QStringLiteral("Vantorel"), QStringLiteral("Ver. 12.34"),
                              QStringLiteral("Vantorel Vantorel"), QString(60, QLatin1Char('W'))}) {
    SCOPED_TRACE(text.toStdString());
    AddEmbossedText(&parent, text, first, 24, 24, 213);
    const QFont font = Label(parent, ("Label" + std::to_string(first)).c_str())->font();
    for (int i = 1; i < 3; ++i)
      EXPECT_EQ(Label(parent, ("Label" + std::to_string(first + i)).c_str())->font(), font);
    first += 3;
    const auto width = [&](int size) {
      QFont sized = font;
      sized.setPixelSize(size);
      return QFontMetrics(sized).horizontalAdvance(text);
    };
    int largest = 24;
    for (int size = 47; size > 24; --size)
      if (width(size) <= 213 - 24) {
        largest = size;
        break;
      }
    if (largest == 47 || largest == 24)
      EXPECT_EQ(font.pixelSize(), largest);
    else
      EXPECT_TRUE(font.pixelSize() == largest || font.pixelSize() == largest - 1) << font.pixelSize();
    EXPECT_TRUE(font.pixelSize() == 24 || width(font.pixelSize()) <= 213 - 24);
  }
}

TEST(AboutDialog, WithoutVersionInformationAnErrorIsShownOnTheWindow) {
  QWidget owner;
  TScriptedMessageService boxes;
  boxes.Then(mrOk);
  TFormAbout::ShowAbout(&owner, TVersionInfo{});
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.owner, WindowRefOf(&owner));
  EXPECT_EQ(boxes.asked[0].request.kind, mkError);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(AboutDialog, ShowsModallyAndOkCloses) {
  QWidget owner;
  bool shown = false;
  test::WhenModal([&](QWidget* w) {
    shown = w->objectName() == "FormAbout";
    w->findChild<QPushButton*>("ButtonOk")->click();
  });
  TFormAbout::ShowAbout(&owner);
  EXPECT_TRUE(shown);
}

TEST(HomePage, OpensOnlyWebAddresses) {
  test::OptionScope options;
  std::vector<std::string> opened;
  const TUrlOpener before = SetUrlOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_EQ(HomePageAddress(), VT_HOME_PAGE);
  EXPECT_TRUE(OpenHomePage());
  const struct {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://example.org/vantorel/", true},
      {"http://example.org/", true},
      {"file:///usr/bin/xterm", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ConfigFile->WriteString("HomePage", c.address);
    opened.clear();
    EXPECT_EQ(OpenHomePage(), c.opens);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }
  SetUrlOpener(before);
}

// Home Page on a desktop without a web browser (the opener starts nothing)
// says so and gives the address; with a browser nothing is said.
TEST(HomePage, WithoutABrowserSaysSoAndGivesTheAddress) {
  test::OptionScope options;
  TScriptedMessageService messages;
  bool browser = false;
  const TUrlOpener before = SetUrlOpener([&](const std::string&) { return browser; });
  QWidget owner;
  OpenHomePageOrSay(&owner);
  ASSERT_EQ(messages.asked.size(), 1u);
  const TMessageRequest& said = messages.asked[0].request;
  EXPECT_EQ(said.msg, std::string("No web browser could be started to open the home page.^^Its address is ") +
                          VT_HOME_PAGE);
  EXPECT_EQ(said.owner, WindowRefOf(&owner));
  browser = true;
  OpenHomePageOrSay(&owner);
  EXPECT_EQ(messages.asked.size(), 1u);
  SetUrlOpener(before);
}

}  // namespace
}  // namespace vt
