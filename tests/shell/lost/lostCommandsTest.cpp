// The commands of a lost-object window against an emulated drive holding a
// genisoimage disc: the "lost" objects are the records of the disc's root
// listing, handed to a window as a scan would. Send To and Rescue copy only
// files with data, New Window lists a lost folder's directory, and Copy and
// Identify gives a copied file the name the identifier library proposes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "disc/model/IdentAPI.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/lost/dListLst.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/identBinding.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

using test::Pattern;

// A cabinet cut short: its header records 4096 bytes, the file holds 64, so
// the identifier is not sure of it (37 %).
const std::string kShortCabinet = std::string("MSCF\0\0\0\0\0\x10\0\0", 12) + std::string(52, '\0');

// A 1 x 1 RGB picture (signature, IHDR, IDAT of zlib.compress(b"\0\xff\0\0"), IEND).
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
    "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

using test::SelectRows;

std::vector<std::string> Names(TViewer* v) {
  std::vector<std::string> names;
  for (const TViewRow& r : v->Model()->Rows()) names.push_back(r.texts[0].toStdString());
  return names;
}

// The disc of the lost objects, made in a test folder of its own before the
// rig's drives take it.
struct LostDisc {
  test::OptionScope options;
  test::TempDir dir;
  std::string big = Pattern(100000);
  std::string iso = (dir / "d.iso").string();

  LostDisc() {
    for (const auto& [name, data] : std::map<std::string, std::string>{{"File0001", kPng},
                                                                      {"File0002", kShortCabinet},
                                                                      {"data.bin", big},
                                                                      {"zero.txt", ""},
                                                                      {"Sub/inner.txt", "inner"},
                                                                      {"Sub2/x.txt", "x"}}) {
      fs::create_directories((dir / "src" / name).parent_path());
      test::WriteTextFile(dir / "src" / name, data);
    }
    test::IsoImage(dir / "src", iso).Joliet().Label("DISC").Make();
  }
};

// The disc in a drive, the coordinator started on it and a lost objects
// window listing the records of the disc's root.
struct LostRig : LostDisc, test::TrackRig {
  TListLostFilesForm* lost = nullptr;
  fs::path out;

  LostRig() : TrackRig(dir, {iso}) {
    fs::create_directories(dir / "tmp");
    EXPECT_TRUE(StartUp());
    TExplorerForm* w = TExplorerForm::Windows().front();
    SelectRows(w->RootViewer(), {"DISC(D:)"});
    w->RootViewer()->DoubleClick();
    // The root's records stand for what a scan found.
    auto found = std::make_unique<TFileCollection>();
    found->AppendFrom(*w->DataViewer()->Collection());
    lost = track->OpenLostWindow(std::string(kLostWindowCaption) + "(D:)", std::move(found), nullptr, 0);
    lost->setAttribute(Qt::WA_DeleteOnClose, false);
    out = dir / "out";
    fs::create_directories(out);
  }
  std::string Read(const fs::path& p) {
    const auto bytes = test::ReadFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST(LostCommands, SendToAndRescueCopyOnlyFilesWithData) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  TViewerLost* v = r.lost->LostViewer();
  EXPECT_EQ(r.lost->windowTitle(), "Lost objects detected on disc (D:)");
  // By name, A to Z, as a window without a stored record lists them.
  EXPECT_EQ(Names(v), (std::vector<std::string>{"Sub", "Sub2", "data.bin", "File0001", "File0002", "zero.txt"}));
  v->SelectAll();
  {
    test::FolderChooser chooser(r.out.string());
    r.lost->SendTo1Click();
  }
  EXPECT_EQ(r.Read(r.out / "data.bin"), r.big);
  EXPECT_EQ(r.Read(r.out / "File0001"), kPng);
  EXPECT_FALSE(fs::exists(r.out / "zero.txt"));
  EXPECT_FALSE(fs::exists(r.out / "Sub"));
  std::vector<std::string> warnings;
  for (const auto& a : r.messages.asked) warnings.push_back(a.request.msg.substr(0, a.request.msg.find("^^")));
  EXPECT_EQ(warnings, (std::vector<std::string>{"Folder Sub will be removed out of the copying list.",
                                                "Folder Sub2 will be removed out of the copying list.",
                                                "File zero.txt"}));
  EXPECT_EQ(v->GetExtraList().size(), 3u);

  // Rescue of lost files with zeroes filled in runs the rescue worker on the disc.
  fs::remove_all(r.out);
  fs::create_directories(r.out);
  SetOptionValue(TOption::RescueOverreadCfgComboList, 2);
  SelectRows(v, {"data.bin"});
  {
    test::FolderChooser chooser(r.out.string());
    r.lost->Rescue1Click();
    EXPECT_EQ(chooser.shown, 1);
  }
  EXPECT_EQ(r.runner.lastCaption, "CD Data Rescue - Finished");
  EXPECT_EQ(r.Read(r.out / "data.bin"), r.big);
}

// A drag out offers, and once dropped writes, only the files with data.
TEST(LostCommands, DragOutCopiesTheFilesWithDataIntoTheDragFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  QList<QUrl> urls;
  TViewer::SetDragRunner([&urls](QDrag& drag) {
    urls = drag.mimeData()->urls();
    return Qt::CopyAction;
  });
  TViewerLost* v = r.lost->LostViewer();
  v->SelectAll();
  v->MouseDown(Qt::LeftButton, Qt::NoModifier, {0, 0});
  EXPECT_TRUE(v->MouseMove(Qt::LeftButton, Qt::NoModifier, {30, 30}));
  TViewer::SetDragRunner(nullptr);
  std::vector<std::string> dropped;
  for (const QUrl& u : urls) dropped.push_back(fs::path(u.toLocalFile().toStdString()).filename().string());
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{"File0001", "File0002", "data.bin"}));
  ASSERT_FALSE(urls.empty());
  EXPECT_EQ(r.Read(fs::path(r.track->GetTempStorageFolder()) / "data.bin"), r.big);
}

// Ctrl+R, a name typed and Return: the record is renamed and nothing is
// opened (Return belongs to the edit, not to the list); the next Ctrl+S
// copies as usual. Return on an unchanged name is refused as a clash.
TEST(LostCommands, ReturnEndsARenameWithoutOpeningTheFile) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  std::vector<std::string> opened;
  r.track->FileOpener = [&opened](const std::string& file) {
    opened.push_back(file);
    return true;
  };
  TViewerLost* v = r.lost->LostViewer();
  r.lost->show();
  QApplication::setActiveWindow(r.lost);
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.lost));
  const auto rename = [&](const std::string& from, const std::string& to) {
    SelectRows(v, {from});
    v->DetailsView()->setCurrentIndex(v->Model()->index(v->FindRow([&](const TViewRow& row) {
      return row.texts[0].toStdString() == from;
    }), 0));
    QTest::keySequence(r.lost, QKeySequence(Qt::CTRL | Qt::Key_R));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "Ctrl+R opens the caption's editor";
    EXPECT_EQ(editor->text().toStdString(), from) << "it starts from the name";
    editor->selectAll();
    if (to != from) QTest::keyClicks(editor, QString::fromStdString(to));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(test::PumpUntil([&] { return QApplication::focusWidget() != editor; }));
  };
  rename("data.bin", "renamed.bin");
  const auto listed = [v](const std::string& name) {
    return v->FindRow([&](const TViewRow& row) { return row.texts[0].toStdString() == name; }) >= 0;
  };
  EXPECT_TRUE(listed("renamed.bin"));
  EXPECT_FALSE(listed("data.bin"));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(r.messages.asked.empty());
  EXPECT_TRUE(r.runner.lastCaption.empty()) << "nothing was copied to be opened: " << r.runner.lastCaption;

  rename("renamed.bin", "renamed.bin");
  ASSERT_EQ(r.messages.asked.size(), 1u);
  EXPECT_EQ(r.messages.asked[0].request.msg, "Unable to rename renamed.bin. File already exists.");
  EXPECT_TRUE(listed("renamed.bin"));
  EXPECT_TRUE(opened.empty());

  SelectRows(v, {"renamed.bin"});
  {
    test::FolderChooser chooser(r.out.string());
    QTest::keySequence(r.lost, QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(chooser.shown, 1);
  }
  EXPECT_EQ(r.Read(r.out / "renamed.bin"), r.big);
}

TEST(LostCommands, NewWindowListsEachLostFolderInAWindowOfItsOwn) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  r.lost->move(100, 80);
  TCDReader* reader = r.track->Readers.front().get();
  const bool capabilities = reader->GetUseDriveCapabilities();
  const size_t before = r.track->ResultWindows.size();
  SelectRows(r.lost->LostViewer(), {"Sub", "Sub2", "data.bin"});
  r.lost->NewWindow1Click();
  ASSERT_EQ(r.track->ResultWindows.size(), before + 2);
  const char* names[2] = {"Sub", "Sub2"};
  const std::vector<std::string> listed[2] = {{"inner.txt"}, {"x.txt"}};
  for (int j = 0; j < 2; ++j) {
    auto* w = qobject_cast<TListLostFilesForm*>(r.track->ResultWindows[before + size_t(j)].data());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle().toStdString(), std::string("Lost objects detected in: ") + names[j]);
    EXPECT_EQ(w->pos(), r.lost->pos() + QPoint(24 * (j + 1), 24 * (j + 1)));
    EXPECT_EQ(Names(w->LostViewer()), listed[j]);
    EXPECT_EQ(w->LostViewer()->Collection()->GetSize(0), j == 0 ? 5 : 1);
  }
  EXPECT_EQ(reader->GetUseDriveCapabilities(), capabilities);
  EXPECT_TRUE(r.messages.asked.empty());

  // A folder whose directory cannot be read is named in a message; no window opens for it.
  TFileCollection* c = r.lost->LostViewer()->Collection();
  c->GetItem(-1)->Flags = MakeExtentWord(5000000);
  SelectRows(r.lost->LostViewer(), {"Sub"});
  r.lost->NewWindow1Click();
  ASSERT_EQ(r.messages.asked.size(), 1u);
  EXPECT_EQ(r.messages.asked[0].request.msg, "Sub is not accessible.");
  std::erase_if(r.track->ResultWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  EXPECT_EQ(r.track->ResultWindows.size(), before + 2);
}

TEST(LostCommands, CopyAndIdentifyRenamesTheCopiedFile) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  TViewerLost* v = r.lost->LostViewer();

  test::IdentifierBindingScope binding;
  SetIdentifierLibraryPath(r.dir / "none" / "libident.so");
  SelectRows(v, {"File0001"});
  r.lost->Identify1Click();
  ASSERT_EQ(r.messages.asked.size(), 1u);
  EXPECT_EQ(r.messages.asked[0].request.msg, "Unable to identify the files. libident.so is not found");
  EXPECT_TRUE(fs::is_empty(r.out));

  SetIdentifierLibraryPath(test::BuildDir() / "libident.so");
  r.messages.asked.clear();
  r.messages.fallback = {mrYes, false};
  SelectRows(v, {"File0001", "data.bin"});
  {
    test::FolderChooser chooser(r.out.string());
    r.lost->Identify1Click();
  }
  // The picture is renamed to the proposed name; the unknown data asks and stays.
  TFileCollection* c = v->Collection();
  int32_t png = -1;
  for (int32_t i = 0; i < c->FileCount(); ++i)
    if (c->GetName(i).rfind("File0001", 0) == 0) png = i;
  ASSERT_GE(png, 0);
  const std::string proposed = c->GetName(png);
  EXPECT_EQ(fs::path(proposed).extension(), ".png") << proposed;
  EXPECT_FALSE(c->GetDescription(png).empty());
  EXPECT_EQ(r.Read(r.out / proposed), kPng);
  EXPECT_FALSE(fs::exists(r.out / "File0001"));
  EXPECT_TRUE(fs::exists(r.out / "data.bin"));
  bool unidentified = false;
  for (const auto& a : r.messages.asked)
    if (a.request.msg.rfind("Unable to identify file: data.bin.", 0) == 0) unidentified = a.request.helpContext == 1618;
  EXPECT_TRUE(unidentified);
  EXPECT_EQ(IdentifierBindingState(), 0) << "the library is unloaded after the batch";
  const std::vector<std::string> listed = Names(v);
  EXPECT_NE(std::find(listed.begin(), listed.end(), proposed), listed.end()) << "the list is refilled";
}

// A file the identifier is not sure of asks before it is renamed: Yes gives
// the copy and its row the proposed name, No keeps both as they were.
TEST(LostCommands, CopyAndIdentifyAsksBeforeARenameItIsNotSureOf) {
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    int answer;
    const char* copied;  // the copy's name and the row's
  };
  for (const Case c : {Case{mrNo, "File0002"}, Case{mrYes, "File0002.cab"}}) {
    SCOPED_TRACE(c.copied);
    LostRig r;
    TViewerLost* v = r.lost->LostViewer();
    test::IdentifierBindingScope binding;
    SetIdentifierLibraryPath(test::BuildDir() / "libident.so");
    r.messages.Then(c.answer);
    SelectRows(v, {"File0002"});
    {
      test::FolderChooser chooser(r.out.string());
      r.lost->Identify1Click();
    }
    ASSERT_EQ(r.messages.asked.size(), 1u);
    const TMessageRequest& asked = r.messages.asked[0].request;
    EXPECT_EQ(asked.msg,
              "Not sure the file File0002 is identified correctly.^^File type suggested: .cab, identification "
              "reliability: 37%.^^Accept?");
    EXPECT_EQ(asked.helpContext, 1617);
    EXPECT_EQ(asked.flags & mf::ButtonMask, mf::Yes | mf::No | mf::Help);
    EXPECT_TRUE(asked.offerDontShowAgain);
    EXPECT_EQ(r.Read(r.out / c.copied), kShortCabinet);
    EXPECT_EQ(fs::exists(r.out / "File0002"), c.answer == mrNo);
    const std::vector<std::string> listed = Names(v);
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.copied), listed.end());
  }
}

// The proposed name is taken by a file the command did not write: the copy
// keeps its own name, the user's file stays as it was, and the user is told.
TEST(LostCommands, CopyAndIdentifyNeverReplacesAFileItDidNotWrite) {
  VT_REQUIRE_TOOL("genisoimage");
  LostRig r;
  TViewerLost* v = r.lost->LostViewer();
  test::IdentifierBindingScope binding;
  SetIdentifierLibraryPath(test::BuildDir() / "libident.so");
  test::WriteTextFile(r.out / "File0002.cab", "the user's own");
  r.messages.Then(mrYes);
  SelectRows(v, {"File0002"});
  {
    test::FolderChooser chooser(r.out.string());
    r.lost->Identify1Click();
  }
  ASSERT_EQ(r.messages.asked.size(), 2u);
  EXPECT_EQ(r.messages.asked[1].request.msg, "Fatal error. Unable to identify the file: File0002");
  EXPECT_EQ(r.Read(r.out / "File0002"), kShortCabinet);
  EXPECT_EQ(r.Read(r.out / "File0002.cab"), "the user's own");
}

}  // namespace
}  // namespace vt
