// The help window and its manual: the table of help contexts, the topic of a
// context, links, Back and Forward, the contents page and the search, the
// window staying usable while a modal dialog waits, and the field popup.
#include "foundation/ui/kHelpWin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/foundation/ui/modalHelper.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// A small manual: the contents page, two topics that link to each other, a
// table that also names a topic that is missing.
class HelpManualFixture : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteTextFile(dir / "index.md", "# Contents\n\n- [First topic](first.md)\n- [Second](second.md)\n");
    test::WriteTextFile(dir / "first.md",
                        "# First topic\n\nAbout the cdrom group. Go to the [second topic](second.md).\n");
    test::WriteTextFile(dir / "second.md",
                        "# Second topic\n\nÜbergröße of a disc and the group of drives.\n\n"
                        "| a | b |\n|---|---|\n| 1 | 2 |\n");
    test::WriteTextFile(dir / "help-contexts.txt",
                        "# context topic\n10 first.md\n\n20\tsecond.md\n30 missing.md\n1381 second.md\n");
    SetHelpFile(dir.path().string());
  }
  void TearDown() override {
    FreeHelpWindow();
    SetHelpFile("");
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  test::TempDir dir;
};

TEST(HelpContextTable, ReadsContextsAndReportsEveryLineItCannotUse) {
  std::vector<std::string> errors;
  const auto table = THelpManual::ParseContextTable(
      "# comment\n"
      "33 root-view.md\n"
      "  1600\tno-drive.md  \n"
      "\n"
      "abc x.md\n"          // 5: not a number
      "0 zero.md\n"         // 6: no help
      "-4 negative.md\n"    // 7
      "1000000 big.md\n"    // 8: too large
      "40 notes.txt\n"      // 9: not a topic
      "41 ../outside.md\n"  // 10: outside the manual
      "33 again.md\n"       // 11: the context twice
      "42 a.md b.md\n",     // 12: three fields
      &errors);
  EXPECT_EQ(table, (std::map<int, std::string>{{33, "root-view.md"}, {1600, "no-drive.md"}}));
  std::vector<std::string> lines;
  for (const std::string& e : errors) lines.push_back(e.substr(0, e.find(':')));
  EXPECT_EQ(lines, (std::vector<std::string>{"line 5", "line 6", "line 7", "line 8", "line 9", "line 10", "line 11",
                                             "line 12"}));
}

TEST_F(HelpManualFixture, FindsTheTopicOfAContextAndItsTitle) {
  const THelpManual manual(dir.path().string());
  ASSERT_TRUE(manual.IsInstalled());
  EXPECT_EQ(manual.TopicPath(0), Path("index.md"));
  EXPECT_EQ(manual.TopicPath(10), Path("first.md"));
  EXPECT_EQ(manual.TopicPath(20), Path("second.md"));
  EXPECT_EQ(manual.TopicPath(30), "");  // named, but missing
  EXPECT_EQ(manual.TopicPath(99), "");  // not in the table
  EXPECT_EQ(THelpManual::TitleOf(Path("second.md")), "Second topic");
  // No folder is no manual, also where the working folder holds one.
  const fs::path workingFolder = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_FALSE(THelpManual("").IsInstalled());
  fs::current_path(workingFolder);

  // A folder without the table or the contents page holds no manual.
  fs::remove(dir / "index.md");
  EXPECT_FALSE(THelpManual(dir.path().string()).IsInstalled());
  EXPECT_FALSE(THelpManual("").IsInstalled());
}

TEST_F(HelpManualFixture, SearchFindsTopicsHoldingEveryWordTitlesFirst) {
  const THelpManual manual(dir.path().string());
  const auto titles = [&](const std::string& words) {
    std::vector<std::string> out;
    for (const auto& hit : manual.Search(words)) out.push_back(hit.title);
    return out;
  };
  // "group" is in both, which come by name; "second" is in the second's
  // title and in the first's text: the title counts first.
  EXPECT_EQ(titles("GROUP"), (std::vector<std::string>{"First topic", "Second topic"}));
  EXPECT_EQ(titles("second group"), (std::vector<std::string>{"Second topic", "First topic"}));
  EXPECT_EQ(titles("cdrom group"), std::vector<std::string>{"First topic"});
  EXPECT_EQ(titles("übergröße"), std::vector<std::string>{"Second topic"});  // without regard to case
  EXPECT_TRUE(titles("first.md").empty());  // a link's target is no word of the text
  EXPECT_TRUE(titles("   ").empty());
  EXPECT_TRUE(titles("nowhere").empty());
}

// The point of a link in the shown topic, to click it as a user does.
QPoint LinkPoint(QTextBrowser* browser, const QString& href) {
  for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.charFormat().anchorHref() != href) continue;
      QTextCursor c(browser->document());
      c.setPosition(f.position() + 1);
      return browser->cursorRect(c).center();
    }
  }
  return {-1, -1};
}

TEST_F(HelpManualFixture, TheWindowShowsAContextsTopicFollowsLinksAndGoesBack) {
  ASSERT_TRUE(ShowHelpTopic(10));
  THelpWindow* window = HelpWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "First topic - Vantorel Help");
  EXPECT_FALSE(window->BackButton->isEnabled());

  const QPoint link = LinkPoint(window->Browser, "second.md");
  ASSERT_GE(link.x(), 0);
  QTest::mouseClick(window->Browser->viewport(), Qt::LeftButton, {}, link);
  EXPECT_EQ(window->TopicTitle(), "Second topic");
  // Its table was given room in the cells.
  QTextTable* table = nullptr;
  for (QTextFrame* f : window->Browser->document()->rootFrame()->childFrames())
    if ((table = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(table, nullptr);
  EXPECT_GT(table->format().cellPadding(), 0);

  ASSERT_TRUE(window->BackButton->isEnabled());
  QTest::mouseClick(window->BackButton, Qt::LeftButton);
  EXPECT_EQ(window->TopicTitle(), "First topic");
  QTest::mouseClick(window->ForwardButton, Qt::LeftButton);
  EXPECT_EQ(window->TopicTitle(), "Second topic");
  QTest::mouseClick(window->ContentsButton, Qt::LeftButton);
  EXPECT_EQ(window->TopicTitle(), "Contents");

  // Another context reuses the one window.
  ASSERT_TRUE(ShowHelpTopic(20));
  EXPECT_EQ(HelpWindow(), window);
  EXPECT_EQ(window->TopicTitle(), "Second topic");
  // Help > Contents is context 0.
  ASSERT_TRUE(ShowHelpTopic(0));
  EXPECT_EQ(window->TopicTitle(), "Contents");
}

TEST_F(HelpManualFixture, SearchListsTheTopicsAndItsLinksLeadToThem) {
  ASSERT_TRUE(ShowHelpTopic(0));
  THelpWindow* window = HelpWindow();
  QTest::keyClicks(window->SearchEdit, "cdrom");
  QTest::keyClick(window->SearchEdit, Qt::Key_Return);
  EXPECT_EQ(window->TopicTitle(), "Search: cdrom");
  const QString target = QUrl::fromLocalFile(QString::fromStdString(Path("first.md"))).toString();
  const QPoint hit = LinkPoint(window->Browser, target);
  ASSERT_GE(hit.x(), 0) << window->Browser->toHtml().toStdString();
  QTest::mouseClick(window->Browser->viewport(), Qt::LeftButton, {}, hit);
  EXPECT_EQ(window->TopicTitle(), "First topic");
  QTest::mouseClick(window->BackButton, Qt::LeftButton);
  EXPECT_EQ(window->TopicTitle(), "Search: cdrom");

  window->ShowSearch("nowhere");
  EXPECT_TRUE(window->Browser->toPlainText().contains("No topic holds all of these words."));

  // Escape closes the window, also with the focus in the search field.
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window->SearchEdit, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(HelpManualFixture, WithoutATopicOrAManualNothingIsShown) {
  EXPECT_FALSE(ShowHelpTopic(30));  // its file is missing
  EXPECT_FALSE(ShowHelpTopic(99));
  SetHelpFile((dir / "nothing-here").string());
  EXPECT_FALSE(ShowHelpTopic(10));
  EXPECT_EQ(HelpWindow(), nullptr);
  SetHelpFile("");
  EXPECT_FALSE(ShowHelpTopic(0));
}

// Help asked for from a modal dialog (a message box's Help button) opens a
// window that takes clicks while the dialog still waits, and the dialog goes
// on afterwards.
TEST_F(HelpManualFixture, TheWindowWorksWhileAModalDialogWaits) {
  QDialog dialog;
  bool clicked = false;
  test::WhenModal([&](QWidget* modal) {
    ASSERT_TRUE(ShowHelpTopic(10));
    THelpWindow* window = HelpWindow();
    EXPECT_EQ(window->windowHandle()->transientParent(), modal->windowHandle());
    // Through the window system, as a user's click comes, so that a window
    // the dialog blocks would not get it.
    const QPoint at = window->ContentsButton->mapTo(window, window->ContentsButton->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    clicked = window->TopicTitle() == "Contents";
    static_cast<QDialog*>(modal)->done(7);
  });
  EXPECT_EQ(dialog.exec(), 7);
  EXPECT_TRUE(clicked) << "the help window was blocked by the dialog";
  // Without a dialog it stands on its own again.
  ASSERT_TRUE(ShowHelpTopic(20));
  EXPECT_EQ(HelpWindow()->windowHandle()->transientParent(), nullptr);
}

// A field on a page that shows.
QLineEdit* ShownField(QWidget& page) {
  page.resize(300, 200);
  auto* field = new QLineEdit(&page);
  field->setGeometry(20, 30, 120, 24);
  page.show();
  return field;
}

TEST_F(HelpManualFixture, AFieldsTopicShowsInAPopupBesideTheField) {
  QWidget page;
  QLineEdit* field = ShownField(page);
  ASSERT_TRUE(ShowHelpPopup(1381, field));
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  // At the centre of the field, as the pointer would be.
  const QPoint centre = field->mapToGlobal(field->rect().center());
  EXPECT_LE(std::abs(popup->geometry().top() - centre.y()), 40);
  EXPECT_TRUE(popup->geometry().left() <= centre.x() && centre.x() <= popup->geometry().right());
  popup->close();
  EXPECT_EQ(HelpWindow(), nullptr);  // no window for a popup
  EXPECT_FALSE(ShowHelpPopup(99, field));
  EXPECT_FALSE(ShowHelpPopup(1381, nullptr));
}

// A link in a field's popup opens its topic in the help window, clicked as
// a user clicks it: where the popup shows the pointing hand.
TEST_F(HelpManualFixture, ALinkInAFieldsPopupOpensItsTopicInTheHelpWindow) {
  QWidget page;
  QLineEdit* field = ShownField(page);
  ASSERT_TRUE(ShowHelpPopup(10, field));  // first.md, which links to second.md
  QPointer<QWidget> popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  QPoint link(-1, -1);
  for (int y = 0; y < popup->height() && link.y() < 0; y += 2)
    for (int x = 0; x < popup->width() && link.x() < 0; x += 2) {
      QMouseEvent move(QEvent::MouseMove, QPointF(x, y), popup->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(popup, &move);
      if (popup->cursor().shape() == Qt::PointingHandCursor) link = QPoint(x, y);
    }
  ASSERT_GE(link.x(), 0) << "the popup shows no link";
  QTest::mousePress(popup, Qt::LeftButton, {}, link);
  QTest::mouseRelease(popup, Qt::LeftButton, {}, link);
  ASSERT_NE(HelpWindow(), nullptr);
  EXPECT_TRUE(HelpWindow()->isVisible());
  EXPECT_EQ(HelpWindow()->TopicTitle(), "Second topic");
  EXPECT_TRUE(!popup || !popup->isVisible());
}

// The manual of this build, beside the program: its table names a topic for
// the box a user without a drive meets first.
TEST(BuiltManual, LiesBesideTheProgramWithTheNoDriveTopic) {
  const THelpManual manual((test::BuildDir() / "manual").string());
  ASSERT_TRUE(manual.IsInstalled());
  EXPECT_EQ(THelpManual::TitleOf(manual.TopicPath(1600)), "No CD or DVD drive was found");
  EXPECT_EQ(THelpManual::TitleOf(manual.TopicPath(0)), "Contents");
}

}  // namespace
}  // namespace vt
