// The lost-object window: its menu's enabling, New Extension on the records,
// Save Table Of Contents, its place and sort order in the configuration store,
// and the coordinator's refusal of an "as is" rescue of lost files.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/dControl.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/lost/NewExt.h"
#include "shell/lost/UnDelete.h"
#include "shell/lost/dListLst.h"
#include "tests/shell/fakeTrack.h"
#include "tests/shell/lostObjects.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"

namespace vt {
namespace {

// One ReplaceExtension case: the name, the extension given without a dot, and the expected result.
struct ExtensionCase {
  std::string name, extension, expected;
};

class ReplaceExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReplaceExtensionTest, Replaces) {
  EXPECT_EQ(ReplaceExtension(GetParam().name, GetParam().extension), GetParam().expected);
}

// Only the text after the last dot is replaced; a name whose only dot is the first character, and
// an empty name, stay unchanged; a trailing dot gets the extension after it.
INSTANTIATE_TEST_SUITE_P(Names, ReplaceExtensionTest,
                         ::testing::Values(ExtensionCase{"File0001", "jpg", "File0001.jpg"},
                                           ExtensionCase{"a.b.c", "jpg", "a.b.jpg"},
                                           ExtensionCase{".hidden", "jpg", ".hidden"},
                                           ExtensionCase{"", "jpg", ""},
                                           ExtensionCase{"trailing.", "txt", "trailing.txt"}));

// Every record gets sector 100, parent 0x10000 and date 1000; only the kind, name and size differ.
void Add(TFileCollection& c, bool folder, const std::string& name, int64_t size) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Size = size;
  r->Flags = MakeExtentWord(100);
  r->ParentId = 0x10000;
  r->FolderId = kNoFolderId;
  r->Date = 1000;
}

class LostWindowTest : public ::testing::Test {
 protected:
  // WA_DeleteOnClose is turned off so the test's unique_ptr stays the only owner; the items are
  // folder LostDir (index -1) and files File0001 (0) and photo.old.png (1).
  TListLostFilesForm* Open(bool withItems = true) {
    auto* w = new TListLostFilesForm(&track);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto c = std::make_unique<TFileCollection>();
    if (withItems) {
      Add(*c, true, "LostDir", 0);
      Add(*c, false, "File0001", 10);
      Add(*c, false, "photo.old.png", 20);
    }
    w->LostViewer()->SetCollection(std::move(c));
    w->LostViewer()->Refill();
    return w;
  }
  void Select(TListLostFilesForm* w, std::initializer_list<std::string> names) {
    test::SelectRows(w->LostViewer(), names);
  }
  // The commands as they stand, without the File menu opening.
  std::vector<std::string> Enabled(TListLostFilesForm* w) {
    std::vector<std::string> on;
    for (const char* name : {"NewWindow1", "Identify1", "Rename1", "NewExtension1", "SendTo1", "Rescue1",
                             "SaveListToFile1"})
      if (w->Action(name)->isEnabled()) on.push_back(name);
    return on;
  }

  test::OptionScope options;
  test::TFakeTrack track;
};

TEST_F(LostWindowTest, CommandsAndTheirShortcutsFollowTheListAndTheSelection) {
  std::unique_ptr<TListLostFilesForm> empty(Open(false));
  EXPECT_TRUE(Enabled(empty.get()).empty());
  std::unique_ptr<TListLostFilesForm> w(Open());
  // With items but no selection only saving the list is enabled; an empty list enables nothing.
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"SaveListToFile1"}));
  Select(w.get(), {"LostDir"});
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"NewWindow1", "Rename1", "SaveListToFile1"}));
  Select(w.get(), {"File0001"});
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"Identify1", "Rename1", "NewExtension1", "SendTo1",
                                                        "Rescue1", "SaveListToFile1"}));

  // Ctrl+S right after a selection change: a folder alone is not sent, a file is.
  w->show();
  w->activateWindow();
  QApplication::setActiveWindow(w.get());
  // Shortcuts fire only in the active window, so the test waits until it is.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  Select(w.get(), {"LostDir"});
  QTest::keySequence(w.get(), QKeySequence(Qt::CTRL | Qt::Key_S));
  // Ctrl+S with a folder alone reaches nothing, so the log stays empty.
  EXPECT_TRUE(track.log.empty());
  Select(w.get(), {"File0001"});
  QTest::keySequence(w.get(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(track.log, (std::vector<std::string>{"SendViewerTo 0"}));
}

TEST_F(LostWindowTest, NewExtensionChangesTheSelectedFileRecordsOnly) {
  std::unique_ptr<TListLostFilesForm> w(Open());
  int asked = 0;
  std::string answer = "jpg";
  // Replaces the extension dialog with a lambda that counts calls, checks the owner window and
  // returns the answer.
  TListLostFilesForm::NewExtensionDialog() = [&](QWidget* owner) {
    ++asked;
    EXPECT_EQ(owner, w.get());
    return answer;
  };
  // The folder is selected as well, but only the file records change, each through
  // ReplaceExtension: photo.old.png becomes photo.old.jpg.
  Select(w.get(), {"LostDir", "File0001", "photo.old.png"});
  w->NewExtension1Click();
  TFileCollection* c = w->LostViewer()->Collection();
  EXPECT_EQ(c->GetName(0), "File0001.jpg");
  EXPECT_EQ(c->GetName(1), "photo.old.jpg");
  EXPECT_EQ(c->GetName(-1), "LostDir");
  EXPECT_EQ(w->LostViewer()->Model()->rowCount(), 3);
  // No extension chosen, or nothing selected: nothing changes.
  answer.clear();
  Select(w.get(), {"File0001.jpg"});
  w->NewExtension1Click();
  EXPECT_EQ(c->GetName(0), "File0001.jpg");
  w->LostViewer()->DeselectAll();
  w->NewExtension1Click();
  // Two questions: the first call and the one answered empty; with nothing selected the dialog is
  // not shown.
  EXPECT_EQ(asked, 2);
  // Clearing the hook leaves later tests with the real dialog.
  TListLostFilesForm::NewExtensionDialog() = nullptr;
}

// Through the dialog itself: the extension typed is normalised.
TEST_F(LostWindowTest, NewExtensionAsksTheNewExtensionDialog) {
  std::unique_ptr<TListLostFilesForm> w(Open());
  QTimer timer;
  timer.setInterval(10);
  int shown = 0;
  // Polls every 10 ms for the modal dialog, since NewExtension1Click blocks until it closes; it
  // types "*.pdf" and presses OK.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TNewExtension*>(QApplication::activeModalWidget());
    // Ticks before the dialog is visible do nothing.
    if (!dialog || !dialog->isVisible()) return;
    ++shown;
    EXPECT_EQ(dialog->parentWidget(), w.get());
    dialog->neList->setCurrentText("*.pdf");
    dialog->neOKButton->click();
  });
  timer.start();
  Select(w.get(), {"File0001"});
  w->NewExtension1Click();
  EXPECT_EQ(shown, 1);
  // "*.pdf" is stored as the bare extension pdf.
  EXPECT_EQ(w->LostViewer()->Collection()->GetName(0), "File0001.pdf");
}

TEST_F(LostWindowTest, PlaceAndSortOrderComeFromSixStoredValues) {
  {
    // Five values: x, y, width, height and sort mode, with no reverse flag.
    const int32_t five[5] = {10, 20, 300, 200, 2};
    ConfigFile->WriteIntegers("LostFilesExplorer", five, 5);
    std::unique_ptr<TListLostFilesForm> w(Open());
    // Five values are no record: by name, A to Z.
    EXPECT_EQ(w->GetSortMode(), 0);
    EXPECT_FALSE(w->GetSortReverse());
    EXPECT_FALSE(w->Action("SBReverse")->isChecked());
    EXPECT_EQ(w->size(), QSize(658, 432));
    // With no disc named, the caption keeps its trailing space.
    EXPECT_EQ(w->windowTitle(), "Lost objects detected on disc ");
    w->SetSortMode(2);
    // Leaving the block destroys the form, which writes six values: position, size, sort mode and
    // reverse.
    w->move(40, 50);
  }
  int32_t v[6] = {};
  ASSERT_EQ(ConfigFile->ReadIntegers("LostFilesExplorer", v, 6), 6);
  EXPECT_EQ(v[0], 40);
  EXPECT_EQ(v[4], 2);
  EXPECT_EQ(v[5], 0);
  // Six values are a record: position (30, 40), size 500 x 300, sort mode 3 (by date, so SBDate is
  // checked) and reverse on.
  const int32_t six[6] = {30, 40, 500, 300, 3, 1};
  ConfigFile->WriteIntegers("LostFilesExplorer", six, 6);
  std::unique_ptr<TListLostFilesForm> w(Open());
  EXPECT_EQ(w->GetSortMode(), 3);
  EXPECT_TRUE(w->GetSortReverse());
  EXPECT_TRUE(w->Action("SBReverse")->isChecked());
  EXPECT_TRUE(w->Action("SBDate")->isChecked());
  EXPECT_EQ(w->size(), QSize(500, 300));
  EXPECT_EQ(w->pos(), QPoint(30, 40));
}

// Save Table Of Contents: the list file written through the save dialog, read
// back by the list reader.
class SaveTableTest : public LostWindowTest {
 protected:
  // A destination history whose front is the last destination; each folder added goes to the
  // front.
  struct TDestinationTrack : test::TFakeTrack {
    std::vector<std::string> destinations{"/start/folder/"};
    std::string GetLastDestination() override { return destinations.front(); }
    void AddDestinationMru(const std::string& folder) override {
      destinations.insert(destinations.begin(), folder);
    }
  };
  // The arguments the save dialog was called with.
  struct TAsked {
    std::string name, extension, title, folder;
  };

  void SetUp() override {
    // The one drive entry, MYDISC, is what the dialog proposes as the file's name.
    track.entries.push_back({"MYDISC", 'D', efEntryDrive | efEntryData, 2});
    // Answers the save dialog with `answer` (empty: the user cancels).
    LostTableSaveChooser() = [this](QWidget* owner, const std::string& name, const std::string& extension,
                                    const std::string& title, const std::string& folder, std::string& result) {
      EXPECT_EQ(owner, window.get());
      asked.push_back({name, extension, title, folder});
      result = answer;
      // An empty answer stands for a cancelled dialog.
      return !answer.empty();
    };
  }
  // Puts the real save dialog back for later tests.
  void TearDown() override { LostTableSaveChooser() = ExecuteSaveDialog; }

  // Two folders and three files with every field of the list set.
  void OpenWithObjects() {
    // Flag words are a value shifted 8 bits left with flags below; sizes over 32 bits, a date over
    // 2^31 and a zero date check that every field survives the round trip.
    window.reset(new TListLostFilesForm(&track));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto c = std::make_unique<TFileCollection>();
    auto add = [&](bool folder, const std::string& name, uint32_t flags, int64_t size, TPackedDate date,
                   const std::string& description) {
      test::AddLostObject(*c, folder, name, flags, size, date, description)->ParentId = 0x10000;
    };
    add(true, "Dir0000", 400u << 8, 0, 100, "");
    add(true, "Dir0001", 401u << 8 | efHidden, 2048, 200, "Folder");
    add(false, "File0000.gif", 500u << 8, 300, 4000000000u, "GIF Picture");
    add(false, "File0001", 501u << 8 | efDeleted, 5000000000LL, 7, "");
    add(false, "File0002.txt", 502u << 8 | efHidden, 12, 0, "Text Document");
    window->LostViewer()->SetCollection(std::move(c));
    window->LostViewer()->Refill();
  }
  // The file's objects as the list reader reads them back.
  std::unique_ptr<TFileCollection> ReadBack(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    auto back = std::make_unique<TFileCollection>();
    // The parent id must match the one given to the written records.
    ReadLostObjectTable(0x10000, *back, in);
    return back;
  }
  static void ExpectSameRecord(TFileCollection& back, int32_t backIndex, TFileCollection& c, int32_t index) {
    const TDirRecordEx& a = *back.GetItem(backIndex);
    const TDirRecordEx& b = *c.GetItem(index);
    EXPECT_EQ(a.Name.Str(), b.Name.Str());
    EXPECT_EQ(uint32_t(a.Flags), uint32_t(b.Flags)) << b.Name.Str();
    EXPECT_EQ(int64_t(a.Size), int64_t(b.Size)) << b.Name.Str();
    EXPECT_EQ(uint32_t(a.Date), uint32_t(b.Date)) << b.Name.Str();
    EXPECT_EQ(a.Description.Str(), b.Description.Str());
  }
  // Each record takes six lines, the first holding its index; the trailing "\r" is left by getline
  // because the list ends lines with CRLF.
  static std::vector<std::string> FirstLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> indices;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
      if (n % 6 == 0) indices.push_back(line);
    return indices;
  }

  TDestinationTrack track;
  TScriptedMessageService messages;
  std::unique_ptr<TListLostFilesForm> window;
  std::vector<TAsked> asked;
  std::string answer;
  test::TempDir dir;
};

TEST_F(SaveTableTest, WritesEveryObjectAndReplacesAnExistingList) {
  OpenWithObjects();
  const std::filesystem::path file = dir / "found.LST";
  test::WriteTextFile(file, "an older list\r\n");
  answer = file.string();
  window->SaveListToFile1Click();

  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "MYDISC");
  EXPECT_EQ(asked[0].extension, "LST");
  EXPECT_EQ(asked[0].title, "Save Table Of Contents of the found objects in:");
  EXPECT_EQ(asked[0].folder, "/start/folder/");
  EXPECT_TRUE(messages.asked.empty());
  // With nothing selected: the folders from the last index up, then the files.
  EXPECT_EQ(FirstLines(file), (std::vector<std::string>{"-2\r", "-1\r", "0\r", "1\r", "2\r"}));
  TFileCollection* c = window->LostViewer()->Collection();
  const auto back = ReadBack(file);
  ASSERT_EQ(back->FolderCount(), 2);
  ASSERT_EQ(back->FileCount(), 3);
  // The reader numbers folders in reading order, so the list's -1 holds what the window called -2.
  ExpectSameRecord(*back, -1, *c, -2);
  ExpectSameRecord(*back, -2, *c, -1);
  for (int32_t i = 0; i < 3; ++i) ExpectSameRecord(*back, i, *c, i);
  // A successful save puts the chosen folder, with a trailing slash, at the front of the history.
  EXPECT_EQ(track.destinations.front(), dir.path().string() + "/");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1) << "no temporary file is left";
}

TEST_F(SaveTableTest, WritesTheSelectionInListOrder) {
  OpenWithObjects();
  window->SetSortMode(0);
  window->SetSortReverse(false);
  Select(window.get(), {"File0002.txt", "Dir0001", "File0000.gif"});
  const std::filesystem::path file = dir / "some.LST";
  answer = file.string();
  window->SaveListToFile1Click();
  std::vector<std::string> expected;
  TViewer* v = window->LostViewer();
  // The expected indices are the selected rows in display order, not in the order of selection.
  for (int r = 0; r < v->Model()->rowCount(); ++r)
    if (v->DetailsView()->selectionModel()->isRowSelected(r, {}))
      expected.push_back(std::to_string(v->RowAt(r).index) + "\r");
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(FirstLines(file), expected);
  const auto back = ReadBack(file);
  EXPECT_EQ(back->FolderCount(), 1);
  ASSERT_EQ(back->FileCount(), 2);
  EXPECT_EQ(back->GetName(-1), "Dir0001");
}

TEST_F(SaveTableTest, AnEmptyListOrACancelWritesNothing) {
  std::unique_ptr<TListLostFilesForm> empty(Open(false));
  // The fixture's window takes the empty form, so the dialog's owner check still compares against
  // window.
  window.reset(empty.release());
  answer = (dir / "x.LST").string();
  window->SaveListToFile1Click();
  EXPECT_TRUE(asked.empty()) << "nothing to save: no question";

  OpenWithObjects();
  answer.clear();
  window->SaveListToFile1Click();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A cancel neither writes a file nor adds to the history.
  EXPECT_EQ(track.destinations.size(), 1u);
}

// A list that cannot be written is reported, leaves no temporary file behind
// and does not enter the destination history.
TEST_F(SaveTableTest, AFailedSaveIsReportedAndLeavesNothingBehind) {
  OpenWithObjects();
  const std::filesystem::path taken = dir / "taken.LST";
  std::filesystem::create_directories(taken / "inside");
  // Two failures: a missing parent folder, and a target that is a folder holding a file; each must
  // give exactly one error.
  for (const std::filesystem::path& target : {dir / "missing" / "a.LST", taken}) {
    messages.asked.clear();
    answer = target.string();
    window->SaveListToFile1Click();
    ASSERT_EQ(messages.asked.size(), 1u) << target;
    EXPECT_EQ(messages.asked[0].request.kind, mkError);
    EXPECT_EQ(messages.asked[0].request.msg.rfind("Cannot create file \"" + target.string() + "\". ", 0), 0u)
        << messages.asked[0].request.msg;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"taken.LST"}) << target;
    // The folder standing where the list was to go is left intact.
    EXPECT_TRUE(std::filesystem::exists(taken / "inside"));
    EXPECT_EQ(track.destinations.size(), 1u);
  }
}

TEST(LostWindowRescue, AsIsModeIsRefusedForLostFiles) {
  test::OptionScope options;
  TScriptedMessageService messages;
  TVTrack track;
  TListLostFilesForm w(&track);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  // Option value 1 selects "as is"; with a real coordinator the refusal comes before anything is
  // read.
  SetOptionValue(TOption::RescueOverreadCfgComboList, 1);
  w.Rescue1Click();
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "  \"As is\" mode is not available for rescue of lost UDF files.");
  EXPECT_EQ(messages.asked[0].request.kind, mkError);
  // With zeroes filled in, the command goes on (here to nothing: nothing is listed).
  SetOptionValue(TOption::RescueOverreadCfgComboList, 2);
  w.Rescue1Click();
  // Value 2 fills in zeroes and raises no second message, as nothing is listed.
  EXPECT_EQ(messages.asked.size(), 1u);
}

}  // namespace
}  // namespace vt
