// The lost-object window: its menu's enabling, New Extension on the records,
// its place and sort order in the configuration store, and the coordinator's
// refusal of an "as is" rescue of lost files.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include "fakeTrack.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "shell/VolTrack.h"
#include "shell/NewExt.h"
#include "shell/dListLst.h"
#include "tests/shell/shellRig.h"

namespace vt {
namespace {

// One case of ReplaceExtension: the input name, the extension to put on it, and the name expected
// back.
struct ExtensionCase {
  std::string name, extension, expected;
};

class ReplaceExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReplaceExtensionTest, Replaces) {
  EXPECT_EQ(ReplaceExtension(GetParam().name, GetParam().extension), GetParam().expected);
}

// The cases pin down several rules. The part after the last dot is replaced ("a.b.c" becomes
// "a.b.jpg"). A name with no dot gets one added. A name whose only dot is the first character
// comes back unchanged, and so does an empty name. A trailing dot is reused, so "trailing."
// becomes "trailing.txt" with no doubled dot.
INSTANTIATE_TEST_SUITE_P(Names, ReplaceExtensionTest,
                         ::testing::Values(ExtensionCase{"File0001", "jpg", "File0001.jpg"},
                                           ExtensionCase{"a.b.c", "jpg", "a.b.jpg"},
                                           ExtensionCase{".hidden", "jpg", ".hidden"},
                                           ExtensionCase{"", "jpg", ""},
                                           ExtensionCase{"trailing.", "txt", "trailing.txt"}));

// Appends one record to the folder list or the file list. Every field is cleared first, so fields
// not set here start from ClearRecord's values and not from whatever the appended slot held.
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
  // Builds the window over the fake track, with one folder and two files in its list. With
  // withItems false the list is empty. The caller owns the returned window.
  TListLostFilesForm* Open(bool withItems = true) {
    auto* w = new TListLostFilesForm(&track);
    // The unique_ptrs in the tests delete the window. With delete-on-close off, a close during a
    // test cannot delete it a second time.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto c = std::make_unique<TFileCollection>();
    if (withItems) {
      Add(*c, true, "LostDir", 0);
      Add(*c, false, "File0001", 10);
      Add(*c, false, "photo.old.png", 20);
    }
    // The collection is moved in, so the viewer owns it. Refill then rebuilds the model rows from
    // it; without Refill the row loop in Select would find no rows.
    w->LostViewer()->SetCollection(std::move(c));
    w->LostViewer()->Refill();
    return w;
  }
  // Clears the selection, then selects every whole row whose first-column text equals one of the
  // names. A name with no such row is passed over without error.
  void Select(TListLostFilesForm* w, std::initializer_list<std::string> names) {
    TViewer* v = w->LostViewer();
    v->DeselectAll();
    for (int r = 0; r < v->Model()->rowCount(); ++r)
      for (const std::string& n : names)
        if (v->RowAt(r).texts[0].toStdString() == n)
          v->DetailsView()->selectionModel()->select(v->Model()->index(r, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // File1Click runs first so the actions' enabled state reflects the current list and selection.
  // Names come back in this fixed order, which the expected vectors in the tests follow.
  std::vector<std::string> Enabled(TListLostFilesForm* w) {
    w->File1Click();
    std::vector<std::string> on;
    for (const char* name : {"NewWindow1", "Identify1", "Rename1", "NewExtension1", "SendTo1", "Rescue1",
                             "SaveListToFile1"})
      if (w->Action(name)->isEnabled()) on.push_back(name);
    return on;
  }

  test::OptionScope options;
  test::TFakeTrack track;
};

// The empty list enables nothing. A filled list with no selection enables only saving the list. A
// selected folder adds New Window and Rename. A selected file enables everything except New
// Window.
TEST_F(LostWindowTest, FileMenuFollowsTheListAndTheSelection) {
  std::unique_ptr<TListLostFilesForm> empty(Open(false));
  EXPECT_TRUE(Enabled(empty.get()).empty());
  std::unique_ptr<TListLostFilesForm> w(Open());
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"SaveListToFile1"}));
  Select(w.get(), {"LostDir"});
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"NewWindow1", "Rename1", "SaveListToFile1"}));
  Select(w.get(), {"File0001"});
  EXPECT_EQ(Enabled(w.get()), (std::vector<std::string>{"Identify1", "Rename1", "NewExtension1", "SendTo1",
                                                        "Rescue1", "SaveListToFile1"}));
}

TEST_F(LostWindowTest, NewExtensionChangesTheSelectedFileRecordsOnly) {
  std::unique_ptr<TListLostFilesForm> w(Open());
  int asked = 0;
  std::string answer = "jpg";
  TListLostFilesForm::NewExtensionDialog() = [&](QWidget* owner) {
    ++asked;
    EXPECT_EQ(owner, w.get());
    return answer;
  };
  Select(w.get(), {"LostDir", "File0001", "photo.old.png"});
  w->NewExtension1Click();
  TFileCollection* c = w->LostViewer()->Collection();
  // Only the two selected files are renamed, each on its last extension. The folder, read back
  // through index -1, keeps its name even though it was selected too. The row count stays at
  // three.
  EXPECT_EQ(c->GetName(0), "File0001.jpg");
  EXPECT_EQ(c->GetName(1), "photo.old.jpg");
  EXPECT_EQ(c->GetName(-1), "LostDir");
  EXPECT_EQ(w->LostViewer()->Model()->rowCount(), 3);
  // No extension chosen, or nothing selected: nothing changes.
  answer.clear();
  // With an empty answer the renamed file keeps its name. After DeselectAll the dialog is not
  // asked at all, so the count reaches two: the first run and the empty answer.
  Select(w.get(), {"File0001.jpg"});
  w->NewExtension1Click();
  EXPECT_EQ(c->GetName(0), "File0001.jpg");
  w->LostViewer()->DeselectAll();
  w->NewExtension1Click();
  EXPECT_EQ(asked, 2);
  // The hook captures locals of this test by reference. Clearing it keeps later tests from calling
  // the lambda after those locals are gone.
  TListLostFilesForm::NewExtensionDialog() = nullptr;
}

// Through the dialog itself: the extension typed is normalised.
TEST_F(LostWindowTest, NewExtensionAsksTheNewExtensionDialog) {
  std::unique_ptr<TListLostFilesForm> w(Open());
  QTimer timer;
  timer.setInterval(10);
  int shown = 0;
  // NewExtension1Click blocks inside the modal dialog's event loop. This timer, polling every 10
  // ms, is what finds the dialog and answers it. The text "*.pdf" must come out as the extension
  // "pdf".
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TNewExtension*>(QApplication::activeModalWidget());
    // Ticks before the dialog appears, or after it has closed, do nothing, so shown counts exactly
    // one showing.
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
  EXPECT_EQ(w->LostViewer()->Collection()->GetName(0), "File0001.pdf");
}

TEST_F(LostWindowTest, PlaceAndSortOrderComeFromSixStoredValues) {
  {
    // A record of only five values: sort mode 0 with reverse on, while the window keeps a 658x432
    // size instead of taking 300x200 from the record.
    const int32_t five[5] = {10, 20, 300, 200, 2};
    ConfigFile->WriteIntegers("LostFilesExplorer", five, 5);
    std::unique_ptr<TListLostFilesForm> w(Open());
    EXPECT_EQ(w->GetSortMode(), 0);
    EXPECT_TRUE(w->GetSortReverse());
    EXPECT_EQ(w->size(), QSize(658, 432));
    EXPECT_EQ(w->windowTitle(), "Lost objects detected on disc ");
    w->SetSortMode(2);
    w->move(40, 50);
  }
  // Closing the window at the end of the block wrote six values. The position's x is at index 0
  // and the sort mode set above is at index 4. Index 5 reads back as 1.
  int32_t v[6] = {};
  ASSERT_EQ(ConfigFile->ReadIntegers("LostFilesExplorer", v, 6), 6);
  EXPECT_EQ(v[0], 40);
  EXPECT_EQ(v[4], 2);
  EXPECT_EQ(v[5], 1);
  // With six values, all of them are used: position (30,40), size 500x300, sort mode 3 (whose menu
  // item SBDate is checked) and reverse off.
  const int32_t six[6] = {30, 40, 500, 300, 3, 0};
  ConfigFile->WriteIntegers("LostFilesExplorer", six, 6);
  std::unique_ptr<TListLostFilesForm> w(Open());
  EXPECT_EQ(w->GetSortMode(), 3);
  EXPECT_FALSE(w->GetSortReverse());
  EXPECT_TRUE(w->Action("SBDate")->isChecked());
  EXPECT_EQ(w->size(), QSize(500, 300));
  EXPECT_EQ(w->pos(), QPoint(30, 40));
}

// Uses the real track coordinator rather than the fake. The window lists nothing, so the only
// observable effect is the message service.
TEST(LostWindowRescue, AsIsModeIsRefusedForLostFiles) {
  test::OptionScope options;
  TScriptedMessageService messages;
  TVTrack track;
  TListLostFilesForm w(&track);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  // The option value 1 draws exactly one error message, and the command stops there.
  SetOptionValue(TOption::RescueOverreadCfgComboList, 1);
  w.Rescue1Click();
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "  \"As is\" mode is not available for rescue of lost UDF files.");
  EXPECT_EQ(messages.asked[0].request.kind, mkError);
  // With zeroes filled in, the command goes on (here to nothing: nothing is listed).
  SetOptionValue(TOption::RescueOverreadCfgComboList, 2);
  // The message count stays at one, so value 2 raises no message.
  w.Rescue1Click();
  EXPECT_EQ(messages.asked.size(), 1u);
}

}  // namespace
}  // namespace vt
