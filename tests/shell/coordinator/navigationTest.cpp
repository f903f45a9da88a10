// Navigation, New Window, Send To, Open and drag out through the coordinator
// and the real windows, against emulated drives holding genisoimage discs.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <filesystem>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kPathBox.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;

using TTree = std::map<std::string, std::vector<uint8_t>>;

TTree Tree(const fs::path& top) {
  TTree out;
  for (const auto& e : fs::recursive_directory_iterator(top))
    out[fs::relative(e.path(), top).string()] = e.is_directory() ? std::vector<uint8_t>{'/'} : test::ReadFileBytes(e.path());
  return out;
}

using test::FolderChooser;

class NavigationTest : public test::DiscShellTest {
 protected:
  void TearDown() override {
    DiscShellTest::TearDown();
    TViewer::SetDragRunner(nullptr);
  }
  std::string StandardDisc(const std::string& name) {
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 253);
    return MakeDisc(name, {{"readme.txt", "hello " + name},
                           {"Docs/a.txt", std::string(3000, 'a')},
                           {"Docs/Deep/b.txt", "b"},
                           {"Docs/Deep/big.bin", big},
                           {"Other/c.txt", "c of " + name}});
  }
  static std::vector<std::string> Names(TViewer* v) {
    std::vector<std::string> names;
    for (int r = 0; r < v->Model()->rowCount(); ++r) names.push_back(v->RowAt(r).texts[0].toStdString());
    std::sort(names.begin(), names.end());
    return names;
  }
  static void PickPath(TExplorerForm* w, const std::string& path) {
    for (int i = 0; i < w->PathBox()->count(); ++i)
      if (w->PathBox()->ItemPath(i) == path) return w->PathBox()->Pick(i);
    ADD_FAILURE() << "no path box item " << path;
  }
  // The oracle: the disc's tree as xorriso extracts it.
  TTree Extracted(const std::string& iso, const std::string& name) {
    const fs::path out = dir / ("xorriso-" + name);
    const auto r = test::Run({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
    return Tree(out);
  }

  TScriptedMessageService messages;
};

TEST_F(NavigationTest, RootFolderLevelUpAndPathBox) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({StandardDisc("ONE"), ""});
  TExplorerForm* w = Start();
  ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);

  test::SelectRows(w->RootViewer(), {"ONE(D:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkData);
  EXPECT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_EQ(w->windowTitle(), "D:\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Docs", "Other", "readme.txt"}));

  test::SelectRows(w->DataViewer(), {"Docs"});
  w->DataViewer()->DoubleClick();
  test::SelectRows(w->DataViewer(), {"Deep"});
  w->DataViewer()->DoubleClick();
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\Deep\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"b.txt", "big.bin"}));

  w->ToolbarLevelUp();
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Deep", "a.txt"}));
  PickPath(w, "D:\\");
  EXPECT_EQ(w->LastGoodPath(), "D:\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Docs", "Other", "readme.txt"}));

  // The empty drive cannot be shown: a message, and the window stays where it was.
  PickPath(w, "E:\\");
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "E:\\ is not accessible.");
  EXPECT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkData);
  // A drive the path box does not know is not taken.
  EXPECT_FALSE(w->Navigate(true, "Q:\\", 0, false, track->MakeEntryId(0)));
  EXPECT_EQ(w->CurrentPath(), "D:\\");

  w->ToolbarLevelUp();
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);
  EXPECT_EQ(w->windowTitle(), "Vantorel");
}

// The Modified column holds the dates and times of the locale whole, short
// and long: under each locale a window on a data disc shows every date
// within the column. A width of the user's own stays as it was.
TEST_F(NavigationTest, TheModifiedColumnHoldsTheLocalesDatesWhole) {
  VT_REQUIRE_TOOL("genisoimage");
  std::tm written{};
  written.tm_year = 121;
  written.tm_mon = 11;
  written.tm_mday = 28;
  written.tm_hour = 22;
  written.tm_min = 58;
  written.tm_sec = 58;
  DriveRig drives({MakeDisc("DATES", {{"a.txt", "a"}, {"Wednesday/b.txt", "b"}}, {"-J"}, &written)});
  const uint8_t savedDate = DateFormatMode, savedTime = TimeFormatMode;
  struct TRestore {
    uint8_t date, time;
    ~TRestore() {
      DateFormatMode = date;
      TimeFormatMode = time;
      std::setlocale(LC_ALL, "C.UTF-8");
    }
  } restore{savedDate, savedTime};
  int tried = 0;
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "en_US.ISO-8859-1"}) {
    if (!std::setlocale(LC_ALL, locale)) {
      std::cout << "[ SKIPPED  ] the locale " << locale << " is not built (scripts/install-deps.sh test builds it)\n";
      continue;
    }
    ++tried;
    for (const auto& [date, time] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
      SCOPED_TRACE(std::string(locale) + " date " + std::to_string(date) + " time " + std::to_string(time));
      DateFormatMode = uint8_t(date);
      TimeFormatMode = uint8_t(time);
      // The widths of the table, as a first start has them.
      const TColumnWidths& designed = DefaultColumnWidths();
      ConfigFile->WriteIntegers("Viewer", designed.data(), int32_t(designed.size()));
      TExplorerForm* w = Start();
      test::SelectRows(w->RootViewer(), {"DATES(D:)"});
      w->RootViewer()->DoubleClick();
      ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkData);
      QTreeView* list = w->DataViewer()->DetailsView();
      constexpr int kModified = 3;
      ASSERT_EQ(w->DataViewer()->Model()->headerData(kModified, Qt::Horizontal, Qt::DisplayRole).toString(),
                "Modified");
      EXPECT_FALSE(w->DataViewer()->RowAt(0).texts[kModified].isEmpty());
      // The view's own measure of the widest cell, margins included.
      EXPECT_LE(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(kModified), list->columnWidth(kModified))
          << w->DataViewer()->RowAt(0).texts[kModified].toStdString();
      Close();
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the locales is built";

  // A width the user gave is kept, narrow as it is.
  std::setlocale(LC_ALL, "C.UTF-8");
  TColumnWidths widths = DefaultColumnWidths();
  widths[13] = 60;
  ConfigFile->WriteIntegers("Viewer", widths.data(), int32_t(widths.size()));
  TExplorerForm* w = Start();
  test::SelectRows(w->RootViewer(), {"DATES(D:)"});
  w->RootViewer()->DoubleClick();
  EXPECT_EQ(w->DataViewer()->DetailsView()->columnWidth(3), 60);
}

TEST_F(NavigationTest, NewWindowOpensFurtherWithTheSameView) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({StandardDisc("ONE")});
  TExplorerForm* w = Start();
  test::SelectRows(w->RootViewer(), {"ONE(D:)"});
  w->RootViewer()->DoubleClick();
  test::SelectRows(w->DataViewer(), {"Docs"});
  w->DataViewer()->DoubleClick();

  track->NewWindow(w);
  ASSERT_EQ(TExplorerForm::Windows().size(), 2u);
  TExplorerForm* n = TExplorerForm::Windows().back();
  n->setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(n->pos(), w->pos() + QPoint(24, 24));
  EXPECT_EQ(n->size(), w->size());
  EXPECT_EQ(n->GetViewKind(), TExplorerForm::vkData);
  EXPECT_EQ(n->CurrentPath(), "D:\\Docs\\");
  EXPECT_EQ(Names(n->DataViewer()), (std::vector<std::string>{"Deep", "a.txt"}));
  // The copy's track works on its own: going up in it leaves the first window alone.
  n->ToolbarLevelUp();
  EXPECT_EQ(n->CurrentPath(), "D:\\");
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\");

  // Opening a folder in a new window: the new one shows it, this one stays.
  test::SelectRows(w->DataViewer(), {"Deep"});
  w->DataViewer()->PopupItemClick(TViewerData::tagNewWindow);
  ASSERT_EQ(TExplorerForm::Windows().size(), 3u);
  EXPECT_EQ(TExplorerForm::Windows().back()->CurrentPath(), "D:\\Docs\\Deep\\");
  EXPECT_EQ(TExplorerForm::Windows().back()->pos(), w->pos() + QPoint(24, 24));
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\");
}

TEST_F(NavigationTest, SendToCopiesASelectionOfTwoDrivesAsXorrisoExtracts) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  const std::string one = StandardDisc("ONE"), two = StandardDisc("TWO");
  DriveRig drives({one, two});
  TExplorerForm* w = Start();
  // One list holding both discs' roots, as a search over two volumes gives it.
  auto both = std::make_unique<TFileCollection>();
  for (int32_t e = 0; e < 2; ++e) {
    TFileCollection part;
    ASSERT_TRUE(track->ReadFolder(track->MakeEntryId(e), &part, nullptr, nullptr, nullptr));
    both->AppendFrom(part);
  }
  w->SetViewKind(TExplorerForm::vkData);
  w->DataViewer()->SetCollection(std::move(both));
  w->DataViewer()->Refill();
  w->DataViewer()->SelectAll();

  const fs::path out = dir / "out";
  fs::create_directories(out / "one");
  {
    FolderChooser chooser((out / "one").string());
    // The two discs hold the same names: the second disc's answer is Yes to All.
    messages.Then(mrYesToAll);
    EXPECT_TRUE(track->SendTo(w, 0));
    EXPECT_EQ(chooser.shown, 1);
  }
  EXPECT_EQ(track->GetLastDestination(), (out / "one").string() + "/");

  TTree expected = Extracted(one, "one");
  for (const auto& [name, bytes] : Extracted(two, "two")) expected[name] = bytes;
  EXPECT_EQ(Tree(out / "one"), expected);
  const std::vector<std::string> extra = w->DataViewer()->GetExtraList();
  EXPECT_EQ(extra.size(), 10u);

  // Cancelled at the second disc: the command ends, and what the first disc's
  // copy wrote is not reported.
  fs::create_directories(out / "two");
  FolderChooser again((out / "two").string());
  messages.Then(mrCancel);
  EXPECT_FALSE(track->SendTo(w, 0));
  EXPECT_TRUE(fs::exists(out / "two" / "readme.txt"));
  EXPECT_EQ(w->DataViewer()->GetExtraList(), extra);
  EXPECT_EQ(track->GetLastDestination(), (out / "two").string() + "/");
  EXPECT_EQ(track->DestinationMru.size(), 2u);
}

TEST_F(NavigationTest, DestinationHistoryKeepsEightMostRecentFirst) {
  TVTrack t;
  for (int i = 0; i < 9; ++i) t.AddDestinationMru("/data/f" + std::to_string(i) + "/");
  t.AddDestinationMru("/x");  // two characters: ignored
  ASSERT_EQ(t.DestinationMru.size(), 8u);
  EXPECT_EQ(t.GetLastDestination(), "/data/f8/");
  EXPECT_EQ(t.DestinationMru.back(), "/data/f1/");
  t.AddDestinationMru("/DATA/F4/");  // listed already: moves to the top, nothing dropped
  ASSERT_EQ(t.DestinationMru.size(), 8u);
  EXPECT_EQ(t.GetLastDestination(), "/DATA/F4/");
  EXPECT_EQ(t.DestinationMru.back(), "/data/f1/");
  EXPECT_EQ(std::count_if(t.DestinationMru.begin(), t.DestinationMru.end(),
                          [](const std::string& f) { return CompareNamesNoCase(f, "/data/f4/") == 0; }),
            1);
  EXPECT_EQ(t.GetDestinationMru().substr(0, 20), "/DATA/F4/\n/data/f8/\n");
}

TEST_F(NavigationTest, DragTwiceLeavesOnlyTheSecondDragsFiles) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({StandardDisc("ONE")});
  TExplorerForm* w = Start();
  test::SelectRows(w->RootViewer(), {"ONE(D:)"});
  w->RootViewer()->DoubleClick();
  std::vector<QList<QUrl>> offered;
  TViewer::SetDragRunner([&](QDrag& drag) {
    offered.push_back(drag.mimeData()->urls());
    return Qt::CopyAction;
  });
  auto drag = [&](std::initializer_list<std::string> names) {
    test::SelectRows(w->DataViewer(), names);
    w->DataViewer()->MouseDown(Qt::LeftButton, Qt::NoModifier, {5, 5});
    EXPECT_TRUE(w->DataViewer()->MouseMove(Qt::LeftButton, Qt::NoModifier, {5, 40}));
  };
  drag({"Docs", "readme.txt"});
  drag({"Other"});
  ASSERT_EQ(offered.size(), 2u);
  const fs::path folder = track->GetTempStorageFolder();
  EXPECT_EQ(Tree(folder), (TTree{{"Other", {'/'}}, {"Other/c.txt", test::ReadFileBytes(dir / "ONE-src/Other/c.txt")}}));
  ASSERT_EQ(offered[1].size(), 1);
  EXPECT_EQ(fs::path(offered[1][0].toLocalFile().toStdString()), folder / "Other");
  ASSERT_EQ(offered[0].size(), 2);
  EXPECT_EQ(fs::path(offered[0][0].toLocalFile().toStdString()), folder / "readme.txt");
}

TEST_F(NavigationTest, OpenStartsOnlyTheSelectedFiles) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({StandardDisc("ONE")});
  TExplorerForm* w = Start();
  std::vector<std::string> started;
  track->FileOpener = [&](const std::string& file) {
    started.push_back(file);
    return true;
  };
  test::SelectRows(w->RootViewer(), {"ONE(D:)"});
  w->RootViewer()->DoubleClick();
  test::SelectRows(w->DataViewer(), {"Docs", "readme.txt"});
  w->DataViewer()->PopupItemClick(TViewerData::tagOpen);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(fs::path(started[0]).filename(), "readme.txt");
  EXPECT_EQ(test::ReadFileBytes(started[0]), test::ReadFileBytes(dir / "ONE-src/readme.txt"));
  EXPECT_FALSE(fs::exists(fs::path(started[0]).parent_path() / "Docs"));
  // The single selected folder opened in this window.
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\");

  // Nothing could open the file: the user is told which, and the copy stays for a drag.
  w->ToolbarLevelUp();
  test::SelectRows(w->DataViewer(), {"readme.txt"});
  track->FileOpener = [](const std::string&) { return false; };
  messages.asked.clear();
  w->DataViewer()->PopupItemClick(TViewerData::tagOpen);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.kind, mkError);
  EXPECT_NE(messages.asked[0].request.msg.find(started[0]), std::string::npos) << messages.asked[0].request.msg;
  EXPECT_EQ(w->DataViewer()->GetExtraList(), std::vector<std::string>{started[0]});
}

TEST_F(NavigationTest, InvalidNamesMessageOncePerFolderUntilSuppressed) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeDisc("ODD", {{"WHAT?.TXT", "q"}, {"DIR/PLAIN.TXT", "p"}}, {"-relaxed-filenames"})});
  TExplorerForm* w = Start();
  const std::string text =
      "The current folder seems to contain invalid files names. Please select^^Preferences option from the View "
      "menu and try another settings^^on the ISO Reader tab in the Preferences dialog.";
  auto count = [&] {
    return std::count_if(messages.asked.begin(), messages.asked.end(),
                         [&](const auto& a) { return a.request.msg == text; });
  };
  messages.Then(mrOk);
  test::SelectRows(w->RootViewer(), {"ODD(D:)"});
  w->RootViewer()->DoubleClick();
  EXPECT_EQ(count(), 1);
  test::SelectRows(w->DataViewer(), {"DIR"});
  w->DataViewer()->DoubleClick();
  EXPECT_EQ(count(), 1) << "a folder without such names says nothing";
  messages.Then(mrOk, true);  // ticked: not again
  w->ToolbarLevelUp();
  EXPECT_EQ(count(), 2);
  test::SelectRows(w->DataViewer(), {"DIR"});
  w->DataViewer()->DoubleClick();
  w->ToolbarLevelUp();
  EXPECT_EQ(count(), 2);
}

// Deleted entries inside a folder sent to a folder or dragged out are never
// written: Send To says each with the words it has for a deleted entry that
// is selected itself, a drag leaves them out without a word, as it does
// such an entry.
TEST_F(NavigationTest, DeletedEntriesInsideASentFolderAreLeftOut) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  const fs::path src = dir / "deleted-src";
  fs::create_directories(src);
  test::WriteFileBytes(src / "gone.bin", std::vector<uint8_t>(10240, 'g'));
  test::WriteTextFile(src / "keep.txt", "keep");
  const std::string image = (dir / "deleted.img").string();
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=DELETED", image,
                       "3000"}).exitCode, 0);
  ASSERT_EQ(test::Run({"wrudf", image},
                      "y\nmkdir Dir\ncp gone.bin gone.bin\ncp keep.txt keep.txt\nmkdir OldDir\ncdc ..\ncdc ..\nquit\n",
                      src)
                .exitCode,
            0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(test::MarkEntriesDeleted(bytes, {"gone.bin", "OldDir"}).size(), 2u);
  test::WriteFileBytes(image, bytes);
  DriveRig drives({image});
  TExplorerForm* w = Start();
  const auto leftOut = [&] {
    std::vector<std::string> texts;
    for (const auto& a : messages.asked)
      if (a.request.helpContext == 1082) texts.push_back(a.request.msg);
    return texts;
  };
  test::SelectRows(w->RootViewer(), {"DELETED(D:)"});
  w->RootViewer()->DoubleClick();
  test::SelectRows(w->DataViewer(), {"Dir"});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  {
    FolderChooser chooser(out.string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(Tree(out), (TTree{{"Dir", {'/'}}, {"Dir/keep.txt", {'k', 'e', 'e', 'p'}}}));
  const std::string words =
      "^^seems to be inaccessible and will be removed out of the copying list.^^To retrieve the file data please "
      "try Scan UDF Disc.";
  EXPECT_EQ(leftOut(),
            (std::vector<std::string>{"File D:\\Dir\\gone.bin" + words, "File D:\\Dir\\OldDir" + words}));

  // The drop target asks for the files: they are copied then.
  TViewer::SetDragRunner([](QDrag& drag) {
    drag.mimeData()->urls();
    return Qt::CopyAction;
  });
  test::SelectRows(w->DataViewer(), {"Dir"});
  w->DataViewer()->MouseDown(Qt::LeftButton, Qt::NoModifier, {5, 5});
  EXPECT_TRUE(w->DataViewer()->MouseMove(Qt::LeftButton, Qt::NoModifier, {5, 40}));
  EXPECT_EQ(Tree(track->GetTempStorageFolder()), (TTree{{"Dir", {'/'}}, {"Dir/keep.txt", {'k', 'e', 'e', 'p'}}}));
  EXPECT_EQ(leftOut().size(), 2u);
}

// A disc cut short after its directories: the track ends before the data
// of the last file, which the volume still claims.
TEST_F(NavigationTest, FilesBeyondTheTrackAreaAreReportedInaccessible) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = MakeDisc("CUT", {{"a.txt", "a"}, {"zbig.bin", std::string(100000, 'z')}});
  fs::resize_file(iso, 40 * 2048);
  DriveRig drives({iso});
  TExplorerForm* w = Start();
  test::SelectRows(w->RootViewer(), {"CUT(D:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->CurrentPath(), "D:\\");
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_EQ(messages.asked.back().request.helpContext, 1621);
  EXPECT_EQ(messages.asked.back().request.msg.rfind("The current folder seems to contain inaccessible", 0), 0u);
}

// Folders with damaged records: in the root the Joliet record of "note.txt"
// (its ISO 9660 record is sound) and, in both trees, the record of the
// middle piece of "a.bin", a file of three pieces; in Sub the Joliet record
// of "y.txt". Shown, the root warns once of what was left out and how its
// ISO 9660 names mended it, lists NOTE.TXT, marks a.bin "Damaged" and warns
// of it as of a file that cannot be read. Sent to a folder before it was
// ever shown, Sub is warned of by the copy, which writes Y.TXT; shown
// afterwards, neither folder warns again.
TEST_F(NavigationTest, DamagedRecordsAreWarnedOfOnceAndADamagedFileIsMarked) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = MakeDisc("RECORDS", {{"a.bin", std::string(4096, 'a')},
                                               {"b.bin", std::string(4096, 'b')},
                                               {"c.bin", std::string(100, 'c')},
                                               {"note.txt", "note"},
                                               {"Sub/x.txt", "x"},
                                               {"Sub/y.txt", "y"}});
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  test::hostile::IsoImage image(bytes);
  ASSERT_TRUE(image.JoinIntoPieces("", {"a.bin", "b.bin", "c.bin"}));
  image.DamageSize(image.Record(true, "note.txt"));
  image.DamageSize(image.Record(true, "Sub/y.txt"));
  for (const bool joliet : {false, true}) {
    const std::vector<size_t> records = image.Records(joliet, "");
    const auto first = std::find(records.begin(), records.end(), image.Record(joliet, "a.bin"));
    ASSERT_TRUE(first != records.end() && first + 1 != records.end());
    image.DamageExtent(*(first + 1));
  }
  test::WriteFileBytes(iso, bytes);
  DriveRig drives({iso});
  TExplorerForm* w = Start();
  const auto asked = [&](int help) {
    return std::count_if(messages.asked.begin(), messages.asked.end(),
                         [&](const auto& a) { return a.request.helpContext == help; });
  };
  test::SelectRows(w->RootViewer(), {"RECORDS(D:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"NOTE.TXT", "Sub", "a.bin"}));
  ASSERT_EQ(asked(1727), 1);
  const auto warning = std::find_if(messages.asked.begin(), messages.asked.end(),
                                    [](const auto& a) { return a.request.helpContext == 1727; });
  EXPECT_EQ(warning->request.msg,
            "The folder D:\\ holds 2 damaged records, left out: what a damaged record names is not listed or copied "
            "from it.^^The ISO 9660 names hold sound records of NOTE.TXT, listed and copied as they give them.");
  EXPECT_EQ(asked(1621), 1) << "a.bin cannot be read whole";
  for (int r = 0; r < w->DataViewer()->Model()->rowCount(); ++r) {
    const auto& row = w->DataViewer()->RowAt(r);
    EXPECT_EQ(row.texts[TViewerData::colAttributes].toStdString(), row.texts[0] == "a.bin" ? "Damaged" : "")
        << row.texts[0].toStdString();
  }
  test::SelectRows(w->DataViewer(), {"Sub"});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  {
    FolderChooser chooser(out.string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(Tree(out), (TTree{{"Sub", {'/'}}, {"Sub/x.txt", {'x'}}, {"Sub/Y.TXT", {'y'}}}));
  ASSERT_EQ(asked(1727), 2);
  EXPECT_EQ(messages.asked.back().request.msg.rfind("The folder D:\\Sub\\ holds 1 damaged record", 0), 0u)
      << messages.asked.back().request.msg;
  test::SelectRows(w->DataViewer(), {"Sub"});
  w->DataViewer()->DoubleClick();
  ASSERT_EQ(w->CurrentPath(), "D:\\Sub\\");
  w->ToolbarLevelUp();
  ASSERT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_EQ(asked(1727), 2) << "once for each folder";
}

// A Joliet disc whose M path table names a file's block for every folder
// (the table the window reads by default), and one of whose files is
// recorded past the disc's end: the disc is read folder by folder after the
// forced-scan warning, the root shows every folder and file, and opening it
// warns of the file that cannot be read.
TEST_F(NavigationTest, ALyingPathTableIsScannedAndAFilePastTheEndIsWarnedOf) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = MakeDisc("LYING", {{"a.txt", "a"}, {"far.bin", std::string(5000, 'f')},
                                             {"Docs/b.txt", "b"}, {"Docs/Deep/c.txt", "c"}});
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  ASSERT_TRUE(test::hostile::LieInPathTableAndPastTheEnd(bytes, "a.txt", "far.bin"));
  test::WriteFileBytes(iso, bytes);
  DriveRig drives({iso});
  TExplorerForm* w = Start();
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.helpContext, 1401);
  EXPECT_EQ(messages.asked[0].request.msg.rfind("Disk in the drive D: seems to contain invalid Path Table.^^The "
                                                "program will completely scan",
                                                0),
            0u)
      << messages.asked[0].request.msg;
  test::SelectRows(w->RootViewer(), {"LYING(D:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Docs", "a.txt", "far.bin"}));
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[1].request.helpContext, 1621);
  EXPECT_EQ(messages.asked[1].request.msg.rfind("The current folder seems to contain inaccessible", 0), 0u);
  test::SelectRows(w->DataViewer(), {"Docs"});
  w->DataViewer()->DoubleClick();
  test::SelectRows(w->DataViewer(), {"Deep"});
  w->DataViewer()->DoubleClick();
  EXPECT_EQ(w->CurrentPath(), "D:\\Docs\\Deep\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(messages.asked.size(), 2u);
}

TEST_F(NavigationTest, AnAudioDiscOpensItsTrackViewAndNewWindowCopiesIt) {
  test::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(500 * 2352, 0));
  test::WriteTextFile(dir / "audio.cue",
                      "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                      "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
  DriveRig drives({(dir / "audio.cue").string()});
  TExplorerForm* w = Start();
  ASSERT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekAudioCD);
  w->RootViewer()->SelectAll();
  w->RootViewer()->DoubleClick();
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkAudio);
  EXPECT_EQ(w->CurrentPath(), "D:\\");
  EXPECT_FALSE(w->Action("SendTo1")->isEnabled()) << "nothing is selected yet";
  w->AudioViewer()->SelectAll();
  EXPECT_TRUE(w->Action("SendTo1")->isEnabled()) << "audio tracks can be sent to a folder";

  track->NewWindow(w);
  ASSERT_EQ(TExplorerForm::Windows().size(), 2u);
  TExplorerForm* n = TExplorerForm::Windows().back();
  n->setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(n->GetViewKind(), TExplorerForm::vkAudio);
  EXPECT_EQ(n->CurrentPath(), "D:\\");

  // Going up from the tracks is the root; opening the root never makes a new window.
  w->ToolbarLevelUp();
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);
  EXPECT_TRUE(track->OpenFolder(w, 0, 1, true));
  EXPECT_EQ(TExplorerForm::Windows().size(), 2u);
}

TEST_F(NavigationTest, UnreadableFoldersLeaveTheWindowWhereItWas) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  const std::string one = StandardDisc("ONE"), two = StandardDisc("TWO");
  DriveRig drives({one, two});
  TExplorerForm* w = Start();
  const std::vector<int32_t> root = DirectoryExtents(one, "."), docs = DirectoryExtents(two, "Docs");
  ASSERT_EQ(root.size(), 2u);
  ASSERT_EQ(docs.size(), 2u);
  for (int32_t sector : root) drives.emus[0]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
  for (int32_t sector : docs) drives.emus[1]->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});

  // An unreadable root: its own message; the window keeps its view and path.
  test::SelectRows(w->RootViewer(), {"ONE(D:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_EQ(messages.asked.back().request.helpContext, 1603);
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);
  EXPECT_EQ(w->CurrentPath(), "");

  test::SelectRows(w->RootViewer(), {"TWO(E:)"});
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->CurrentPath(), "E:\\");
  test::SelectRows(w->DataViewer(), {"Docs"});
  w->DataViewer()->DoubleClick();
  EXPECT_EQ(messages.asked.back().request.msg, "Unable to read the folder E:\\Docs\\");
  EXPECT_EQ(w->CurrentPath(), "E:\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Docs", "Other", "readme.txt"}));
  EXPECT_TRUE(w->isEnabled());
  EXPECT_FALSE(w->Busy());
}

// The disc goes after every command count of a walk down and across its
// folders, told to the coordinator as a real drive's notice is: the first
// folder that cannot be read is said once, with the root's own message for
// the root, the window stays where it was, and nothing else is said once
// the coordinator has dealt with the removal. A disc that goes only after
// the last directory was read leaves the walk whole.
TEST_F(NavigationTest, RemovalAtEveryStepOfOpeningFoldersIsSaidOnce) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = StandardDisc("ONE");
  const std::vector<std::pair<std::string, std::string>> walk = {
      {"ONE(D:)", "D:\\"}, {"Docs", "D:\\Docs\\"}, {"Deep", "D:\\Docs\\Deep\\"}};
  uint32_t reads = 0;  // the commands of the whole walk up to its last read
  const auto run = [&](uint32_t removeAfter, int* used) {
    DriveRig drives({one});
    drives.emus[0]->SetDiscChangeHook(
        [](bool arrival) { platform::DeviceTable::Instance().PostDiscNotice('D', arrival); });
    TExplorerForm* w = Start();
    ASSERT_NE(w, nullptr);
    messages.asked.clear();
    const size_t logged = drives.emus[0]->Log().size();
    if (removeAfter) drives.emus[0]->RemoveAfterCommands(removeAfter);
    std::string failed;
    for (const auto& [name, path] : walk) {
      const std::string before = w->CurrentPath();
      test::SelectRows(w->CurrentViewer(), {name});
      w->CurrentViewer()->DoubleClick();
      if (w->CurrentPath() == path) continue;
      EXPECT_EQ(w->CurrentPath(), before);
      failed = path;
      break;
    }
    // Across from Deep: Other, through the path box's parent.
    if (failed.empty()) {
      w->ToolbarLevelUp();
      w->ToolbarLevelUp();
      test::SelectRows(w->DataViewer(), {"Other"});
      w->DataViewer()->DoubleClick();
      if (w->CurrentPath() != "D:\\Other\\") failed = "D:\\Other\\";
    }
    const auto& log = drives.emus[0]->Log();
    if (used) *used = int(log.size() - logged);
    for (size_t k = logged; used && k < log.size(); ++k)
      if (log[k].cdb[0] == 0xBE || log[k].cdb[0] == 0x28) reads = uint32_t(k - logged + 1);
    QApplication::processEvents();  // the coordinator learns of the removal
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(w->Busy());
    EXPECT_EQ(TExplorerForm::Windows().size(), 1u);
    if (!removeAfter || removeAfter >= reads) {
      // Only the mode sense after the last read failed: every folder was read.
      EXPECT_EQ(failed, "");
      EXPECT_TRUE(messages.asked.empty());
    } else {
      ASSERT_NE(failed, "") << "a walk over a removed disc succeeded";
      ASSERT_EQ(messages.asked.size(), 1u);
      if (failed == "D:\\") EXPECT_EQ(messages.asked[0].request.helpContext, 1603);
      else EXPECT_EQ(messages.asked[0].request.msg, "Unable to read the folder " + failed);
    }
    Close();
  };
  test::SweepRemovals(run, 60, 3);
}

// The disc is changed for another in the middle of a Send To, told by the
// drive alone as an ATAPI drive tells it: the copy ends with the removal's
// message, said once, nothing of the other disc is written, and once the
// copy ended the window shows the other disc in the drive.
TEST_F(NavigationTest, ADiscChangedDuringSendToEndsItAndTheOtherDiscIsShown) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = StandardDisc("ONE"), two = StandardDisc("TWO");
  const TTree first = Extracted(one, "one");
  int stopped = 0;
  for (const uint32_t after : {2u, 4u, 6u, 8u, 12u}) {
    SCOPED_TRACE("changed after " + std::to_string(after) + " commands");
    DriveRig drives({one});
    TExplorerForm* w = Start();
    ASSERT_NE(w, nullptr);
    test::SelectRows(w->RootViewer(), {"ONE(D:)"});
    w->RootViewer()->DoubleClick();
    w->DataViewer()->SelectAll();
    const fs::path out = dir / ("out" + std::to_string(after));
    fs::create_directories(out);
    messages.asked.clear();
    std::string why;
    drives.emus[0]->ChangeAfterCommands(after, platform::DiscImage::Load(two, why), platform::ChangeStyle::Atapi);
    {
      FolderChooser chooser(out.string());
      track->SendTo(w, 0);
    }
    for (const auto& [name, bytes] : Tree(out)) {
      const auto found = first.find(name);
      ASSERT_NE(found, first.end()) << name;
      EXPECT_EQ(bytes, found->second) << name << ": not the first disc's, whole";
    }
    size_t said = 0;
    for (const auto& a : messages.asked) said += a.request.msg == "Drive is not ready. Process is terminated";
    EXPECT_LE(said, 1u);
    if (said == 0) {
      EXPECT_EQ(Tree(out), first) << "a copy that said nothing copied the whole first disc";
    } else {
      ++stopped;
      ASSERT_TRUE(test::PumpDeferred(*track));
      EXPECT_EQ(track->Entries[0]->Name, "TWO");
    }
    Close();
  }
  EXPECT_GT(stopped, 0) << "the disc never changed during a copy";
}

// The system tells of a disc changed while nothing read it (its polling
// took the drive's word of it, so that the drive says nothing more): the
// drive's entry shows the other disc, not the first one's volume.
TEST_F(NavigationTest, ADiscChangedAsTheSystemTellsIsShownAsTheOther) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = StandardDisc("ONE"), two = StandardDisc("TWO");
  DriveRig drives({one});
  ASSERT_NE(Start(), nullptr);
  ASSERT_EQ(track->Entries[0]->Name, "ONE");
  std::string why;
  drives.emus[0]->ChangeAfterCommands(1, platform::DiscImage::Load(two, why), platform::ChangeStyle::Quiet);
  EXPECT_TRUE(track->Entries[0]->Reader->GetVendor().size() > 0);  // a command: the disc is changed after it
  platform::DeviceTable::Instance().PostDiscNotice('D', false);
  platform::DeviceTable::Instance().PostDiscNotice('D', true);
  EXPECT_TRUE(test::PumpUntil([&] { return track->Entries[0]->Name == "TWO"; }));
  EXPECT_TRUE(messages.asked.empty());
}

TEST_F(NavigationTest, AStoredImageIsBrowsedAndItsDiscAskedForBeforeSendTo) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = StandardDisc("ONE");
  {
    DriveRig drives({iso});
    Start();
    std::shared_ptr<TVolume> volume = track->Entries[0]->Volume;
    ASSERT_TRUE(volume && volume->ReadSubtree(0, nullptr));
    ASSERT_EQ(volume->SaveToFile((dir / "images" / "one.CDI").string()), 0);
    Close();
  }
  DriveRig drives({""});
  TExplorerForm* w = Start();
  const TFolderId image = track->MakeEntryId(1);
  ASSERT_EQ(track->GetEntryKind(image), ekImage);
  test::SelectRows(w->RootViewer(), {"ONE"});
  w->RootViewer()->DoubleClick();
  EXPECT_EQ(w->CurrentPath(), "ONE\\");
  test::SelectRows(w->DataViewer(), {"Docs"});
  w->DataViewer()->DoubleClick();
  EXPECT_EQ(w->CurrentPath(), "ONE\\Docs\\");
  EXPECT_EQ(w->PathBox()->PathLines(), (std::vector<std::string>{"ONE\\", "Docs"}));
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Deep", "a.txt"}));
  w->ToolbarLevelUp();
  EXPECT_EQ(w->CurrentPath(), "ONE\\");
  EXPECT_EQ(Names(w->DataViewer()), (std::vector<std::string>{"Docs", "Other", "readme.txt"}));

  // Send To from an image: refused without a word while it does not apply to
  // images; otherwise the disc is asked for, and Cancel copies nothing.
  test::SelectRows(w->DataViewer(), {"readme.txt"});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  SetOptionValue(TOption::peApplySendToToImage, 0);
  {
    FolderChooser chooser(out.string());
    EXPECT_FALSE(track->SendTo(w, 0));
  }
  const size_t before = messages.asked.size();
  SetOptionValue(TOption::peApplySendToToImage, 1);
  messages.Then(mrCancel);
  {
    FolderChooser chooser(out.string());
    EXPECT_FALSE(track->SendTo(w, 0));
  }
  ASSERT_EQ(messages.asked.size(), before + 1);
  EXPECT_EQ(messages.asked.back().request.msg.rfind("Insert the disk \"ONE\"", 0), 0u);
  EXPECT_TRUE(fs::is_empty(out));

  // With its disc in the drive the image is a mirror, and the copy reads the drive.
  ASSERT_TRUE(drives.emus[0]->LoadFile(iso));
  track->DeviceChange(true);
  ASSERT_EQ(track->GetEntryKind(image), ekMirror);
  test::SelectRows(w->DataViewer(), {"readme.txt"});
  {
    FolderChooser chooser(out.string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(messages.asked.size(), before + 1);
  EXPECT_EQ(test::ReadFileBytes(out / "readme.txt"), test::ReadFileBytes(dir / "ONE-src/readme.txt"));
}

}  // namespace
}  // namespace vt
