// Disc images a second start hands to the running program: the wire between
// the two (bounded, byte-exact names, socket names that fit), and the
// coordinator putting each image into a free emulated drive, else into a new
// drive that joins the registry after the stored images without changing
// their numbers; while it starts, answering at once and taking them after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kMsgService.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/InstanceLink.h"
#include "shell/coordinator/VolTrack.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string MakeDisc(const test::TempDir& dir, const std::string& label) {
  const fs::path src = dir / (label + "-src");
  fs::create_directories(src / "Docs");
  test::WriteTextFile(src / "Docs" / "a.txt", "a file of " + label);
  return test::IsoImage(src, dir / (label + ".iso")).Joliet().Label(label).Make();
}

// ---- The wire --------------------------------------------------------------------

TEST(HandOverWire, NamesCrossByteForByteAndEveryBoundHolds) {
  const std::vector<std::string> images = {"/d/disque été.iso", std::string("/d/\xff\xfe latin1.cue"), ""};
  const std::string request = EncodeHandOverRequest(images);
  bool complete = false;
  std::vector<std::string> read;
  ASSERT_TRUE(DecodeHandOverRequest(request, complete, read));
  EXPECT_TRUE(complete);
  EXPECT_EQ(read, images);
  // Every shorter piece is a request still on its way, never a wrong one.
  for (size_t n = 0; n < request.size(); ++n) {
    EXPECT_TRUE(DecodeHandOverRequest(request.substr(0, n), complete, read)) << n;
    EXPECT_FALSE(complete) << n;
  }
  const auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  struct Bad {
    const char* name;
    std::string bytes;
  };
  for (const Bad& bad : {Bad{"OtherMagic", "VTHX" + u32(1) + u32(0)}, Bad{"OtherVersion", "VTHO" + u32(2) + u32(0)},
                         Bad{"TooManyImages", "VTHO" + u32(1) + u32(kMaxHandOverImages + 1)},
                         Bad{"PathTooLong", "VTHO" + u32(1) + u32(1) + u32(kMaxHandOverPath + 1)},
                         Bad{"BytesAfterTheEnd", EncodeHandOverRequest({"/a.iso"}) + "x"},
                         Bad{"NotOurs", "GET / HTTP/1.0\r\n"}}) {
    EXPECT_FALSE(DecodeHandOverRequest(bad.bytes, complete, read)) << bad.name;
  }

  const std::vector<THandOverAnswer> answers = {{true, 'E', ""}, {false, 0, "not a readable file: /x"},
                                                {true, 'F', "a warning"}, {false, 0, "", true}};
  THandOverReply reply;
  for (const bool starting : {false, true}) {
    ASSERT_TRUE(DecodeHandOverReply(EncodeHandOverReply({starting, answers}), complete, reply));
    ASSERT_TRUE(complete);
    EXPECT_EQ(reply.starting, starting);
  }
  const std::vector<THandOverAnswer>& back = reply.answers;
  ASSERT_EQ(back.size(), answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(back[i].put, answers[i].put);
    EXPECT_EQ(back[i].letter, answers[i].letter);
    EXPECT_EQ(back[i].text, answers[i].text);
    EXPECT_EQ(back[i].later, answers[i].later);
  }
  for (const Bad& bad : {Bad{"PutWithoutALetter", u32(0) + u32(1) + u32(1) + u32(0) + u32(0)},
                         Bad{"LaterWithALetter", u32(1) + u32(1) + u32(2) + u32('E') + u32(0)},
                         Bad{"NoSuchStatus", u32(0) + u32(1) + u32(3) + u32(0) + u32(0)},
                         Bad{"NoSuchState", u32(2) + u32(0)},
                         Bad{"TextTooLong", u32(0) + u32(1) + u32(0) + u32(0) + u32(kMaxHandOverText + 1)}})
    EXPECT_FALSE(DecodeHandOverReply(bad.bytes, complete, reply)) << bad.name;
}

// The running program's end and a second start's, in one process: the second
// start's blocking calls run on a thread of their own while the program's
// event loop serves the link.
struct TLinkRig {
  std::vector<std::string> taken;
  TInstanceServer server{[this](const std::vector<std::string>& images) {
    taken = images;
    THandOverReply out;
    for (const std::string& image : images)
      out.answers.push_back({image != "/bad", image != "/bad" ? 'E' : char(0), "why"});
    return out;
  }};
  // Hands images over from a thread while this one serves the link.
  bool HandOverFromAThread(const std::vector<std::string>& names, const std::vector<std::string>& images,
                           std::vector<THandOverAnswer>& answers, std::string& why) {
    bool handed = false;
    std::atomic<bool> done = false;
    std::thread second([&] {
      THandOverReply reply;
      handed = HandOver(names, images, 3000, 20000, reply, why);
      answers = reply.answers;
      done = true;
    });
    EXPECT_TRUE(test::PumpUntil([&done] { return done.load(); }));
    second.join();
    return handed;
  }
};

platform::TOwnFolder Held(const fs::path& folder) {
  std::string why;
  const platform::TOwnFolder held = platform::HoldOwnFolder(folder.string(), true, why);
  EXPECT_TRUE(held.Valid()) << why;
  return held;
}

TEST(HandOverLink, TheRunningProgramAnswersEachImageAndNothingWithoutIt) {
  test::TempDir dir;
  const platform::TOwnFolder folder = Held(dir.path());
  const std::vector<std::string> names = HandOverSocketNames(folder);
  ASSERT_FALSE(names.empty());
  std::vector<THandOverAnswer> answers;
  std::string why;
  // Nothing listens: given up after the connection's few seconds, not the answer's.
  const auto before = std::chrono::steady_clock::now();
  THandOverReply nothing;
  EXPECT_FALSE(HandOver(names, {"/a.iso"}, 300, 20000, nothing, why));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_NE(why.find("did not answer"), std::string::npos) << why;

  TLinkRig rig;
  // A socket a run that ended left behind does not stand in the way.
  const std::string socket = HandOverSocketPath(dir.path().string());
  test::WriteTextFile(socket, "left behind");
  ASSERT_TRUE(rig.server.Listen(names, why)) << why;
  EXPECT_EQ(rig.server.ListeningAt(), names.front());
  EXPECT_TRUE(fs::is_socket(socket));
  EXPECT_EQ(fs::status(socket).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  const std::vector<std::string> images = {"/disque été.iso", "/bad"};
  ASSERT_TRUE(rig.HandOverFromAThread(names, images, answers, why)) << why;
  EXPECT_EQ(rig.taken, images);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].put);
  EXPECT_EQ(answers[0].letter, 'E');
  EXPECT_FALSE(answers[1].put);
  EXPECT_EQ(answers[1].text, "why");
}

// The socket is named through the folder's descriptor, short whatever the
// folder's path; its own path is a second name only where Qt takes it (106
// bytes; the kernel's 107 Qt refuses). A listen that fails at one name goes
// on to the next, where a second start finds it; with no name at all, the
// second start says so at once.
TEST(HandOverLink, EveryFolderGetsANameQtTakesAndAFailedListenGoesOn) {
  test::TempDir dir;
  const size_t besideLength = (dir / "x" / "vantorel.socket").string().size() - 1;
  for (const size_t length : {size_t(106), size_t(107), size_t(108), size_t(200)}) {
    SCOPED_TRACE(length);
    const fs::path folder = dir / std::string(length - besideLength, 'h');
    const std::string beside = HandOverSocketPath(folder.string());
    ASSERT_EQ(beside.size(), length);
    const platform::TOwnFolder held = Held(folder);
    const std::vector<std::string> names = HandOverSocketNames(held);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front().rfind("/proc/self/fd/", 0), 0u) << names.front();
    EXPECT_EQ(std::count(names.begin(), names.end(), beside), length <= 106 ? 1 : 0);
    TLinkRig rig;
    std::string why;
    ASSERT_TRUE(rig.server.Listen(names, why)) << why;
    EXPECT_TRUE(fs::is_socket(beside));
    std::vector<THandOverAnswer> answers;
    ASSERT_TRUE(rig.HandOverFromAThread(names, {"/x.iso"}, answers, why)) << why;
    EXPECT_EQ(rig.taken, std::vector<std::string>{"/x.iso"});
  }

  const std::vector<std::string> names = {(dir / "gone" / "vantorel.socket").string(),
                                          HandOverSocketPath(dir.path().string())};
  TLinkRig rig;
  std::string why;
  ASSERT_TRUE(rig.server.Listen(names, why)) << why;
  EXPECT_EQ(rig.server.ListeningAt(), names[1]);
  std::vector<THandOverAnswer> answers;
  ASSERT_TRUE(rig.HandOverFromAThread(names, {"/y.iso"}, answers, why)) << why;
  EXPECT_EQ(rig.taken, std::vector<std::string>{"/y.iso"});

  const auto before = std::chrono::steady_clock::now();
  THandOverReply nothing;
  EXPECT_FALSE(HandOver({}, {"/z.iso"}, 3000, 20000, nothing, why));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_NE(why.find("no local socket"), std::string::npos) << why;
}

// ---- The coordinator --------------------------------------------------------------

class HandOverTest : public test::OwnCoordinatorTest {
 protected:
  void TearDown() override {
    track.reset();
    platform::DeviceTable::Instance().Rescan();
  }
  // Emulated drives from D: on, each holding its disc ("" none), known to
  // the device table as emulated drives.
  void Drives(const std::vector<std::string>& discs) {
    std::vector<platform::DriveSlot> driveSlots;
    char letter = 'D';
    for (const std::string& disc : discs) {
      auto drive = std::make_shared<platform::EmulatedDrive>(int(driveSlots.size()));
      if (!disc.empty()) {
        EXPECT_TRUE(drive->LoadFile(disc)) << drive->LoadError();
      }
      driveSlots.push_back({letter++, disc, true, [drive]() -> std::shared_ptr<platform::ScsiDevice> { return drive; },
                       drive});
    }
    platform::DeviceTable::Instance().SetSlots(std::move(driveSlots));
  }
  // A short image of the disc in the images folder.
  void StoreImageOf(const std::string& iso) {
    Drives({iso});
    TScriptedMessageService quiet;
    auto saver = test::CoordinatorRig::StartedCoordinator(false);
    std::shared_ptr<TVolume> volume = saver->Entries.at(0)->Volume;
    ASSERT_TRUE(volume && volume->ReadSubtree(0, nullptr));
    ASSERT_EQ(volume->SaveToFile((images / "stored.CDI").string()), 0);
  }
  const TVolumeEntry& EntryLettered(char letter) {
    for (const auto& e : track->Entries)
      if (e->Reader && e->Letter == letter) return *e;
    ADD_FAILURE() << "no drive " << letter;
    static TVolumeEntry none;
    return none;
  }

  std::unique_ptr<TVTrack> track;
};

TEST_F(HandOverTest, AFreeEmulatedDriveFirstThenNewDrivesAfterTheStoredImages) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string stored = MakeDisc(dir, "STORED");
  StoreImageOf(stored);
  Drives({MakeDisc(dir, "ONE"), ""});
  TScriptedMessageService msgs;
  track = test::CoordinatorRig::StartedCoordinator(false);
  ASSERT_EQ(track->GetEntryCount(), 3);
  TVolumeEntry* const image = track->Entries[2].get();
  ASSERT_EQ(image->Kind, ekImage);
  const TFolderId imageId = track->MakeEntryId(2);

  test::WriteTextFile(dir / "bad.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n");
  const std::vector<THandOverAnswer> answers = track->TakeHandedImages(
      {MakeDisc(dir, "TWO"), (dir / "bad.cue").string(), "THREE.iso", MakeDisc(dir, "THREE"), stored});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_TRUE(answers[0].put);
  EXPECT_EQ(answers[0].letter, 'E') << "the empty drive";
  EXPECT_FALSE(answers[1].put);
  EXPECT_NE(answers[1].text.find("missing.bin"), std::string::npos) << answers[1].text;
  EXPECT_FALSE(answers[2].put);
  EXPECT_EQ(answers[2].text, "not an absolute path: THREE.iso");
  EXPECT_TRUE(answers[3].put);
  EXPECT_EQ(answers[3].letter, 'F') << "a new drive";
  EXPECT_TRUE(answers[4].put);
  EXPECT_EQ(answers[4].letter, 'G');

  // The discs arrive from the event loop, as any disc does.
  EXPECT_TRUE(test::PumpDeferred(*track));
  EXPECT_EQ(track->GetEntryCount(), 5);
  EXPECT_EQ(track->Entries[2].get(), image) << "the stored image keeps its number";
  EXPECT_EQ(track->Entry(imageId), image);
  EXPECT_EQ(EntryLettered('E').Name, "TWO");
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(3)), "THREE(F:)");
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(3)), ekDataCD);
  // The disc of the stored image, in the drive added last, mirrors it.
  EXPECT_EQ(EntryLettered('G').Volume, image->Volume);
  EXPECT_EQ(image->Kind, ekMirror);
  EXPECT_EQ(image->Letter, 'G');
  EXPECT_EQ(track->DriveList()->Count(), 4);
  EXPECT_TRUE(msgs.asked.empty()) << msgs.asked[0].request.msg;

  // Its folders read as any drive's.
  TFileCollection listed;
  EXPECT_TRUE(track->ReadFolder(track->MakeEntryId(3), &listed, {}, {}, nullptr));
  ASSERT_EQ(listed.FolderCount(), 1);
  EXPECT_EQ(listed.GetName(~0), "Docs");
}

// Through the ASPI-style layer too, which learns the new drive anew.
TEST_F(HandOverTest, ANewDriveIsReachedThroughTheAspiLayer) {
  VT_REQUIRE_TOOL("genisoimage");
  Drives({MakeDisc(dir, "ONE")});
  TScriptedMessageService msgs;
  track = test::CoordinatorRig::StartedCoordinator(false, {"/ASPI"});
  const std::vector<THandOverAnswer> answers = track->TakeHandedImages({MakeDisc(dir, "TWO")});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].letter, 'E');
  EXPECT_TRUE(test::PumpDeferred(*track));
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(0)), "ONE(D:)");
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(1)), "TWO(E:)");
  EXPECT_TRUE(msgs.asked.empty());
}

// Started without any drive, the program gets its first drive from a second
// start, and with it the stored images.
TEST_F(HandOverTest, TheFirstDriveOfARunWithoutDrivesBringsTheStoredImages) {
  VT_REQUIRE_TOOL("genisoimage");
  StoreImageOf(MakeDisc(dir, "STORED"));
  Drives({});
  TScriptedMessageService msgs;
  track = test::CoordinatorRig::StartedCoordinator(false);
  ASSERT_EQ(track->GetEntryCount(), 0);
  const std::vector<THandOverAnswer> answers = track->TakeHandedImages({MakeDisc(dir, "ONE")});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].put) << answers[0].text;
  EXPECT_EQ(answers[0].letter, 'D');
  EXPECT_TRUE(test::PumpDeferred(*track));
  ASSERT_EQ(track->GetEntryCount(), 2);
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(0)), "ONE(D:)");
  EXPECT_EQ(track->Entries[1]->Kind, ekImage);
  EXPECT_EQ(track->Entries[1]->Name, "STORED");
}

// Handed over while the start-up waits at a box (here the one that says no
// drive was found), the images are answered at once and the registry stays
// as it is; they go into drives as the start-up ends. A name that is no disc
// image is said at once.
TEST_F(HandOverTest, ImagesHandedOverDuringTheStartUpAreAnsweredAtOnceAndTakenAsItEnds) {
  VT_REQUIRE_TOOL("genisoimage");
  Drives({});
  const std::string one = MakeDisc(dir, "ONE"), missing = (dir / "missing.iso").string();
  track = test::CoordinatorRig::NewCoordinator(false);
  std::vector<THandOverAnswer> answers;
  size_t drivesMeanwhile = 99;
  TScriptedMessageService msgs;
  msgs.Then([&](const TMessageRequest&) {
    answers = track->TakeHandedImages({one, missing});
    drivesMeanwhile = platform::DeviceTable::Instance().Letters().size();
    return TMessageAnswer{mrOk, false};
  });
  ASSERT_TRUE(track->StartUp({}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].later) << answers[0].text;
  EXPECT_FALSE(answers[0].put);
  EXPECT_EQ(answers[0].letter, 0);
  EXPECT_FALSE(answers[1].later);
  EXPECT_FALSE(answers[1].put);
  EXPECT_NE(answers[1].text.find(missing), std::string::npos) << answers[1].text;
  EXPECT_EQ(drivesMeanwhile, 0u) << "a drive was added while the start-up ran";

  EXPECT_TRUE(test::PumpDeferred(*track));
  ASSERT_EQ(track->GetEntryCount(), 1);
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(0)), "ONE(D:)");
  EXPECT_EQ(HelpContexts(msgs), std::vector<int>{1600}) << "the start-up's one box";
  // Once started, an image goes into a drive at once.
  const std::vector<THandOverAnswer> after = track->TakeHandedImages({MakeDisc(dir, "TWO")});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].put);
  EXPECT_EQ(after[0].letter, 'E');
}

}  // namespace
}  // namespace vt
