// The search window through the coordinator against emulated drives holding
// genisoimage discs: Find from an explorer window, masks and options over
// whole trees, refining, several volumes, unreadable folders, a vanished disc,
// Send To and opening found folders; the options come from the live form of
// the "Search Options" dialog.
#include <gtest/gtest.h>

#include <QTest>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

#include <ctime>
#include <filesystem>
#include <set>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kPropPag.h"
#include "platform/pDevices.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/search/Search.h"
#include "shell/search/dFindOpt.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;

std::multiset<std::string> Found(TSearchForm* form) {
  std::multiset<std::string> names;
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) names.insert(r.texts[0].toStdString());
  return names;
}

class SearchTest : public test::DiscShellTest {
 protected:
  void SetUp() override {
    ResetSessionOptions();
    DiscShellTest::SetUp();
    // As in the program: the options form lives for the run and the search reads it.
    findOptions = std::make_unique<TdFindOptForm>();
  }
  void TearDown() override {
    for (TSearchForm* w : std::vector<TSearchForm*>(TSearchForm::Windows())) delete w;
    DiscShellTest::TearDown();
    findOptions.reset();
    ResetSessionOptions();
  }
  // Every search option at once, on the form's controls.
  void SetOptions(const TFindOptions& o) {
    TdFindOptForm* f = findOptions.get();
    f->foGeneralObjectsToSearch->SetValue(o.objects);
    f->foGeneralIncludeSubfolders->SetValue(o.includeSubfolders ? 1 : 0);
    f->foGeneralIncludeHidden->SetValue(o.includeHidden ? 1 : 0);
    f->foGeneralItemsMax->setValue(o.itemsMax);
    f->foGeneralApplySizeFilter->SetValue(o.sizeFilter ? 1 : 0);
    f->foGeneralMinSize->setValue(o.minSizeKB);
    f->foGeneralMaxSize->setValue(o.maxSizeKB);
    f->foDateAndTimeApplyTimeFilter->SetValue(o.timeFilter ? 1 : 0);
    f->foDateAndTimeMinDate->setDate(o.minDate);
    f->foDateAndTimeMaxDate->setDate(o.maxDate);
    f->foDateAndTimeMinTime->setTime(o.minTime);
    f->foDateAndTimeMaxTime->setTime(o.maxTime);
  }
  // The options of a form made with nothing stored.
  static TFindOptions DefaultOptions() {
    TFindOptions o;
    o.minDate = o.maxDate = StartUpInstant().date();
    o.minTime = o.maxTime = StartUpInstant().time();
    return o;
  }
  // A disc of the files given (relative path -> contents); every file and
  // folder dated 2001-01-01 12:00 local time.
  std::string MakeDisc(const std::string& name, const std::map<std::string, std::string>& files) {
    std::tm noon{};
    noon.tm_year = 101;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    return DiscShellTest::MakeDisc(name, files, {"-J"}, &noon);
  }
  std::string DiscOne() {
    return MakeDisc("ONE", {{"readme.txt", "hello"},
                            {"Docs/a.txt", std::string(3000, 'a')},
                            {"Docs/Deep/b.txt", "b"},
                            {"Docs/Deep/big.bin", std::string(200000, 'x')},
                            {"Other/c.txt", "c of one"}});
  }
  std::string DiscTwo() {
    return MakeDisc("TWO", {{"two.txt", "two"}, {"Docs/z.txt", "z of two"}, {"Docs/y.bin", "yy"}});
  }
  void Start() {
    explorer = DiscShellTest::Start();
    ASSERT_NE(explorer, nullptr);
    // Volumes in ascending name order: the search takes them in that order.
    explorer->SetSortReverse(false);
  }
  // Find on the given root entries of the explorer's root view.
  TSearchForm* FindIn(std::initializer_list<int32_t> entries) {
    TViewer* root = explorer->RootViewer();
    root->DeselectAll();
    for (int row = 0; row < root->Model()->rowCount(); ++row)
      for (int32_t e : entries)
        if (root->RowAt(row).index == e)
          root->DetailsView()->selectionModel()->select(root->Model()->index(row, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const size_t before = TSearchForm::Windows().size();
    explorer->RunCommand(ecFind);
    if (TSearchForm::Windows().size() != before + 1) return nullptr;
    TSearchForm* form = TSearchForm::Windows().back();
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    return form;
  }
  // Find on both discs, in drives of their own, the Docs folder of disc
  // `unreadable` (0 or 1) failing every read.
  TSearchForm* FindWithUnreadableDocs(DriveRig& drives, const std::string& one, const std::string& two,
                                      size_t unreadable) {
    for (int32_t sector : DirectoryExtents(unreadable == 0 ? one : two, "Docs"))
      drives.emus[unreadable]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
    Start();
    return FindIn({0, 1});
  }
  void Search(TSearchForm* form, const std::string& mask) {
    form->MaskBox()->setEditText(QString::fromStdString(mask));
    form->SearchGoBitBtnClick();
  }

  std::unique_ptr<TdFindOptForm> findOptions;
  TExplorerForm* explorer = nullptr;
};

TEST_F(SearchTest, FindSearchesTheWholeTreeOfTheSelectedDisc) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Search in: ONE(D:)");
  EXPECT_EQ(form->FolderIds(), (std::vector<TFolderId>{1 << 16}));
  EXPECT_EQ(form->Viewer()->StatusText(), "Objects found: 0");

  Search(form, "*.TXT");  // without "Case sensitive" the case of the mask does not matter
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"readme.txt", "a.txt", "b.txt", "c.txt"}));
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(form->GoStopButton()->icon().cacheKey(), form->GoGlyph()->icon().cacheKey());
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) {
    EXPECT_EQ(r.texts[TViewerFind::colVolume], "ONE(D:)");
    if (r.texts[0] == "b.txt") {
      EXPECT_EQ(r.texts[TViewerFind::colPath], "D:\\Docs\\Deep\\");
    }
  }
  EXPECT_EQ(form->Viewer()->StatusText().toStdString(), "Objects found: 4 files ( " + FormatSize(3014) + " )");

  // An empty mask finds every folder and file below the starting folder, not the folder itself.
  Search(form, "");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"Docs", "Deep", "Other", "readme.txt", "a.txt", "b.txt",
                                                     "big.bin", "c.txt"}));
  // The case-sensitive mask finds nothing in lower-case names.
  form->CaseMatch()->setChecked(true);
  Search(form, "*.TXT");
  EXPECT_TRUE(Found(form).empty());
  EXPECT_EQ(form->Viewer()->StatusText(), "Objects found: 0");

  // The masks went to the top of the list, an entry of other case replaced.
  form->CaseMatch()->setChecked(false);
  Search(form, "*.txt");
  std::string first;
  ASSERT_TRUE(ConfigFile->ReadString("SearchMRU0", first));
  EXPECT_EQ(first, "*.txt");
  EXPECT_EQ(form->MaskBox()->count(), 1);
}

// Escape closes the window from its mask box as its close button does.
TEST_F(SearchTest, EscapeClosesTheWindow) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->MaskBox()->setFocus();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form, Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  delete form;
}

TEST_F(SearchTest, OptionsDecideWhatIsFound) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  // Each case sets every option, so none depends on what an earlier one left.
  struct TCase {
    const char* what;
    std::function<void(TFindOptions&)> change;
    std::multiset<std::string> found;
  };
  const std::vector<TCase> cases = {
      {"defaults", [](TFindOptions&) {},
       {"Docs", "Deep", "Other", "readme.txt", "a.txt", "b.txt", "big.bin", "c.txt"}},
      {"files only", [](TFindOptions& o) { o.objects = 1; }, {"readme.txt", "a.txt", "b.txt", "big.bin", "c.txt"}},
      {"folders only", [](TFindOptions& o) { o.objects = 2; }, {"Docs", "Deep", "Other"}},
      {"no subfolders", [](TFindOptions& o) { o.includeSubfolders = false; }, {"Docs", "Other", "readme.txt"}},
      {"items max 0", [](TFindOptions& o) { o.itemsMax = 0; }, {}},
      {"size 100 to 1000 KB",
       [](TFindOptions& o) {
         o.sizeFilter = true;
         o.minSizeKB = 100;
         o.maxSizeKB = 1000;
       },
       {"big.bin"}},
      // Nothing stored: the window is the one instant the program started.
      {"time filter alone", [](TFindOptions& o) { o.timeFilter = true; }, {}},
      {"time window around 2001",
       [](TFindOptions& o) {
         o.timeFilter = true;
         o.minDate = QDate(2000, 12, 31);
         o.maxDate = QDate(2001, 1, 1);
         o.minTime = QTime(0, 0);
         o.maxTime = QTime(13, 0);
         o.objects = 1;
       },
       {"readme.txt", "a.txt", "b.txt", "big.bin", "c.txt"}},
      {"time window ending before noon", [](TFindOptions& o) {
         o.timeFilter = true;
         o.minDate = QDate(2000, 12, 31);
         o.maxDate = QDate(2001, 1, 1);
         o.maxTime = QTime(11, 59);
       },
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFindOptions o = DefaultOptions();
    c.change(o);
    SetOptions(o);
    Search(form, "");
    EXPECT_EQ(Found(form), c.found);
  }
}

// A time window confirmed under one locale means the same days under
// another: 4 March 2021 stays 4 March, not 3 April, and the same search
// finds the same files.
TEST_F(SearchTest, AStoredTimeWindowMeansTheSameDaysUnderEveryLocale) {
  std::tm march4{};
  march4.tm_year = 121;
  march4.tm_mon = 2;
  march4.tm_mday = 4;
  march4.tm_hour = 12;
  DriveRig drives({DiscShellTest::MakeDisc("MARCH", {{"a.txt", "a"}, {"Docs/b.txt", "b"}}, {"-J"}, &march4)});
  Start();
  const QLocale before;
  struct TRestore {
    QLocale locale;
    ~TRestore() { QLocale::setDefault(locale); }
  } restore{before};
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  findOptions = std::make_unique<TdFindOptForm>();
  TFindOptions o = DefaultOptions();
  o.timeFilter = true;
  o.minDate = o.maxDate = QDate(2021, 3, 4);
  o.minTime = QTime(0, 0);
  o.maxTime = QTime(23, 0);
  SetOptions(o);
  findOptions->foDateAndTimePanelHideOk();  // what OK in the dialog stores
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  Search(form, "*.txt");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"a.txt", "b.txt"}));

  for (const QLocale& other : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                               QLocale(QLocale::Japanese, QLocale::Japan)}) {
    SCOPED_TRACE(other.name().toStdString());
    QLocale::setDefault(other);
    findOptions = std::make_unique<TdFindOptForm>();
    EXPECT_EQ(findOptions->foDateAndTimeMinDate->date(), QDate(2021, 3, 4));
    EXPECT_EQ(findOptions->foDateAndTimeMaxTime->time(), QTime(23, 0));
    Search(form, "*.txt");
    EXPECT_EQ(Found(form), (std::multiset<std::string>{"a.txt", "b.txt"}));
  }
}

TEST_F(SearchTest, OptionsButtonShowsTheSearchOptionsDialogWhoseValuesTheSearchUses) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  std::string caption;
  test::WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
    ASSERT_NE(dialog, nullptr);
    caption = dialog->windowTitle().toStdString();
    findOptions->foGeneralObjectsToSearch->SetValue(2);
    dialog->OkButton->click();
  });
  form->findChild<QPushButton*>("FindOptionsButton")->click();
  EXPECT_EQ(caption, "Search Options");
  Search(form, "");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"Docs", "Deep", "Other"}));
}

TEST_F(SearchTest, InFoundRefinesTheResultsAndDoesNothingWithoutThem) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  form->SearchInFound()->setChecked(true);
  Search(form, "*.bin");
  EXPECT_TRUE(Found(form).empty());
  form->SearchInFound()->setChecked(false);
  Search(form, "");
  ASSERT_EQ(Found(form).size(), 8u);
  form->SearchInFound()->setChecked(true);
  Search(form, "*.bin");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"big.bin"}));
  // Refining with folders only leaves no files.
  SetOptionValue(TOption::foGeneralObjectsToSearch, 2);
  Search(form, "");
  EXPECT_TRUE(Found(form).empty());
}

TEST_F(SearchTest, SendToOfResultsOnTwoDiscsCopiesEachDiscsItems) {
  DriveRig drives({DiscOne(), DiscTwo()});
  Start();
  TSearchForm* form = FindIn({0, 1});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Search in: ONE(D:), ...");
  Search(form, "*.txt");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"readme.txt", "a.txt", "b.txt", "c.txt", "two.txt", "z.txt"}));
  form->SetSortColumn(4);  // by volume
  std::vector<std::string> volumes;
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) volumes.push_back(r.texts[TViewerFind::colVolume].toStdString());
  EXPECT_EQ(volumes, (std::vector<std::string>{"ONE(D:)", "ONE(D:)", "ONE(D:)", "ONE(D:)", "TWO(E:)", "TWO(E:)"}));

  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  test::FolderChooser chooser(dest.string());
  form->Viewer()->SelectAll();
  form->Viewer()->PopupItemClick(TViewerFind::tagSendTo);
  EXPECT_EQ(chooser.shown, 1);
  for (const auto& [name, text] : std::map<std::string, std::string>{{"readme.txt", "hello"},
                                                                    {"b.txt", "b"},
                                                                    {"c.txt", "c of one"},
                                                                    {"two.txt", "two"},
                                                                    {"z.txt", "z of two"}}) {
    const auto bytes = test::ReadFileBytes(dest / name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << name;
  }
  EXPECT_EQ(fs::file_size(dest / "a.txt"), 3000u);
}

TEST_F(SearchTest, FoundFoldersOpenInExplorerWindowsEachPastTheLast) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  SetOptionValue(TOption::foGeneralObjectsToSearch, 2);
  Search(form, "");
  ASSERT_EQ(Found(form).size(), 3u);
  form->Viewer()->SelectAll();
  form->Viewer()->PopupItemClick(TViewerFind::tagOpen);
  ASSERT_EQ(TExplorerForm::Windows().size(), 4u);
  std::set<std::string> paths;
  for (size_t i = 1; i < 4; ++i) {
    TExplorerForm* w = TExplorerForm::Windows()[i];
    paths.insert(w->CurrentPath());
    EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkData);
    if (i > 1) {
      EXPECT_EQ(w->x(), TExplorerForm::Windows()[i - 1]->x() + 24);
      EXPECT_EQ(w->y(), TExplorerForm::Windows()[i - 1]->y() + 24);
    }
  }
  EXPECT_EQ(paths, (std::set<std::string>{"D:\\Docs\\", "D:\\Docs\\Deep\\", "D:\\Other\\"}));
  // The window of Deep lists its files and can go up through its track.
  for (TExplorerForm* w : TExplorerForm::Windows())
    if (w->CurrentPath() == "D:\\Docs\\Deep\\") {
      EXPECT_EQ(w->DataViewer()->Model()->rowCount(), 2);
      w->ToolbarLevelUp();
      EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\");
    }
  EXPECT_FALSE(form->Busy());
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(SearchTest, AnUnreadableFolderAsksAndNoEndsTheSearch) {
  const std::string one = DiscOne(), two = DiscTwo();
  DriveRig drives({one, two});
  TSearchForm* form = FindWithUnreadableDocs(drives, one, two, 1);
  ASSERT_NE(form, nullptr);
  {
    TScriptedMessageService messages;
    messages.Then(mrYes);
    Search(form, "*.txt");
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_NE(messages.asked[0].request.msg.find("E:\\"), std::string::npos);
    EXPECT_NE(UpperCaseName(messages.asked[0].request.msg).find("DOCS"), std::string::npos);
    // Going on lists the rest of the second disc.
    EXPECT_EQ(Found(form).count("two.txt"), 1u);
    EXPECT_EQ(Found(form).count("z.txt"), 0u);
  }
  {
    TScriptedMessageService messages;
    messages.Then(mrNo);
    Search(form, "*.txt");
    ASSERT_EQ(messages.asked.size(), 1u);
    // The first disc's results stay; the second disc gives none.
    EXPECT_EQ(Found(form), (std::multiset<std::string>{"readme.txt", "a.txt", "b.txt", "c.txt"}));
    EXPECT_FALSE(form->Running());
  }
}

TEST_F(SearchTest, AVanishedDiscOrASecondClickStopsTheSearch) {
  const std::string one = DiscOne(), two = DiscTwo();
  DriveRig drives({one, two});
  TSearchForm* form = FindWithUnreadableDocs(drives, one, two, 0);
  ASSERT_NE(form, nullptr);
  int removals = 0;
  track->OnDiscRemoved = [&] { ++removals; };
  {
    // The disc leaves while the question is open: the search ends after the answer.
    TScriptedMessageService messages;
    messages.Then([&](const TMessageRequest&) {
      EXPECT_TRUE(form->Running());
      drives.emus[0]->RemoveDisc();
      track->DeviceChange(false);
      return TMessageAnswer{mrYes, false};
    });
    Search(form, "*.txt");
    EXPECT_EQ(removals, 1);  // the hook saved before the search is still called
    EXPECT_EQ(Found(form).count("two.txt"), 0u);
    EXPECT_FALSE(form->Running());
  }
  ASSERT_TRUE(static_cast<bool>(track->OnDiscRemoved));
  track->OnDiscRemoved();
  EXPECT_EQ(removals, 2);  // and put back afterwards
}

// The disc goes after every command count of a search, told to the
// coordinator as a real drive's notice is. Though every question about an
// unreadable folder is answered Yes, the search ends with fewer results than
// the whole one and asks at most once; the window is idle and closable
// again, and the coordinator has its removal hook back.
TEST_F(SearchTest, RemovalAtEveryStepEndsTheSearch) {
  const std::string one = DiscOne();
  size_t whole = 0;
  const auto run = [&](uint32_t removeAfter, int* used) {
    DriveRig drives({one});
    drives.emus[0]->SetDiscChangeHook(
        [](bool arrival) { platform::DeviceTable::Instance().PostDiscNotice('D', arrival); });
    Start();
    TSearchForm* form = FindIn({0});
    ASSERT_NE(form, nullptr);
    int removals = 0;
    track->OnDiscRemoved = [&] { ++removals; };
    TScriptedMessageService messages;
    messages.fallback = {mrYes, false};  // going on: only the removal hook can end the search
    const size_t logged = drives.emus[0]->Log().size();
    if (removeAfter) drives.emus[0]->RemoveAfterCommands(removeAfter);
    Search(form, "");
    if (used) *used = int(drives.emus[0]->Log().size() - logged);
    EXPECT_FALSE(form->Running());
    QApplication::processEvents();  // the notice of a removal by the last command
    ASSERT_TRUE(static_cast<bool>(track->OnDiscRemoved));
    track->OnDiscRemoved();
    if (!removeAfter) {
      whole = Found(form).size();
      EXPECT_EQ(whole, 8u);
      EXPECT_TRUE(messages.asked.empty());
      EXPECT_EQ(removals, 1);
    } else {
      EXPECT_LT(Found(form).size(), whole);
      EXPECT_LE(messages.asked.size(), 1u);
      for (const auto& a : messages.asked)
        EXPECT_EQ(a.request.msg.rfind("The folder could not be read completely", 0), 0u) << a.request.msg;
      EXPECT_EQ(removals, 2) << "the saved hook is called once for the removal and put back";
    }
    EXPECT_TRUE(form->close());
    delete form;
    Close();
  };
  test::SweepRemovals(run, 60, 3);
}

// While a search runs its window stays open. A second click on Go/Stop,
// Return in the mask and a close request (Escape, the frame's close button)
// each stop it at the folder it is at, before the second disc; the close
// request then closes the window once the search has returned.
TEST_F(SearchTest, ASearchingWindowStaysOpenAndClickReturnOrCloseStopsIt) {
  enum Way { click, enter, closing };
  for (const Way way : {click, enter, closing}) {
    SCOPED_TRACE(way == click ? "click" : way == enter ? "Return" : "close request");
    const std::string one = DiscOne(), two = DiscTwo();
    DriveRig drives({one, two});
    TSearchForm* form = FindWithUnreadableDocs(drives, one, two, 0);
    ASSERT_NE(form, nullptr);
    TScriptedMessageService messages;
    messages.Then([&](const TMessageRequest&) {
      EXPECT_EQ(form->GoStopButton()->icon().cacheKey(), form->StopGlyph()->icon().cacheKey());
      EXPECT_EQ(form->Viewer()->StatusText().left(9), "Reading: ");
      if (way == click) form->SearchGoBitBtnClick();
      if (way == enter) QTest::keyClick(form->MaskBox()->lineEdit(), Qt::Key_Return);
      if (way == closing) {
        EXPECT_FALSE(form->close());
      }
      EXPECT_TRUE(form->isVisible()) << "open while the search runs";
      return TMessageAnswer{mrYes, false};
    });
    Search(form, "*.txt");
    EXPECT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(Found(form).count("two.txt"), 0u);
    EXPECT_FALSE(form->Running());
    if (way == closing)
      EXPECT_TRUE(test::PumpUntil([&] { return !form->isVisible(); })) << "closed after the search";
    else
      EXPECT_TRUE(form->isVisible());
    delete form;
    Close();
  }
}

}  // namespace
}  // namespace vt
