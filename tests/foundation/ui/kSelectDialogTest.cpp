/*
 * Exercises TSelectDialog, the chooser for a file or folder. Each test starts from a temporary
 * tree with folders a (holding inner), b and .hid, a file f.txt, and a drives list holding only
 * "/". Some tests call the dialog's steps directly, such as NavigateTo, ItemActivated, ComboTyped,
 * SelectClicked and NewFolder. Others open it through SelectFolder inside a test::WhenModal
 * callback. Both kinds read back the listed names, current folder, path box text and dialog
 * result. The options flags decide whether folders or files are chosen, whether hidden items and
 * files are listed, and what must already exist. TScriptedMessageService records each message and
 * help request, and its Then queues the answers that later questions get.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QApplication>
#include <QToolButton>
#include <filesystem>

#include "foundation/kMsgService.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kExplBar.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kPathBox.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

class SelectDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "a" / "inner");
    fs::create_directories(tmp / "b");
    fs::create_directories(tmp / ".hid");
    test::WriteTextFile(tmp / "f.txt", "x");
    // The trailing slash matches how CurrentFolder reports a folder, so the two compare equal.
    root = tmp.path().string() + "/";
    dialog.PathBox->SetDrivesList(std::make_unique<TStdDrivesList>(std::vector<std::string>{"/"}));
  }
  // Members are built in declaration order and destroyed in reverse, so the dialog goes before the
  // temporary tree is removed.
  test::TempDir tmp;
  std::string root;
  TSelectDialog dialog;
};

TEST_F(SelectDialogTest, ListsByOptionsAndNavigates) {
  struct Case {
    TSelectOptions options;
    QStringList names;
  };
  // Folder choice alone lists only visible folders; ShowAllItems adds the file; ShowHidden adds
  // .hid, which sorts first; options 0, a file choice, lists folders and files.
  for (const Case& c : {Case{os::WantFolder, {"a", "b"}},
                        Case{os::WantFolder | os::ShowAllItems, {"a", "b", "f.txt"}},
                        Case{os::WantFolder | os::ShowHidden, {".hid", "a", "b"}},
                        Case{0, {"a", "b", "f.txt"}}}) {
    dialog.options = c.options;
    // Going to the roots first makes each case load the folder afresh under its own options.
    dialog.NavigateTo("");
    dialog.NavigateTo(root);
    EXPECT_EQ(dialog.ListedNames(), c.names) << c.options;
  }
  EXPECT_EQ(dialog.CurrentFolder(), root);
  EXPECT_EQ(dialog.PathBox->GetPath(), root);

  // A file path opens its folder with the file selected and keeps the typed text.
  dialog.NavigateTo("");
  // Navigating to a file opens its folder and selects the file's row.
  dialog.NavigateTo(root + "f.txt");
  EXPECT_EQ(dialog.ActiveView()->currentIndex().row(), dialog.RowOf("f.txt"));
  EXPECT_EQ(dialog.MRUcombo->currentText().toStdString(), root + "f.txt");

  dialog.options = os::WantFolder;
  // Activating a folder row enters it, and both the current folder and the path box gain the
  // trailing slash.
  dialog.ItemActivated(dialog.Model()->index(dialog.RowOf("a"), 0));
  EXPECT_EQ(dialog.CurrentFolder(), root + "a/");
  EXPECT_EQ(dialog.MRUcombo->currentText().toStdString(), root + "a/");
  dialog.LevelUp();
  EXPECT_EQ(dialog.CurrentFolder(), root);

  // The roots: no folder is made there.
  dialog.NavigateTo("");
  EXPECT_EQ(dialog.CurrentFolder(), "");
  EXPECT_EQ(dialog.ListedNames(), QStringList{"File System"});
  EXPECT_FALSE(dialog.EBar->Button(1)->isEnabled());
  dialog.NewFolder();
  EXPECT_FALSE(fs::exists("--------"));
}

TEST_F(SelectDialogTest, DoubleClickOpensOneLevelOnly) {
  dialog.options = os::WantFolder;
  dialog.NavigateTo(root);
  dialog.show();
  QApplication::processEvents();
  QAbstractItemView* view = dialog.ActiveView();
  // The centre of the row for "a", where every mouse event lands.
  const QPoint at = view->visualRect(dialog.Model()->index(dialog.RowOf("a"), 0)).center();
  auto send = [&](QEvent::Type type) {
    // The release carries no held buttons; the press and double click carry the left button.
    QMouseEvent e(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
  };
  // Press, release, double click, release: the order a real double click arrives in.
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  send(QEvent::MouseButtonDblClick);
  send(QEvent::MouseButtonRelease);
  // "inner" now lies where "a" was; the double click must not open it too.
  EXPECT_EQ(dialog.CurrentFolder(), root + "a/");
}

TEST_F(SelectDialogTest, FollowsTyping) {
  dialog.options = os::WantFolder;
  dialog.NavigateTo(root);
  dialog.MRUcombo->lineEdit()->setText(QString::fromStdString(root + "a"));
  // The text is set first and the handler is then called with it, as an edit in the box would do.
  dialog.ComboTyped(QString::fromStdString(root + "a"));
  EXPECT_EQ(dialog.CurrentFolder(), root + "a/");
  EXPECT_EQ(dialog.ListedNames(), QStringList{"inner"});
  EXPECT_EQ(dialog.MRUcombo->currentText().toStdString(), root + "a");  // as typed

  const std::string partial = root + "a/inn";
  // A partial name whose folder is already shown leaves the listing where it is.
  dialog.ComboTyped(QString::fromStdString(partial));  // its folder is the shown one
  EXPECT_EQ(dialog.CurrentFolder(), root + "a/");
}

TEST_F(SelectDialogTest, CreatesNestedMissingFoldersAfterAsking) {
  dialog.options = os::WantFolder;
  dialog.NavigateTo(root);
  TScriptedMessageService script;
  // The first question gets No and the second Yes.
  script.Then(mrNo).Then(mrYes);
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "New/Deep/Deeper"));
  dialog.SelectClicked();  // No: stays, nothing made
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_FALSE(fs::exists(tmp / "New"));
  // Yes creates all three missing levels at once.
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_TRUE(fs::is_directory(tmp / "New" / "Deep" / "Deeper"));
  ASSERT_EQ(script.asked.size(), 2u);
  // The whole path, not the missing part alone behind a slash.
  EXPECT_EQ(script.asked[1].request.msg,
            "~~Folder Selection~~The directory ~~" + root + "New/Deep/Deeper~~does not exists. Create it ?");
  EXPECT_EQ(script.asked[1].request.flags, 0x825u);  // Yes, No, Cancel and Help
  EXPECT_EQ(script.asked[1].request.kind, mkConfirm);

  // The result is reset by hand, since it stays mrOk from the previous Select.
  dialog.setResult(0);
  // A name containing '?' is refused with a message and no folder is made.
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "Bad?Name"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_NE(script.asked.back().request.msg.find("illegal name"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "Bad?Name"));

  // Answering Cancel to the create question sets the dialog's result to mrCancel and makes
  // nothing.
  script.Then(mrCancel);
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "Other"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrCancel);
  EXPECT_FALSE(fs::exists(tmp / "Other"));
}

// "~/..." is a folder of the home, as a shell takes it: the list follows it
// as it is typed, and Select takes the full path, making what is missing
// after asking; "~name" of no user is no full path.
TEST_F(SelectDialogTest, TildeIsTheHome) {
  // HOME points at the temporary tree for this test only.
  test::EnvScope home("HOME", tmp.path().c_str());
  TScriptedMessageService script;
  dialog.options = os::WantFolder;
  dialog.NavigateTo(root + "b/");
  dialog.MRUcombo->lineEdit()->setText("~/a");
  dialog.ComboTyped("~/a");
  EXPECT_EQ(dialog.CurrentFolder(), root + "a/");
  EXPECT_EQ(dialog.ListedNames(), QStringList{"inner"});
  EXPECT_EQ(dialog.MRUcombo->currentText(), "~/a") << "what was typed stays";

  dialog.MRUcombo->setEditText("~/a");
  // Select replaces the typed "~/a" with the full path, without a trailing slash.
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_EQ(dialog.MRUcombo->currentText().toStdString(), root + "a");

  dialog.setResult(0);
  script.Then(mrYes);
  dialog.MRUcombo->setEditText("~/Recovered");
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_TRUE(fs::is_directory(tmp / "Recovered"));
  EXPECT_EQ(dialog.MRUcombo->currentText().toStdString(), root + "Recovered");
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].request.msg,
            "~~Folder Selection~~The directory ~~" + root + "Recovered~~does not exists. Create it ?");

  dialog.setResult(0);
  // A "~name" path naming no user is reported as not a full path, and nothing is made in the
  // working folder.
  dialog.MRUcombo->setEditText("~no_such_user_of_vantorel/x");
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), 0);
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_NE(script.asked[1].request.msg.find("is not a full path"), std::string::npos);
  EXPECT_FALSE(fs::exists("~no_such_user_of_vantorel"));
}

TEST_F(SelectDialogTest, FileChoicesCheckExistence) {
  TScriptedMessageService script;
  // With MustExist a missing file is reported and the result stays 0.
  dialog.options = os::MustExist;
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "missing.txt"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), 0);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].request.msg, "~~File Selection~~File not found :~~" + root +
                                             "missing.txt~~Please check the file name and try again.");
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "f.txt"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrOk);

  dialog.setResult(0);
  dialog.options = 0;  // a file to create: its folder must exist
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "nope/new.iso"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_NE(script.asked.back().request.msg.find("in non-existent directory"), std::string::npos);
  dialog.MRUcombo->setEditText(QString::fromStdString(root + "new.iso"));
  dialog.SelectClicked();
  EXPECT_EQ(dialog.result(), mrOk);
}

TEST_F(SelectDialogTest, MakesAndRenamesNewFolders) {
  TScriptedMessageService script;
  dialog.options = os::WantFolder;
  dialog.NavigateTo(root);
  dialog.NewFolder();
  // A second new folder in the same place gets the "(2)" suffix rather than clashing with the
  // first.
  dialog.NewFolder();
  EXPECT_TRUE(fs::is_directory(tmp / "--------"));
  EXPECT_TRUE(fs::is_directory(tmp / "--------(2)"));
  const int row = dialog.RowOf("--------");
  ASSERT_GE(row, 0);
  QStandardItem* item = dialog.Model()->item(row, 0);

  // Editing the item's text renames the folder on disk, with no question asked.
  item->setText("Renamed");
  EXPECT_TRUE(fs::is_directory(tmp / "Renamed"));
  EXPECT_FALSE(fs::exists(tmp / "--------"));
  // The hidden name kept for the row follows the rename.
  EXPECT_EQ(dialog.HiddenName(row), "Renamed");
  EXPECT_TRUE(script.asked.empty());

  // Leaving the folder, taking an existing sibling's name, containing a slash and ".." are each
  // refused: the text reverts, the folder stays and one message is recorded, four in all.
  for (const char* refused : {"../escaped", "a", "x/y", ".."}) {
    item->setText(refused);
    EXPECT_EQ(item->text(), "Renamed") << refused;
    EXPECT_TRUE(fs::is_directory(tmp / "Renamed")) << refused;
  }
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escaped"));
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "inner"));  // not replaced
  ASSERT_EQ(script.asked.size(), 4u);
  EXPECT_EQ(script.asked[0].request.msg, "Unable to rename directory here.");
}

TEST_F(SelectDialogTest, SelectFolderOpensAtHistoryAndReturnsTheChoice) {
  // The history is given as lines separated by a newline; the dialog opens at the first one.
  std::string path = root + "a/\n" + root + "b/";
  int historyItems = 0;
  std::string opened;
  TScriptedMessageService messages;
  test::WhenModal([&](QWidget* w) {
    auto* d = static_cast<TSelectDialog*>(w);
    opened = d->CurrentFolder();
    historyItems = d->MRUcombo->count();
    // F1 in the path being typed shows the destination folder's help.
    QTest::keyClick(d->MRUcombo, Qt::Key_F1);
    d->ButtonSelect->click();
  });
  // The last argument is the help context that F1 in the path box shows.
  EXPECT_TRUE(SelectFolder(nullptr, "Destination",
                           std::make_unique<TStdDrivesList>(std::vector<std::string>{"/"}), path,
                           os::WantFolder, 1131));
  EXPECT_EQ(opened, root + "a/");
  EXPECT_EQ(historyItems, 2);
  EXPECT_EQ(path, root + "a/");
  EXPECT_EQ(messages.helpShown, std::vector<int>{1131});

  test::WhenModal([](QWidget* w) { static_cast<TSelectDialog*>(w)->ButtonCancel->click(); });
  // Cancelling returns false and empties the path.
  EXPECT_FALSE(SelectFolder(nullptr, "", nullptr, path, os::WantFolder, 0));
  EXPECT_EQ(path, "");
}


// One Enter in the path box selects what it shows, also when the history
// completed the typed text (the completion is then taken).
TEST_F(SelectDialogTest, OneEnterSelectsTheTypedOrCompletedFolder) {
  struct Case {
    std::string typed, chosen;
  };
  // "b" and "a" complete from the history to their entries with a trailing slash; "a/inner" is not
  // in the history and is taken as typed.
  for (const Case& c : {Case{root + "b/", root + "b/"}, Case{root + "b", root + "b/"}, Case{root + "a", root + "a/"},
                        Case{root + "a/inner", root + "a/inner"}}) {
    // A fresh history for each case, since SelectFolder writes its choice back into path.
    std::string path = root + "a/\n" + root + "b/";
    int enters = 0;
    test::WhenModal([&](QWidget* w) {
      auto* d = static_cast<TSelectDialog*>(w);
      QApplication::setActiveWindow(d);
      d->MRUcombo->setFocus();
      d->MRUcombo->lineEdit()->clear();
      QTest::keyClicks(d->MRUcombo, QString::fromStdString(c.typed));
      ++enters;
      QTest::keyClick(d->MRUcombo, Qt::Key_Return);
      // A second Enter would be needed; Cancel ends the dialog instead.
      if (d->isVisible()) d->ButtonCancel->click();
    });
    EXPECT_TRUE(SelectFolder(nullptr, "Destination", std::make_unique<TStdDrivesList>(std::vector<std::string>{"/"}),
                             path, os::WantFolder, 0))
        << c.typed;
    EXPECT_EQ(path, c.chosen);
    EXPECT_EQ(enters, 1);
  }
}

// The dialog opens with the keys in the path box, its text selected, so a
// path typed at once replaces the history's; Select waits for a path, and a
// path that is not a full one is said, never taken or made.
TEST_F(SelectDialogTest, OpensInThePathBoxAndTakesOnlyAFullPath) {
  std::string path = root + "a/";
  // Whether "b" already exists in the working folder is recorded, so the last check does not
  // depend on where the tests run.
  const bool relativeBefore = fs::exists("b");
  bool focused = false, enabledAtFirst = false, enabledWhenEmpty = true;
  TScriptedMessageService messages;
  test::WhenModal([&](QWidget* w) {
    auto* d = static_cast<TSelectDialog*>(w);
    QApplication::setActiveWindow(d);
    // The box must have focus and its text selected as soon as the dialog opens.
    focused = QApplication::focusWidget() == d->MRUcombo && d->MRUcombo->lineEdit()->hasSelectedText();
    enabledAtFirst = d->ButtonSelect->isEnabled();
    // Delete removes the selected text; with the box empty, Select is disabled.
    QTest::keyClick(d->MRUcombo, Qt::Key_Delete);
    enabledWhenEmpty = d->ButtonSelect->isEnabled();
    // Enter on the empty box neither asks nor chooses anything.
    QTest::keyClick(d->MRUcombo, Qt::Key_Return);
    QTest::keyClicks(d->MRUcombo, "b");
    // A bare "b" is not a full path, and this is the only message of the run.
    QTest::keyClick(d->MRUcombo, Qt::Key_Return);
    d->ButtonCancel->click();
  });
  EXPECT_FALSE(SelectFolder(nullptr, "", std::make_unique<TStdDrivesList>(std::vector<std::string>{"/"}), path,
                            os::WantFolder, 0));
  EXPECT_TRUE(focused);
  EXPECT_TRUE(enabledAtFirst);
  EXPECT_FALSE(enabledWhenEmpty);
  ASSERT_EQ(messages.asked.size(), 1u) << "Enter on the empty box said nothing and chose nothing";
  // One marker throughout: the box shows four lines under its caption, no "^^".
  const TMessageText shown = SplitMessageText(messages.asked[0].request.msg);
  EXPECT_EQ(shown.caption, "Folder Selection");
  // The caption is split off, and the text keeps the path and the root folder "/" that the dialog
  // names.
  EXPECT_EQ(shown.text, "The directory \nb\nis not a full path.\nPlease type the path from the root folder (/).");
  EXPECT_EQ(fs::exists("b"), relativeBefore) << "nothing made where the program runs";
}

}  // namespace
}  // namespace vt
