// The Short CD/DVD Image command against emulated drives: the image file in
// the images folder, the mirrored entry that lists as the disc did (also once
// the disc has left), the refusals and failures with their messages, a
// removal while the folders are read, the image made when a disc arrives, the
// window's command, and the save dialog that asks for a name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <filesystem>

#include "disc/model/kDepot.h"
#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kProgres.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;
using test::MakeNestedDisc;
using test::PumpDeferred;
using test::OptionScope;

// Every folder and file below an entry's root, one line each: path, size, date.
std::vector<std::string> Listing(TVTrack& track, TFolderId root) {
  TFileCollection c;
  TFileCollectionFilter filter;
  filter.SetFlags(ffRecursive | ffHidden);
  EXPECT_TRUE(track.ReadFolder(root, &c, nullptr, nullptr, &filter));
  std::vector<std::string> lines;
  auto line = [&](int32_t item, const char* tail) {
    // The path below the root prefix, which differs between a drive and an image.
    std::string path = track.GetFolderPath(c.GetParentId(item));
    path = path.substr(std::min(path.find('\\'), path.size()));
    lines.push_back(path + c.GetName(item) + tail + "\t" + std::to_string(c.GetSize(item)) + "\t" +
                    c.GetDateText(item));
  };
  for (int32_t i = 0; i < c.FolderCount(); ++i) line(~i, "\\");
  for (int32_t i = 0; i < c.FileCount(); ++i) line(i, "");
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ShortImageTest : public test::OwnCoordinatorTest {
 protected:
  void SetUp() override {
    OwnCoordinatorTest::SetUp();
    SetOptionValue(TOption::peImageNameCreation, 0);
  }
  void TearDown() override { SetImageSaveDialog(nullptr); }
  static std::unique_ptr<TVTrack> Start() { return test::CoordinatorRig::StartedCoordinator(false); }
};

TEST_F(ShortImageTest, RootViewMakesAMirroredImageThatOutlivesTheDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({one});
  TScriptedMessageService msgs;
  auto track = Start();
  TExplorerForm* window = TExplorerForm::Windows().at(0);
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(track->GetEntryKind(d), ekDataCD);
  window->UpdateToolButtons();
  EXPECT_TRUE(window->Button(btShortImage)->isEnabled());
  const std::vector<std::string> fromDisc = Listing(*track, d);
  ASSERT_EQ(fromDisc.size(), 6u) << testing::PrintToString(fromDisc);
  EXPECT_EQ(fromDisc[0].substr(0, 6), "\\Docs\\");

  window->RunCommand(ecShortImage);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg, "CD/DVD Image: ONE^^is created successfully");
  EXPECT_EQ(msgs.asked[0].request.kind, mkApplication);
  EXPECT_EQ(msgs.asked[0].request.owner, static_cast<QWidget*>(window));
  EXPECT_EQ(FilesIn(images), std::vector<std::string>{"ONE.CDI"});
  ASSERT_EQ(track->GetEntryCount(), 2);
  const TFolderId image = track->MakeEntryId(1);
  EXPECT_EQ(track->GetEntryKind(image), ekMirror);
  EXPECT_EQ(track->GetEntryLetter(image), 'D');
  EXPECT_EQ(track->GetEntryFlags(image), uint32_t(efEntryData));
  EXPECT_EQ(track->GetEntryName(image), "ONE");
  EXPECT_EQ(track->Entries[0]->Volume, track->Entries[1]->Volume);
  EXPECT_EQ(track->Entries[1]->Volume->ImagePath(), (images / "ONE.CDI").string());
  EXPECT_EQ(track->Entries[1]->Volume->Header().GetDisplayLabel(), "ONE");
  // The descriptor's blank-padded texts are kept trimmed: an empty one reads "None".
  const std::vector<std::string> fields = track->ImageFileFields(image);
  ASSERT_EQ(fields.size(), 20u);
  EXPECT_EQ(fields[8], "Publisher");
  EXPECT_EQ(fields[9], "None");
  EXPECT_EQ(fields[12], "Application");
  EXPECT_EQ(fields[13].rfind("GENISOIMAGE", 0), 0u);
  EXPECT_NE(fields[13].back(), ' ');
  EXPECT_EQ(Listing(*track, image), fromDisc);

  // The disc now mirrors a stored image: no second image of it.
  window->RunCommand(ecShortImage);
  ASSERT_EQ(msgs.asked.size(), 2u);
  EXPECT_EQ(msgs.asked[1].request.msg, "Unable to duplicate Image for CD(DVD):^^ONE");
  EXPECT_EQ(msgs.asked[1].request.helpContext, 1403);
  EXPECT_EQ(track->GetEntryCount(), 2);

  drives.emus[0]->RemoveDisc();
  track->DeviceChange(false);
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);
  EXPECT_EQ(track->GetEntryKind(image), ekImage);
  EXPECT_EQ(track->GetEntryLetter(image), '?');
  EXPECT_EQ(Listing(*track, image), fromDisc);
  // Browsed in the window as the disc was.
  TFileCollection top;
  ASSERT_TRUE(track->ReadFolder(image, &top, nullptr, nullptr, nullptr));
  TFolderId docs = kNoFolderId;
  for (int32_t i = 0; i < top.FolderCount(); ++i)
    if (top.GetName(~i) == "Docs") docs = top.GetFolderId(~i);
  ASSERT_TRUE(window->Navigate(true, "ONE\\Docs\\", 0, false, docs));
  EXPECT_EQ(window->CurrentPath(), "ONE\\Docs\\");
  std::vector<std::string> names;
  for (int r = 0; r < window->DataViewer()->Model()->rowCount(); ++r)
    names.push_back(window->DataViewer()->RowAt(r).texts[0].toStdString());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Deep", "a long name.txt"}));
  window->GoToRoot();
  window->UpdateToolButtons();
  EXPECT_FALSE(window->Button(btShortImage)->isEnabled());
  EXPECT_EQ(msgs.asked.size(), 2u);
}

TEST_F(ShortImageTest, NothingSelectedImagesEveryDataDiscAndTheNextStartLoadsThem) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE"), two = MakeNestedDisc(dir, "two", "TWO");
  DriveRig drives({one, "", two});
  {
    TScriptedMessageService msgs;
    auto track = Start();
    track->CreateShortImage(nullptr, {});
    EXPECT_EQ(HelpContexts(msgs), (std::vector<int>{1717, 1717}));  // "is created successfully"
    EXPECT_EQ(FilesIn(images), (std::vector<std::string>{"ONE.CDI", "TWO.CDI"}));
    ASSERT_EQ(track->GetEntryCount(), 5);
    EXPECT_EQ(track->GetEntryLetter(track->MakeEntryId(3)), 'D');
    EXPECT_EQ(track->GetEntryLetter(track->MakeEntryId(4)), 'F');
  }
  TScriptedMessageService msgs;
  auto track = Start();
  ASSERT_EQ(track->GetEntryCount(), 5);
  for (int32_t i : {3, 4}) EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(i)), ekMirror);
  EXPECT_TRUE(msgs.asked.empty());
}

// A UDF disc: its image stores the volume size the UDF reader reports, and
// the disc answers the same at the next start, so the two are paired again.
TEST_F(ShortImageTest, UdfDiscTakesOverItsImageAtTheNextStart) {
  VT_REQUIRE_TOOL("genisoimage");
  const fs::path src = dir / "udf-src";
  fs::create_directories(src / "Docs");
  test::WriteTextFile(src / "Docs" / "a.txt", std::string(5000, 'a'));
  const std::string udf = (dir / "udf.iso").string();
  ASSERT_TRUE(test::IsoImage(src, udf).Udf().Label("UDFDISC").Made());
  DriveRig drives({udf});
  {
    TScriptedMessageService msgs;
    auto track = Start();
    ASSERT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekDataCD);
    ASSERT_EQ(track->Entries[0]->Reader->GetFileSystemKind(), 2);
    track->CreateShortImage(nullptr, {});
    ASSERT_EQ(FilesIn(images), std::vector<std::string>{"UDFDISC.CDI"});
    ASSERT_EQ(track->GetEntryCount(), 2);
    EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(1)), ekMirror);
    EXPECT_EQ(track->Entries[1]->Volume->Header().Size, track->Entries[0]->Reader->GetVolumeBytes());
  }
  TScriptedMessageService msgs;
  auto track = Start();
  ASSERT_EQ(track->GetEntryCount(), 2);
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(1)), ekMirror);
  EXPECT_EQ(Listing(*track, track->MakeEntryId(1)), Listing(*track, track->MakeEntryId(0)));
}

// The absolute sectors of the file entries that the file identifiers of
// these names (8-bit OSTA CS0) point to, in disc order.
std::vector<int64_t> UdfEntrySectors(const std::vector<uint8_t>& image, const std::vector<std::string>& names) {
  const int64_t partition = test::UdfPartitionStart(image);
  std::vector<int64_t> sectors;
  for (size_t at = 0; partition > 0 && at + 2048 <= image.size(); at += 4) {
    const ByteSpan fid(&image[at], 2048);
    if (ReadLE16(fid, 0) != utFileIdentifier || !IsValidUdfTag(fid)) continue;
    const size_t lengthFi = image[at + 19], lengthIu = ReadLE16(fid, 36);
    if (lengthFi < 2 || 38 + lengthIu + lengthFi > 2048 || image[at + 38 + lengthIu] != 8) continue;
    const std::string name(reinterpret_cast<const char*>(&image[at + 39 + lengthIu]), lengthFi - 1);
    if (std::find(names.begin(), names.end(), name) != names.end()) sectors.push_back(partition + ReadLE32(fid, 24));
  }
  return sectors;
}

struct UnreadEntriesCase {
  const char* name;
  std::vector<std::string> unreadable;  // files whose entry sectors fail
  std::string said;                     // the box after the image is made
};

class ShortImageUnreadEntries : public ShortImageTest, public testing::WithParamInterface<UnreadEntriesCase> {};

// A UDF disc (mkudffs and wrudf) with a name longer than the 130 characters
// a listing keeps: its image, opened at the next start without the disc,
// says so when its folder is shown, as the disc did.
TEST_F(ShortImageTest, AnImageSaysTheNamesItsDiscKeepsCut) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  const fs::path src = dir / "long-src";
  fs::create_directories(src);
  const std::string stem(130, 'n'), name = stem + "_long.txt";
  test::WriteTextFile(src / name, "long");
  const std::string udf = (dir / "long.img").string();
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=LONG", udf,
                       "3000"})
                .exitCode,
            0);
  ASSERT_EQ(test::Run({"wrudf", udf}, "y\ncp " + name + " " + name + "\nquit\n", src).exitCode, 0);
  const std::string said = "holds 1 entry whose name is longer than 130 characters: listed and copied under its "
                           "first 130 (" + stem + ").";
  const auto warnings = [](const TScriptedMessageService& msgs) {
    std::vector<std::string> texts;
    for (const auto& a : msgs.asked)
      if (a.request.msg.find("longer than 130") != std::string::npos) texts.push_back(a.request.msg);
    return texts;
  };
  DriveRig drives({udf});
  {
    TScriptedMessageService msgs;
    auto track = Start();
    ASSERT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekDataCD);
    track->CreateShortImage(nullptr, {});
    ASSERT_EQ(FilesIn(images), std::vector<std::string>{"LONG.CDI"});
  }
  drives.emus[0]->RemoveDisc();
  TScriptedMessageService msgs;
  auto track = Start();
  ASSERT_EQ(track->GetEntryCount(), 2);
  const TFolderId image = track->MakeEntryId(1);
  ASSERT_EQ(track->GetEntryKind(image), ekImage);
  TExplorerForm* window = TExplorerForm::Windows().at(0);
  ASSERT_TRUE(track->OpenFolder(window, image, 0, false));
  EXPECT_EQ(warnings(msgs), std::vector<std::string>{"The folder " + track->GetFolderPath(image) + " " + said});
  // Once for the folder, as on the disc.
  ASSERT_TRUE(track->OpenFolder(window, image, 0, false));
  EXPECT_EQ(warnings(msgs).size(), 1u);
}

// A packet-written disc (mkudffs and wrudf) whose folders name files whose
// entries cannot be read: the image is made, and keeps those files as the
// folders list them (no size, no date), but the box says it is incomplete and
// which files, naming no more than ten.
TEST_P(ShortImageUnreadEntries, TheImageIsSavedAndTheBoxNamesTheFiles) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  const UnreadEntriesCase& c = GetParam();
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  std::string script = "y\n";
  for (int i = 1; i <= 12; ++i) {
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt";
    test::WriteTextFile(src / name, std::string(size_t(i) * 700, char('a' + i)));
    script += "cp " + name + " " + name + "\n";
  }
  test::WriteTextFile(src / "sub" / "s.bin", std::string(5000, 's'));
  script += "mkdir sub\ncp sub/s.bin s.bin\ncdc ..\nquit\n";
  const std::string image = (dir / "loss.img").string();
  const auto made = test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe",
                               "--label=LOSS", image, "3000"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto written = test::Run({"wrudf", image}, script, src);
  ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
  std::string manifest = "disc " + image + "\n";
  const std::vector<int64_t> sectors = UdfEntrySectors(test::ReadFileBytes(image), c.unreadable);
  ASSERT_EQ(sectors.size(), c.unreadable.size());
  for (int64_t sector : sectors) {
    ASSERT_GT(sector, 256);
    manifest += "sense " + std::to_string(sector) + " 3/11/00\n";
  }
  test::WriteTextFile(dir / "loss.vtdrive", manifest);

  DriveRig drives({(dir / "loss.vtdrive").string()});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(track->GetEntryKind(d), ekDataCD);
  ASSERT_EQ(track->Entries[0]->Reader->GetFileSystemKind(), 2);
  TExplorerForm* window = TExplorerForm::Windows().at(0);
  // The analysis says once that it scans the UDF folders; the command says one thing.
  const size_t before = msgs.asked.size();
  window->RunCommand(ecShortImage);
  ASSERT_EQ(msgs.asked.size(), before + 1);
  EXPECT_EQ(msgs.asked.back().request.msg, c.said);
  EXPECT_EQ(msgs.asked.back().request.kind, c.unreadable.empty() ? mkApplication : mkWarning);
  EXPECT_EQ(msgs.asked.back().request.owner, static_cast<QWidget*>(window));
  EXPECT_EQ(FilesIn(images), std::vector<std::string>{"LOSS.CDI"});
  ASSERT_EQ(track->GetEntryCount(), 2);
  const TFolderId mirror = track->MakeEntryId(1);
  EXPECT_EQ(track->GetEntryKind(mirror), ekMirror);

  // Loaded again from its file, the image lists what the disc listed: the
  // files whose entries were read with their sizes, the others without.
  auto reloaded = std::make_shared<TVolume>();
  ASSERT_EQ(reloaded->LoadFromFile((images / "LOSS.CDI").string()), ilLoaded);
  track->Entries[1]->Volume = reloaded;
  std::vector<std::string> sizes;
  for (const std::string& line : Listing(*track, mirror)) sizes.push_back(line.substr(0, line.rfind('\t')));
  for (const std::string& name : std::vector<std::string>{"f01.txt", "f12.txt", "sub\\s.bin"}) {
    const bool unread = std::find(c.unreadable.begin(), c.unreadable.end(), name.substr(name.find('\\') + 1)) !=
                        c.unreadable.end();
    const std::string size = unread ? "0" : name == "f01.txt" ? "700" : name == "f12.txt" ? "8400" : "5000";
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "\\" + name + "\t" + size), sizes.end())
        << name << " " << testing::PrintToString(sizes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ShortImage, ShortImageUnreadEntries,
    testing::Values(
        UnreadEntriesCase{"EveryEntryRead", {}, "CD/DVD Image: LOSS^^is created successfully"},
        UnreadEntriesCase{"OneInAFolder",
                          {"s.bin"},
                          "CD/DVD Image: LOSS^^is created, but it is incomplete: the entries of these files could "
                          "not be read,^^so the image keeps them without their sizes and dates:^^D:\\sub\\s.bin"},
        UnreadEntriesCase{"MoreThanTen",
                          {"f01.txt", "f02.txt", "f03.txt", "f04.txt", "f05.txt", "f06.txt", "f07.txt", "f08.txt",
                           "f09.txt", "f10.txt", "f11.txt", "f12.txt"},
                          "CD/DVD Image: LOSS^^is created, but it is incomplete: the entries of these files could "
                          "not be read,^^so the image keeps them without their sizes and dates:^^D:\\f01.txt^^"
                          "D:\\f02.txt^^D:\\f03.txt^^D:\\f04.txt^^D:\\f05.txt^^D:\\f06.txt^^D:\\f07.txt^^"
                          "D:\\f08.txt^^D:\\f09.txt^^D:\\f10.txt^^and 2 more files"}),
    [](const testing::TestParamInfo<UnreadEntriesCase>& info) { return std::string(info.param.name); });

// A file that an image cannot describe (an ISO 9660 file of 8 GB in three
// pieces; a UDF file whose size needs more than 32 bits): no image, and the
// box names the file and the limit.
TEST_F(ShortImageTest, AFileTooLargeForAnImageIsNamedWithTheLimit) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  namespace h = test::hostile;
  h::WriteTree(dir / "src");
  for (const auto& [name, file] : {std::pair<std::string, std::string>{"iso-multi-extent-8gb", "file1.bin"},
                                   {"udf-size-2^63", "file2.bin"}}) {
    SCOPED_TRACE(name);
    const h::TCase& c = *h::FindCase(name);
    const std::string disc = (dir / "large.img").string();
    fs::remove(disc);
    if (c.medium == h::TMedium::Iso) {
      ASSERT_TRUE(test::IsoImage(dir / "src", disc).Options(h::IsoOptions()).Made());
    } else {
      ASSERT_EQ(test::Run(h::UdfCommand(disc)).exitCode, 0);
      ASSERT_EQ(test::Run({"wrudf", disc}, h::WrudfScript(), dir / "src").exitCode, 0);
    }
    h::Bytes bytes = test::ReadFileBytes(disc);
    ASSERT_TRUE(c.patch(bytes));
    test::WriteFileBytes(disc, bytes);
    DriveRig drives({disc});
    TScriptedMessageService msgs;
    auto track = Start();
    const size_t before = msgs.asked.size();  // the UDF analysis says that it scans the folders
    track->CreateShortImage(nullptr, {track->MakeEntryId(0)});
    ASSERT_EQ(msgs.asked.size(), before + 2);
    EXPECT_EQ(msgs.asked[before].request.msg,
              "Unable to save CD/DVD Image: HOSTILE^^A short image describes only files smaller than 4 GB "
              "(4,294,967,296 bytes), each recorded in one piece; this file is not:^^D:\\" + file);
    EXPECT_EQ(msgs.asked[before].request.helpContext, 1615);
    EXPECT_EQ(msgs.asked[before + 1].request.msg, "Fatal Error. Unable to create Image.^^Process is terminated.");
    EXPECT_TRUE(FilesIn(images).empty());
    EXPECT_EQ(track->GetEntryCount(), 1);
  }
}

// From a folder of the disc: the command takes the folder's id, and the window
// goes on listing the folder from the model it now shares with the image.
TEST_F(ShortImageTest, FolderViewOfTheDiscMakesTheImageAndKeepsListing) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE")});
  TScriptedMessageService msgs;
  auto track = Start();
  TExplorerForm* window = TExplorerForm::Windows().at(0);
  const TFolderId d = track->MakeEntryId(0);
  TFileCollection top;
  ASSERT_TRUE(track->ReadFolder(d, &top, nullptr, nullptr, nullptr));
  TFolderId docs = kNoFolderId;
  for (int32_t i = 0; i < top.FolderCount(); ++i)
    if (top.GetName(~i) == "Docs") docs = top.GetFolderId(~i);
  ASSERT_TRUE(window->Navigate(true, "D:\\Docs\\", 0, false, docs));
  window->UpdateToolButtons();
  EXPECT_TRUE(window->Button(btShortImage)->isEnabled());
  window->RunCommand(ecShortImage);
  EXPECT_EQ(HelpContexts(msgs), std::vector<int>{1717});
  EXPECT_EQ(FilesIn(images), std::vector<std::string>{"ONE.CDI"});
  EXPECT_EQ(window->CurrentPath(), "D:\\Docs\\");
  EXPECT_EQ(window->DataViewer()->Model()->rowCount(), 2);
  EXPECT_EQ(track->Entries[0]->Volume, track->Entries[1]->Volume);
}

// Without a chosen images folder the default one is used, and made when missing.
TEST_F(ShortImageTest, DefaultImagesFolderIsMadeOnFirstUse) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE")});
  TScriptedMessageService msgs;
  auto track = Start();
  OptionScope noFolderChosen;
  const fs::path folder = DefaultImagesFolder();
  fs::remove_all(folder);
  track->CreateShortImage(nullptr, {});
  EXPECT_EQ(HelpContexts(msgs), std::vector<int>{1717});
  EXPECT_TRUE(fs::is_regular_file(folder / "ONE.CDI"));
  fs::remove_all(folder);
}

// The root view hands over its selected data discs only; a selection without
// one makes nothing (it is not taken for "every disc").
TEST_F(ShortImageTest, RootSelectionNamesTheDiscsToImage) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE"), "", MakeNestedDisc(dir, "two", "TWO")});
  TScriptedMessageService msgs;
  auto track = Start();
  TExplorerForm* window = TExplorerForm::Windows().at(0);
  TViewer* root = window->RootViewer();
  auto select = [&](const std::string& name) {
    root->DeselectAll();
    for (int r = 0; r < root->Model()->rowCount(); ++r)
      if (root->RowAt(r).texts[0].toStdString() == name)
        root->DetailsView()->selectionModel()->select(root->Model()->index(r, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->UpdateSelectionButtons();
  };
  select("(E:)");
  EXPECT_FALSE(window->Button(btShortImage)->isEnabled());
  window->RunCommand(ecShortImage);
  EXPECT_TRUE(FilesIn(images).empty());
  EXPECT_TRUE(msgs.asked.empty());

  select("TWO(F:)");
  EXPECT_TRUE(window->Button(btShortImage)->isEnabled());
  window->RunCommand(ecShortImage);
  EXPECT_EQ(FilesIn(images), std::vector<std::string>{"TWO.CDI"});
  ASSERT_EQ(track->GetEntryCount(), 4);
  EXPECT_EQ(track->GetEntryLetter(track->MakeEntryId(3)), 'F');
}

// Each case runs the command on drive D: (disc "ONE") after its preparation.
struct RefusalCase {
  const char* name;
  int mode;                                         // peImageNameCreation
  std::function<void(TVTrack&, const fs::path&)> prepare;
  std::vector<int> helps;                           // the boxes, in order
  std::string firstText;                            // the first box
};

class ShortImageRefusal : public ShortImageTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ShortImageRefusal, ShowsItsBoxesAndWritesNoImage) {
  VT_REQUIRE_TOOL("genisoimage");
  const RefusalCase& c = GetParam();
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({one});
  TScriptedMessageService msgs;
  auto track = Start();
  SetOptionValue(TOption::peImageNameCreation, c.mode);
  c.prepare(*track, images);
  const std::vector<std::string> before = FilesIn(images);
  const int32_t entries = track->GetEntryCount();
  track->CreateShortImage(nullptr, {track->MakeEntryId(0)});
  EXPECT_EQ(HelpContexts(msgs), c.helps);
  ASSERT_FALSE(msgs.asked.empty());
  std::string first = c.firstText;
  if (const size_t at = first.find("@IMAGES@"); at != std::string::npos) first.replace(at, 8, images.string());
  EXPECT_EQ(msgs.asked[0].request.msg, first);
  if (c.helps.back() == 1615 && c.helps.size() > 1) {
    EXPECT_EQ(msgs.asked.back().request.msg, "Fatal Error. Unable to create Image.^^Process is terminated.");
  }
  EXPECT_EQ(FilesIn(images), before);
  EXPECT_EQ(track->GetEntryCount(), entries);
  EXPECT_EQ(track->Entries[0]->Volume->ImagePath(), "");
}

INSTANTIATE_TEST_SUITE_P(
    ShortImage, ShortImageRefusal,
    testing::Values(
        RefusalCase{"NoName", 0, [](TVTrack& t, const fs::path&) { t.RenameVolume(t.MakeEntryId(0), ""); },
                    {1404}, "Unable to create Image for CD(DVD) that has no name"},
        RefusalCase{"NameOfAStoredImage", 0,
                    [](TVTrack& t, const fs::path&) {
                      auto e = std::make_unique<TVolumeEntry>();
                      e->Volume = std::make_shared<TVolume>();
                      e->Kind = ekImage;
                      e->Name = "one";
                      t.Entries.push_back(std::move(e));
                    },
                    {1402}, "Unable to create Image^^with the name duplicated of existed one"},
        RefusalCase{"FileOfThatNameExists", 0,
                    [](TVTrack&, const fs::path& images) { test::WriteTextFile(images / "ONE.CDI", "mine"); },
                    {469, 1615}, "Invalid image file name: @IMAGES@/ONE.CDI^^Please check the file name and try again"},
        RefusalCase{"NameDialogCancelled", 2,
                    [](TVTrack&, const fs::path&) {
                      SetImageSaveDialog([](const TImageSaveDialogRequest&) { return std::string(); });
                    },
                    {469, 1615}, "Invalid image file name: ^^Please check the file name and try again"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The disc leaves while its folders are read: the reading stops, no file
// (not even a temporary one) is left, no entry is added, and the removal is
// applied once the command has ended.
TEST_F(ShortImageTest, RemovalWhileTheFoldersAreReadLeavesNothing) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({one});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  THeadlessProgressRunner runner;
  TProgressRunner* saved = SetProgressRunner(&runner);
  int pumps = 0;
  runner.onProcessMessages = [&](THeadlessProgressForm&) {
    if (++pumps != 1) return;
    drives.emus[0]->RemoveDisc();
    track->DeviceChange(false);
  };
  track->CreateShortImage(nullptr, {d});
  SetProgressRunner(saved);
  EXPECT_EQ(runner.lastCaption, "Creating CD/DVD Image: ONE");
  EXPECT_GE(pumps, 1);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg, "Fatal Error. Unable to create Image.^^Process is terminated.");
  EXPECT_TRUE(FilesIn(images).empty());
  EXPECT_EQ(track->GetEntryCount(), 1);
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  EXPECT_TRUE(PumpDeferred(*track));
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);
  EXPECT_FALSE(track->CancelRequested);
  EXPECT_FALSE(track->OnDiscRemoved);
}

// The disc goes after every command count of the folder reading: no image
// and no temporary file is left, no entry is added, and no message is said
// more than once.
TEST_F(ShortImageTest, RemovalAtEveryStepLeavesNothing) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  const auto run = [&](uint32_t removeAfter, int* used) {
    DriveRig drives({one});
    TScriptedMessageService msgs;
    auto track = Start();
    const TFolderId d = track->MakeEntryId(0);
    THeadlessProgressRunner runner;
    TProgressRunner* saved = SetProgressRunner(&runner);
    test::RelayRemovalsAtPumps(*drives.emus[0], *track, runner);
    const size_t logged = drives.emus[0]->Log().size();
    if (removeAfter) drives.emus[0]->RemoveAfterCommands(removeAfter);
    track->CreateShortImage(nullptr, {d});
    SetProgressRunner(saved);
    if (used) *used = int(drives.emus[0]->Log().size() - logged);
    if (!removeAfter) {
      EXPECT_EQ(FilesIn(images), std::vector<std::string>{"ONE.CDI"});
      fs::remove(images / "ONE.CDI");
      return;
    }
    EXPECT_TRUE(FilesIn(images).empty());
    EXPECT_EQ(track->GetEntryCount(), 1);
    test::ExpectNothingSaidTwice(msgs);
  };
  test::SweepRemovals(run, 30, 4);
}

// Through the real windows: the folders are read inside the progress dialog,
// whose Cancel ends the command with the fatal box and leaves no file.
TEST_F(ShortImageTest, CancelInTheProgressDialogEndsTheCommand) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE")});
  auto track = Start();
  InstallMessageBoxes();
  InstallProgressDialog();
  std::vector<std::string> captions, boxes;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* progress = qobject_cast<TProgressForm*>(modal); progress && progress->isVisible()) {
      captions.push_back(progress->windowTitle().toStdString());
      if (QPushButton* cancel = progress->ButtonWithResult(mrCancel)) cancel->click();
    } else if (auto* box = qobject_cast<TMessageForm*>(modal); box && box->isVisible()) {
      boxes.push_back(box->TextLabel()->text().toStdString());
      if (QPushButton* ok = box->ButtonWithResult(mrOk)) ok->click();
    }
  });
  timer.start();
  track->CreateShortImage(nullptr, {track->MakeEntryId(0)});
  timer.stop();
  SetProgressRunner(nullptr);
  SetMessageService(nullptr);
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions[0], "Creating CD/DVD Image: ONE");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Unable to create Image."), std::string::npos) << boxes[0];
  EXPECT_TRUE(FilesIn(images).empty());
  EXPECT_EQ(track->GetEntryCount(), 1);
  EXPECT_FALSE(track->CancelRequested);
}

// The first volume that fails ends the command: the second disc is not asked for.
TEST_F(ShortImageTest, FirstFailureEndsTheCommand) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE"), MakeNestedDisc(dir, "two", "TWO")});
  TScriptedMessageService msgs;
  auto track = Start();
  SetOptionValue(TOption::peImageNameCreation, 2);
  std::vector<TImageSaveDialogRequest> asked;
  SetImageSaveDialog([&](const TImageSaveDialogRequest& r) {
    asked.push_back(r);
    return std::string();
  });
  track->CreateShortImage(nullptr, {});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fileName, "ONE");
  EXPECT_EQ(asked[0].extension, "CDI");
  EXPECT_EQ(asked[0].initialFolder, images.string() + "/");
  EXPECT_EQ(asked[0].title, "Enter Image file name for CD(DVD): ONE");
  EXPECT_EQ(HelpContexts(msgs), (std::vector<int>{469, 1615}));
  EXPECT_EQ(track->GetEntryCount(), 2);
}

TEST_F(ShortImageTest, DiscArrivingWithTheOptionSetIsImagedAtOnce) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({""});
  TScriptedMessageService msgs;
  auto track = Start();
  SetOptionValue(TOption::peCreateImageWhenInserted, 1);
  SetOptionValue(TOption::peImageNameCreation, 1);
  ASSERT_TRUE(drives.emus[0]->LoadFile(one));
  track->DeviceChange(true);
  ASSERT_EQ(track->GetEntryCount(), 2);
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(1)), ekMirror);
  EXPECT_EQ(track->GetEntryLetter(track->MakeEntryId(1)), 'D');
  const std::vector<std::string> files = FilesIn(images);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(0, 4), "CDIM");
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.owner, nullptr);
  EXPECT_EQ(msgs.asked[0].request.msg, "CD/DVD Image: ONE^^is created successfully");

  // The same disc again: taken as its stored image, not imaged a second time.
  drives.emus[0]->RemoveDisc();
  track->DeviceChange(false);
  ASSERT_TRUE(drives.emus[0]->LoadFile(one));
  track->DeviceChange(true);
  EXPECT_EQ(track->GetEntryCount(), 2);
  EXPECT_EQ(FilesIn(images).size(), 1u);
  EXPECT_EQ(msgs.asked.size(), 1u);
}

// The name dialog the program registers: one typed filter, the suggested
// name made safe, the extension added to a bare name; Cancel gives nothing.
TEST_F(ShortImageTest, SaveDialogAsksForTheImageName) {
  InstallImageSaveDialog();
  SetOptionValue(TOption::peImageNameCreation, 2);
  EXPECT_EQ(TypedFileFilter("CDI"), "CDI Files (*.cdi)");
  std::vector<std::string> seen;
  bool accept = true;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    seen.push_back(dialog->windowTitle().toStdString());
    seen.push_back(dialog->nameFilters().join("|").toStdString());
    seen.push_back(dialog->directory().absolutePath().toStdString());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    seen.push_back(name ? name->text().toStdString() : "?");
    if (accept) {
      if (name) name->setText("mydisc");
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
  });
  timer.start();
  TScriptedMessageService msgs;
  std::string fileName;
  ChooseImageFileName(nullptr, "A/B", images.string() + "/", fileName, 2);
  EXPECT_EQ(fileName, (images / "mydisc.CDI").string());
  EXPECT_EQ(seen, (std::vector<std::string>{"Enter Image file name for CD(DVD): A/B", "CDI Files (*.cdi)",
                                            images.string(), "A_B"}));
  accept = false;
  ChooseImageFileName(nullptr, "A/B", images.string() + "/", fileName, 2);
  EXPECT_EQ(fileName, "");
  EXPECT_EQ(HelpContexts(msgs), std::vector<int>{469});
}

}  // namespace
}  // namespace vt
