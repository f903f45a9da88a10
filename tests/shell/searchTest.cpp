// The search window through the coordinator against emulated drives holding
// genisoimage discs: Find from an explorer window, masks and options over
// whole trees, refining, several volumes, unreadable folders, a vanished disc,
// Send To and opening found folders; and the options' filter on its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

#include <filesystem>
#include <set>
#include <sstream>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kPathBox.h"
#include "shell/Explorer.h"
#include "shell/Search.h"
#include "shell/VolTrack.h"
#include "shell/dFindOpt.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;

// The directory extents of one folder of the root in both name trees, as isoinfo lists them.
std::vector<int32_t> DirectoryExtents(const std::string& iso, const std::string& name) {
  // Collects at most one extent per listing: the ISO 9660 tree (plain -l) and then the Joliet tree
  // (-J -l). So the result has two entries when both trees hold the folder, and it is empty when
  // neither does. With an empty result, callers add no fault.
  std::vector<int32_t> out;
  for (const std::vector<std::string>& tree : {std::vector<std::string>{"-l"}, std::vector<std::string>{"-J", "-l"}}) {
    std::vector<std::string> argv = {"isoinfo", "-i", iso};
    argv.insert(argv.end(), tree.begin(), tree.end());
    // Only the standard output of isoinfo is parsed, line by line. A failed run gives no lines and
    // therefore no extents.
    std::istringstream lines(test::Run(argv).out);
    std::string line;
    bool inRoot = false;
    while (std::getline(lines, line)) {
      // Every "Directory listing of" header starts a new section. Only the section whose header is
      // exactly "/" counts, so a folder of the same name deeper in the tree is never picked.
      if (line.rfind("Directory listing of ", 0) == 0) inRoot = line == "Directory listing of /";
      const size_t open = line.find('['), close = line.find(']');
      // Directory lines begin with 'd' and carry the extent inside the brackets. File lines and
      // lines without both brackets are skipped.
      if (!inRoot || line.empty() || line[0] != 'd' || open == std::string::npos || close == std::string::npos) continue;
      std::string entry = line.substr(close + 1);
      // Spaces are trimmed from both ends of the name that follows the bracket. A name made only
      // of spaces becomes empty, because find_last_not_of then returns npos and npos + 1 is 0.
      entry.erase(0, entry.find_first_not_of(' '));
      entry.erase(entry.find_last_not_of(' ') + 1);
      // The comparison ignores case, so the plain tree's upper-case name and the Joliet tree's
      // "Docs" both match the one argument.
      if (CompareNamesNoCase(entry, name) == 0) {
        // std::stoi skips the spaces after '[' and stops at the first non-digit, which yields the
        // first number in the brackets.
        out.push_back(std::stoi(line.substr(open + 1)));
        break;
      }
    }
  }
  return out;
}

// A multiset is used because the same name can appear in several folders or on both discs, and
// each occurrence must be counted.
std::multiset<std::string> Found(TSearchForm* form) {
  std::multiset<std::string> names;
  // Only the first column, the item name, is gathered. Each test compares names without regard to
  // row order.
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) names.insert(r.texts[0].toStdString());
  return names;
}

class SearchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Options are reset before the temp and images folders are set, so these two settings survive
    // into the test.
    ResetSessionOptions();
    fs::create_directories(dir / "tmp");
    // Both folders are stored with a trailing slash. They point inside the per-test directory, so
    // nothing is written outside it.
    SetOptionText(TOption::peTempFolderPath, (dir / "tmp").string() + "/");
    SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
  }
  void TearDown() override {
    // The loops walk copies of the window lists, so the walk does not depend on the live lists
    // while windows are deleted. Search windows go first, then explorer windows, and only then the
    // tracker.
    for (TSearchForm* w : std::vector<TSearchForm*>(TSearchForm::Windows())) delete w;
    for (TExplorerForm* w : std::vector<TExplorerForm*>(TExplorerForm::Windows())) delete w;
    track.reset();
    ResetSessionOptions();
  }
  // A disc of the files given (relative path -> contents); every file and
  // folder dated 2001-01-01 12:00 local time.
  std::string MakeDisc(const std::string& name, const std::map<std::string, std::string>& files) {
    // Source trees are named after the volume, so ONE and TWO made in the same test never share
    // files.
    const fs::path src = dir / (name + "-src");
    for (const auto& [path, text] : files) {
      fs::create_directories((src / path).parent_path());
      test::WriteTextFile(src / path, text);
    }
    // tm_year counts from 1900 and tm_mon from 0, so these fields mean 1 January 2001 at 12:00. A
    // tm_isdst of -1 lets mktime decide whether daylight saving applies.
    std::tm t{};
    t.tm_year = 101;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    // Local time goes through time_t and the system clock, then into the file clock, because
    // last_write_time takes a file_time_type.
    const auto when = fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&t)));
    // Every file and subfolder under src gets the same instant. The time-window cases in the
    // search tests rely on this single date.
    for (const auto& e : fs::recursive_directory_iterator(src)) fs::last_write_time(e.path(), when);
    const std::string iso = (dir / (name + ".iso")).string();
    // -J adds the Joliet tree beside the plain one, and -V sets the volume label, which the
    // windows show as "ONE" or "TWO".
    const auto r = test::Run({"genisoimage", "-quiet", "-J", "-V", name, "-o", iso, src.string()});
    // A failed build is recorded, but the path is still returned. The test then goes on and fails
    // later at the drive.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return iso;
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
    // A new tracker is made for each Start, so a test that starts twice replaces the earlier one.
    track = std::make_unique<TVTrack>();
    // The rights check is forced to pass, so startup does not depend on the account running the
    // tests.
    track->RightsCheck = [] { return true; };
    ASSERT_TRUE(track->StartUp({}));
    // Startup must open exactly one explorer window, which the helpers below use as the source of
    // Find.
    ASSERT_EQ(TExplorerForm::Windows().size(), 1u);
    explorer = TExplorerForm::Windows().front();
    // Turning off delete-on-close keeps the pointer valid after the window closes. TearDown
    // deletes it instead.
    explorer->setAttribute(Qt::WA_DeleteOnClose, false);
    // Volumes in ascending name order: the search takes them in that order.
    explorer->SetSortReverse(false);
  }
  // Find on the given root entries of the explorer's root view.
  TSearchForm* FindIn(std::initializer_list<int32_t> entries) {
    // Entries are matched by their index, not by row position, so the selection does not depend on
    // how the root view sorts.
    TViewer* root = explorer->RootViewer();
    root->DeselectAll();
    for (int row = 0; row < root->Model()->rowCount(); ++row)
      for (int32_t e : entries)
        if (root->RowAt(row).index == e)
          root->DetailsView()->selectionModel()->select(root->Model()->index(row, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const size_t before = TSearchForm::Windows().size();
    explorer->RunCommand(ecFind);
    // A null result means Find did not open exactly one new search window. Each test asserts on it
    // before going on.
    if (TSearchForm::Windows().size() != before + 1) return nullptr;
    TSearchForm* form = TSearchForm::Windows().back();
    // As with the explorer, the search window outlives a close, so a test can still check it after
    // close() succeeds.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    return form;
  }
  void Search(TSearchForm* form, const std::string& mask) {
    // The mask is set as combo-box edit text. The click then runs the whole search before this
    // returns, and the tests check results right after it.
    form->MaskBox()->setEditText(QString::fromStdString(mask));
    form->SearchGoBitBtnClick();
  }

  test::OptionScope options;
  test::TempDir dir;
  std::unique_ptr<TVTrack> track;
  TExplorerForm* explorer = nullptr;
};

TEST_F(SearchTest, FindSearchesTheWholeTreeOfTheSelectedDisc) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Search in: ONE(D:)");
  // The id list has a single entry because only one root entry was selected.
  EXPECT_EQ(form->FolderIds(), (std::vector<TFolderId>{1 << 16}));
  EXPECT_EQ(form->Viewer()->StatusText(), "Objects found: 0");

  Search(form, "*.TXT");  // without "Case sensitive" the case of the mask does not matter
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"readme.txt", "a.txt", "b.txt", "c.txt"}));
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(form->GoStopButton()->icon().cacheKey(), form->GoGlyph()->icon().cacheKey());
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) {
    EXPECT_EQ(r.texts[TViewerFind::colVolume], "ONE(D:)");
    if (r.texts[0] == "b.txt") EXPECT_EQ(r.texts[TViewerFind::colPath], "D:\\Docs\\Deep\\");
  }
  // The size total is 5 + 3000 + 1 + 8 = 3014 bytes, from readme.txt, a.txt, b.txt and c.txt. Only
  // files count toward it.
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
  // A count of 1 shows that "*.txt" took the place of "*.TXT", and that the empty mask searched
  // earlier left no entry of its own.
  EXPECT_EQ(form->MaskBox()->count(), 1);
}

TEST_F(SearchTest, OptionsDecideWhatIsFound) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  struct TCase {
    const char* what;
    // Each case changes only the stored options that matter to it. The fresh scope in the loop
    // supplies the rest.
    std::function<void()> set;
    std::multiset<std::string> found;
  };
  const std::vector<TCase> cases = {
      {"files only", [] { SetOptionValue(TOption::foGeneralObjectsToSearch, 1); },
       {"readme.txt", "a.txt", "b.txt", "big.bin", "c.txt"}},
      {"folders only", [] { SetOptionValue(TOption::foGeneralObjectsToSearch, 2); }, {"Docs", "Deep", "Other"}},
      {"no subfolders", [] { SetOptionValue(TOption::foGeneralIncludeSubfolders, 0); },
       {"Docs", "Other", "readme.txt"}},
      {"items max 0", [] { SetOptionValue(TOption::foGeneralItemsMax, 0); }, {}},
      {"size 100 to 1000 KB",
       [] {
         // big.bin holds 200000 bytes, which is above 100 KB whether a kilobyte is 1000 or 1024
         // bytes. a.txt, at 3000 bytes, falls below the minimum.
         SetOptionValue(TOption::foGeneralApplySizeFilter, 1);
         SetOptionValue(TOption::foGeneralMinSize, 100);
         SetOptionValue(TOption::foGeneralMaxSize, 1000);
       },
       {"big.bin"}},
      // Nothing stored: the window is the one instant the program started.
      {"time filter alone", [] { SetOptionValue(TOption::foDateAndTimeApplyTimeFilter, 1); }, {}},
      {"time window around 2001",
       [] {
         // The window runs from 31 Dec 2000 00:00 to 1 Jan 2001 13:00, so it contains the disc's
         // noon date. With files only, the expected result is the five files.
         SetOptionValue(TOption::foDateAndTimeApplyTimeFilter, 1);
         SetOptionText(TOption::foDateAndTimeMinDate, DateToStoredText(QDate(2000, 12, 31)));
         SetOptionText(TOption::foDateAndTimeMaxDate, DateToStoredText(QDate(2001, 1, 1)));
         SetOptionText(TOption::foDateAndTimeMinTime, TimeToStoredText(QTime(0, 0)));
         SetOptionText(TOption::foDateAndTimeMaxTime, TimeToStoredText(QTime(13, 0)));
         SetOptionValue(TOption::foGeneralObjectsToSearch, 1);
       },
       {"readme.txt", "a.txt", "b.txt", "big.bin", "c.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::OptionScope fresh;  // every case starts from the defaults
    c.set();
    // Each case searches with an empty mask, so only the options narrow the result.
    Search(form, "");
    EXPECT_EQ(Found(form), c.found);
  }
}

TEST_F(SearchTest, InFoundRefinesTheResultsAndDoesNothingWithoutThem) {
  DriveRig drives({DiscOne()});
  Start();
  TSearchForm* form = FindIn({0});
  ASSERT_NE(form, nullptr);
  form->SearchInFound()->setChecked(true);
  // With nothing found yet, refining has no items to search in, so the result stays empty.
  Search(form, "*.bin");
  EXPECT_TRUE(Found(form).empty());
  form->SearchInFound()->setChecked(false);
  Search(form, "");
  ASSERT_EQ(Found(form).size(), 8u);
  form->SearchInFound()->setChecked(true);
  Search(form, "*.bin");
  // Refining works on the eight earlier results, not the disc, and *.bin keeps only big.bin.
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"big.bin"}));
  // Refining with folders only leaves no files.
  SetOptionValue(TOption::foGeneralObjectsToSearch, 2);
  // The list now holds only the file big.bin, so a folders-only refine has nothing left to keep.
  Search(form, "");
  EXPECT_TRUE(Found(form).empty());
}

TEST_F(SearchTest, SendToOfResultsOnTwoDiscsCopiesEachDiscsItems) {
  DriveRig drives({DiscOne(), DiscTwo()});
  Start();
  TSearchForm* form = FindIn({0, 1});
  ASSERT_NE(form, nullptr);
  // With two volumes selected, the title names the first one and then "...".
  EXPECT_EQ(form->windowTitle(), "Search in: ONE(D:), ...");
  Search(form, "*.txt");
  EXPECT_EQ(Found(form), (std::multiset<std::string>{"readme.txt", "a.txt", "b.txt", "c.txt", "two.txt", "z.txt"}));
  // After sorting on the volume column, the four results from ONE come before the two from TWO.
  form->SetSortColumn(4);  // by volume
  std::vector<std::string> volumes;
  for (const TViewRow& r : form->Viewer()->Model()->Rows()) volumes.push_back(r.texts[TViewerFind::colVolume].toStdString());
  EXPECT_EQ(volumes, (std::vector<std::string>{"ONE(D:)", "ONE(D:)", "ONE(D:)", "ONE(D:)", "TWO(E:)", "TWO(E:)"}));

  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  // The chooser answers with dest. A single showing proves that items from two discs are sent with
  // one question.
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
  // a.txt is checked by size only, since its contents are 3000 copies of one letter.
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
  // Four windows are the starting explorer plus one for each of the three found folders.
  ASSERT_EQ(TExplorerForm::Windows().size(), 4u);
  std::set<std::string> paths;
  for (size_t i = 1; i < 4; ++i) {
    TExplorerForm* w = TExplorerForm::Windows()[i];
    paths.insert(w->CurrentPath());
    EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkData);
    if (i > 1) {
      // Each opened window sits 24 pixels right of and below the one opened before it.
      EXPECT_EQ(w->x(), TExplorerForm::Windows()[i - 1]->x() + 24);
      EXPECT_EQ(w->y(), TExplorerForm::Windows()[i - 1]->y() + 24);
    }
  }
  EXPECT_EQ(paths, (std::set<std::string>{"D:\\Docs\\", "D:\\Docs\\Deep\\", "D:\\Other\\"}));
  // The window of Deep lists its files and can go up through its track.
  for (TExplorerForm* w : TExplorerForm::Windows())
    if (w->CurrentPath() == "D:\\Docs\\Deep\\") {
      // Deep holds b.txt and big.bin, so its data view shows two rows.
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
  // Each extent becomes a one-sector Sense fault on the second drive (E:). Every read of that Docs
  // folder then fails in both name trees.
  for (int32_t sector : DirectoryExtents(two, "Docs"))
    drives.emus[1]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
  Start();
  TSearchForm* form = FindIn({0, 1});
  ASSERT_NE(form, nullptr);
  {
    TScriptedMessageService messages;
    messages.Then(mrYes);
    // The first answer is Yes, so the search goes past the unreadable folder.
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
    // The second run answers No, which ends the search once the question about E:'s Docs is
    // closed.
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
  // Here the first disc's Docs fails, so the question comes before the second disc is ever
  // reached.
  for (int32_t sector : DirectoryExtents(one, "Docs"))
    drives.emus[0]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
  Start();
  TSearchForm* form = FindIn({0, 1});
  ASSERT_NE(form, nullptr);
  int removals = 0;
  track->OnDiscRemoved = [&] { ++removals; };
  {
    // The disc leaves while the question is open: the search ends after the answer.
    TScriptedMessageService messages;
    messages.Then([&](const TMessageRequest&) {
      EXPECT_TRUE(form->Running());
      // The disc is removed and the tracker is notified from inside the question, while the search
      // is still running.
      drives.emus[0]->RemoveDisc();
      track->DeviceChange(false);
      return TMessageAnswer{mrYes, false};
    });
    Search(form, "*.txt");
    EXPECT_EQ(removals, 1);  // the hook saved before the search is still called
    // two.txt lives on the second disc, so its absence shows the search ended instead of moving on
    // to it.
    EXPECT_EQ(Found(form).count("two.txt"), 0u);
    EXPECT_FALSE(form->Running());
  }
  ASSERT_TRUE(static_cast<bool>(track->OnDiscRemoved));
  // Calling the hook directly proves that the tracker's hook is the test's lambda again, not a
  // wrapper left by the search.
  track->OnDiscRemoved();
  EXPECT_EQ(removals, 2);  // and put back afterwards
}

TEST_F(SearchTest, ASearchingWindowStaysOpenAndSecondClickStops) {
  const std::string one = DiscOne(), two = DiscTwo();
  DriveRig drives({one, two});
  for (int32_t sector : DirectoryExtents(one, "Docs"))
    drives.emus[0]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
  Start();
  TSearchForm* form = FindIn({0, 1});
  ASSERT_NE(form, nullptr);
  TScriptedMessageService messages;
  messages.Then([&](const TMessageRequest&) {
    // Closing is refused while the search runs. The icon and the status text confirm the running
    // state at this point.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(form->GoStopButton()->icon().cacheKey(), form->StopGlyph()->icon().cacheKey());
    // "Reading: " is nine characters long, which is why exactly nine are compared.
    EXPECT_EQ(form->Viewer()->StatusText().left(9), "Reading: ");
    // The second click on Go/Stop stops the search once this question returns.
    form->SearchGoBitBtnClick();
    return TMessageAnswer{mrYes, false};
  });
  Search(form, "*.txt");
  EXPECT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(Found(form).count("two.txt"), 0u);
  // After the stopped search returns, the window accepts the close.
  EXPECT_TRUE(form->close());
}

TEST(FindFilter, OptionsBecomeFlagsCountsAndWindows) {
  // KByteSize is global and each case overrides it. The EXPECTs inside the loop do not return, so
  // the restore below always runs.
  const int32_t savedKByte = KByteSize;
  struct TCase {
    const char* what;
    TFindOptions options;
    int32_t kbyte;
    uint16_t flags;
    int64_t minSize, maxSize;
    int32_t maxCount;
  };
  TFindOptions defaults;
  TFindOptions filesOnly = defaults;
  filesOnly.objects = 1;
  // Turning off subfolders is what drops ffRecursive from the expected flags of this case.
  filesOnly.includeSubfolders = false;
  TFindOptions foldersHidden = defaults;
  foldersHidden.objects = 2;
  foldersHidden.includeHidden = true;
  // An items maximum of 0 carries through unchanged to MaxCount.
  foldersHidden.itemsMax = 0;
  TFindOptions sizes = defaults;
  // Only the switch is set, so the default size bounds apply. The expected maxima, 1000000000 and
  // 1024000000, are the same kilobyte count multiplied by 1000 and by 1024.
  sizes.sizeFilter = true;
  const TCase cases[] = {
      {"defaults", defaults, 1024, ffRecursive, 0, 2147483647, 1000},
      {"files only", filesOnly, 1024, ffFilesOnly, 0, 2147483647, 1000},
      {"folders and hidden", foldersHidden, 1024, ffRecursive | ffFoldersOnly | ffHidden, 0, 2147483647, 0},
      {"size in 1000-byte kilobytes", sizes, 1000, ffRecursive | ffSizeWindow, 0, 1000000000, 1000},
      {"size in 1024-byte kilobytes", sizes, 1024, ffRecursive | ffSizeWindow, 0, 1024000000, 1000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    KByteSize = c.kbyte;
    TFileCollectionFilter filter;
    // The flags are cleared first, so each case's expected flags come from FillFilter alone.
    filter.SetFlags(0);
    FillFilter(c.options, filter);
    EXPECT_EQ(filter.Flags, c.flags);
    EXPECT_EQ(filter.MinSize, c.minSize);
    EXPECT_EQ(filter.MaxSize, c.maxSize);
    EXPECT_EQ(filter.MaxCount, c.maxCount);
  }
  KByteSize = savedKByte;

  // One interval from the first instant to the second; a bound after 2032 does not become "no date".
  TFindOptions times = defaults;
  times.timeFilter = true;
  // The interval runs from 1 Jan 2001 23:00 to 3 Jan 2001 01:00. The earlier time on the later day
  // still closes a valid window across the days between.
  times.minDate = QDate(2001, 1, 1);
  times.minTime = QTime(23, 0);
  times.maxDate = QDate(2001, 1, 3);
  times.maxTime = QTime(1, 0);
  TFileCollectionFilter filter;
  filter.SetFlags(0);
  FillFilter(times, filter);
  EXPECT_EQ(filter.Flags, ffRecursive | ffDateWindow);
  EXPECT_EQ(filter.MinDate, SystemTimeToPacked({2001, 1, 0, 1, 23, 0, 0, 0}));
  EXPECT_EQ(filter.MaxDate, SystemTimeToPacked({2001, 1, 0, 3, 1, 0, 0, 0}));
  TDirRecordEx noon{};
  noon.Date = SystemTimeToPacked({2001, 1, 0, 2, 12, 0, 0, 0});
  // Noon on 2 January falls between the two bounds, so the record matches.
  EXPECT_TRUE(filter.Matches(noon));
  times.maxDate = QDate(2040, 1, 1);
  // The same filter is filled again with no reset, so the new maximum must replace the earlier
  // one.
  FillFilter(times, filter);
  EXPECT_EQ(filter.MaxDate, 0xFFFFFFFFu);
}

TEST(FindFilter, PickerTextsReadBackAsTheSameDayAndTime) {
  // The three dates are round-tripped through stored text. A mismatch prints the text involved.
  for (const QDate& d : {QDate(2026, 12, 14), QDate(1999, 1, 2), QDate(2031, 7, 31)})
    EXPECT_EQ(StoredTextToDate(DateToStoredText(d)), std::optional<QDate>(d)) << DateToStoredText(d);
  EXPECT_EQ(StoredTextToTime(TimeToStoredText(QTime(17, 5, 9))), std::optional<QTime>(QTime(17, 5, 9)));
  // Text that cannot be read, including an empty string, gives an empty optional rather than a
  // date or a time.
  EXPECT_FALSE(StoredTextToDate("not a date"));
  EXPECT_FALSE(StoredTextToTime(""));
}

}  // namespace
}  // namespace vt
