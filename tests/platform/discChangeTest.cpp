// Disc changes: the unit attention of the emulated drive, the control
// channel that loads and ejects its discs from outside, and the monitor that
// tells arrivals and removals (emulated notices and decoded udev events).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/pDevices.h"
#include "platform/pDiscEvents.h"
#include "platform/pEmulatedControl.h"
#include "platform/pEmulatedDrive.h"
#include "tests/platform/scsiSend.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

using vt::test::Answer;
using vt::test::Bytes;
using vt::test::Send;

const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const Bytes kRequestSense = {0x03, 0, 0, 0, 18, 0};
const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
// READ TOC with the allocation length in bytes 7 and 8: 0x03, 0x24 is 804, the allocation that
// every send of this command passes.
const Bytes kReadToc = {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
// READ(10) of one 2048-byte block: bytes 2 to 5 hold LBA 16 and byte 8 a transfer length of 1.
const Bytes kRead10 = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
// MODE SENSE(10) with the DBD bit set, page 0x2A and an allocation of 0x00FF, which is the 255 its
// case passes.
const Bytes kModeSense10 = {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x00, 0xFF, 0};
const Bytes kEventStatus = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};  // not known to the drive
// Sense triples are key, ASC, ASCQ. 6/28/00 is the unit attention for a medium that may have
// changed; 2/3A/00 is not ready with no medium present.
constexpr SenseCode kChanged{6, 0x28, 0};
constexpr SenseCode kNoDisc{2, 0x3A, 0};

// A disc file of plain 2048-byte sectors: enough for the drive to be ready.
std::string MakeDiscFile(const test::TempDir& dir, const std::string& name, size_t sectors = 32) {
  // The name may hold folders, such as "my discs/the disc.iso", so they are made first.
  const auto path = dir / name;
  std::filesystem::create_directories(path.parent_path());
  // A count of 0 writes an empty file, which the control cases use as a file that is no disc.
  test::WriteFileBytes(path, Bytes(sectors * 2048, 0));
  return path.string();
}

// Each event becomes its sign, its letter and a space, so an arrival on E then a removal on F
// reads "+E -F ", and no events read "".
std::string Text(const std::vector<TDiscEvent>& events) {
  std::string s;
  for (const auto& e : events) s += std::string(e.arrival ? "+" : "-") + e.letter + " ";
  return s;
}

// --- Unit attention -------------------------------------------------------

struct AttentionCase {
  // Also serves as the test's parameter name through the INSTANTIATE_TEST_SUITE_P lambda.
  const char* name;
  Bytes cdb;
  // Passed to Send as the allocation length the command expects back.
  uint32_t allocation;
  uint8_t status;      // while the unit attention is pending
  SenseCode sense;     // with a check condition
  bool stillPending;   // the command left it for the next one
};

class UnitAttention : public ::testing::TestWithParam<AttentionCase> {};

TEST_P(UnitAttention, AnswersTheNextCommandOnce) {
  const AttentionCase& c = GetParam();
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile(disc));
  ASSERT_EQ(Send(drive, kTestUnitReady).status, 0);  // the drive is running
  // The first load came before any command and counts as power-on. Only after TEST UNIT READY has
  // run does loading the same file again raise the attention.
  ASSERT_TRUE(drive.LoadFile(disc));
  ASSERT_TRUE(drive.UnitAttentionPending());

  // Only this one command meets the pending attention; what it leaves behind is checked next.
  const Answer a = Send(drive, c.cdb, c.allocation);
  EXPECT_EQ(a.status, c.status);
  if (c.status) {
    EXPECT_EQ(a.sense, c.sense);
  }
  EXPECT_EQ(drive.UnitAttentionPending(), c.stillPending);
  // Fixed-format sense data keeps the key in the low nibble of byte 2, the ASC in byte 12 and the
  // ASCQ in byte 13, so at least 14 bytes must come back.
  if (c.cdb[0] == 0x03) {
    ASSERT_GE(a.data.size(), 14u);
    EXPECT_EQ((SenseCode{uint8_t(a.data[2] & 0x0F), a.data[12], a.data[13]}), kChanged);
  }
  // Once it was told, the drive answers as usual.
  const Answer after = Send(drive, kTestUnitReady);
  // INQUIRY leaves the attention pending, so the first TEST UNIT READY after it still gets check
  // condition 2. The second one is always ready.
  EXPECT_EQ(after.status, c.stillPending ? 2 : 0);
  EXPECT_EQ(Send(drive, kTestUnitReady).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnitAttention,
    ::testing::Values(AttentionCase{"TestUnitReady", kTestUnitReady, 0, 2, kChanged, false},
                      AttentionCase{"ReadToc", kReadToc, 804, 2, kChanged, false},
                      AttentionCase{"Read10", kRead10, 2048, 2, kChanged, false},
                      AttentionCase{"ModeSenseNeedsNoDisc", kModeSense10, 255, 2, kChanged, false},
                      AttentionCase{"UnknownCommand", kEventStatus, 8, 2, kChanged, false},
                      AttentionCase{"InquiryLeavesIt", kInquiry, 36, 0, {}, true},
                      AttentionCase{"RequestSenseReturnsIt", kRequestSense, 18, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscChange, PowerOnRemovalAndReinsertion) {
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  EmulatedDrive drive;
  // This load comes before any command, so it counts as power-on and raises nothing.
  ASSERT_TRUE(drive.LoadFile(disc));
  // A disc that was there before the first command was there at power-on.
  EXPECT_FALSE(drive.UnitAttentionPending());
  EXPECT_EQ(Send(drive, kTestUnitReady).status, 0);

  // A removal makes the drive not ready; it raises no unit attention.
  drive.RemoveDisc();
  EXPECT_FALSE(drive.UnitAttentionPending());
  // No attention is pending, so the not-ready sense comes straight away.
  Answer gone = Send(drive, kTestUnitReady);
  EXPECT_EQ(gone.sense, kNoDisc);

  // Loaded again: told once, then ready.
  ASSERT_TRUE(drive.LoadFile(disc));
  // The reload raises the attention, and READ TOC meets it before returning any table.
  EXPECT_EQ(Send(drive, kReadToc, 804).sense, kChanged);
  EXPECT_EQ(Send(drive, kReadToc, 804).status, 0);

  // Loaded and taken out again before any command: the attention still comes
  // first, then the truth.
  drive.RemoveDisc();
  ASSERT_TRUE(drive.LoadFile(disc));
  drive.RemoveDisc();
  // The pending attention outranks the missing disc: it is told first, and only the next command
  // learns the drive is empty.
  EXPECT_EQ(Send(drive, kTestUnitReady).sense, kChanged);
  EXPECT_EQ(Send(drive, kTestUnitReady).sense, kNoDisc);

  // A file that is no disc changes nothing.
  ASSERT_TRUE(drive.LoadFile(disc));
  // This command uses up the attention from this load, so the check below sees only what the
  // failed load does.
  Send(drive, kTestUnitReady);
  // A failed load keeps the previous disc and raises no new attention.
  EXPECT_FALSE(drive.LoadFile((dir / "missing.iso").string()));
  EXPECT_TRUE(drive.HasDisc());
  EXPECT_FALSE(drive.UnitAttentionPending());
}

TEST(DiscChange, ANewDiscBringsNoneOfTheOldDiscsTraits) {
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  // The sheet gives the disc a read error at sector 16, a profile and a removal after 50 commands.
  // Each of these is then shown to be gone once a plain image replaces it.
  test::WriteTextFile(dir / "damaged.vtdrive", "disc a.iso\nsense 16 3/11/05\nprofile 000A\nremove-after 50\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "damaged.vtdrive").string())) << drive.LoadError();
  // kRead10 addresses sector 16, so it meets the sheet's sense 3/11/05.
  EXPECT_EQ(Send(drive, kRead10, 2048).sense, (SenseCode{3, 0x11, 0x05}));
  ASSERT_TRUE(drive.LoadFile(disc));
  EXPECT_EQ(Send(drive, kRead10, 2048).sense, kChanged);
  EXPECT_EQ(Send(drive, kRead10, 2048).status, 0);
  // GET CONFIGURATION with RT 2 and an 8-byte allocation returns only the header, whose bytes 6
  // and 7 hold the current profile.
  const Bytes profile = {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
  const Answer config = Send(drive, profile, 8);
  ASSERT_EQ(config.data.size(), 8u);
  // Profile 0x0008 is CD-ROM, not the 000A the sheet named.
  EXPECT_EQ(config.data[7], 0x08);  // CD-ROM again
  // Sixty commands run past the old sheet's remove-after 50, yet the new disc stays.
  for (int i = 0; i < 60; ++i) Send(drive, kTestUnitReady);
  EXPECT_TRUE(drive.HasDisc());
}

TEST(DiscChange, RemovalAfterCommandsIsNoticed) {
  test::TempDir dir;
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile(MakeDiscFile(dir, "a.iso")));
  std::vector<TDiscEvent> seen;
  // The hook gets only the direction; 'X' stands in as a letter so that Text can print it.
  drive.SetDiscChangeHook([&](bool arrival) { seen.push_back({arrival, 'X'}); });
  // With a count of 1 the next command is still served, and the one after finds the drive empty.
  drive.RemoveAfterCommands(1);
  EXPECT_EQ(Send(drive, kTestUnitReady).status, 0);
  EXPECT_EQ(Send(drive, kTestUnitReady).sense, kNoDisc);
  EXPECT_EQ(Text(seen), "-X ");
}

// --- Emulated drives in the device table ----------------------------------

// Drive D: is a real one (a node that does not exist), E: and F: are emulated.
struct DriveTable {
  // Only E gets the disc; F starts empty, so the tests can tell the two drives apart.
  explicit DriveTable(const std::string& disc) {
    EXPECT_TRUE(e->LoadFile(disc));
    auto opener = [](std::shared_ptr<EmulatedDrive> d) {
      return [d]() -> std::shared_ptr<ScsiDevice> { return d; };
    };
    // D's opener yields a null device, so D is a letter with a node but no emulated drive behind
    // it.
    DeviceTable::Instance().SetSlots({{'D', "/dev/sr9", false, [] { return std::shared_ptr<ScsiDevice>(); }},
                                      {'E', disc, true, opener(e), e},
                                      {'F', "", true, opener(f), f}});
  }
  // Rescanning replaces the hand-made slots, so later tests do not see this table.
  ~DriveTable() { DeviceTable::Instance().Rescan(); }
  std::shared_ptr<EmulatedDrive> e = std::make_shared<EmulatedDrive>(0);
  std::shared_ptr<EmulatedDrive> f = std::make_shared<EmulatedDrive>(1);
};

// A timeout of 0 makes poll only check for pending input, never wait for it.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(DiscEventMonitor, TellsEmulatedChangesInOrderThenNothing) {
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  DriveTable table(disc);
  // The lookup takes the letter in lower case too.
  EXPECT_EQ(DeviceTable::Instance().EmulatedDriveOf('e'), table.e);
  EXPECT_EQ(DeviceTable::Instance().LetterOfNode("/dev/sr9"), 'D');
  EXPECT_EQ(DeviceTable::Instance().LetterOfNode(disc), 0);  // emulated drives have no node

  TDiscEventMonitor monitor;
  ASSERT_GE(monitor.Fd(), 0);
  // A fresh monitor has nothing queued, even though E already holds a disc.
  EXPECT_FALSE(Readable(monitor.Fd()));
  EXPECT_TRUE(monitor.ReadEvents().empty());

  table.e->RemoveDisc();
  ASSERT_TRUE(table.f->LoadFile(disc));
  ASSERT_TRUE(table.e->LoadFile(disc));
  table.f->RemoveDisc();
  // The second removal finds F empty and adds no event, so the queue ends with a single -F.
  table.f->RemoveDisc();  // already empty: nothing to tell
  EXPECT_TRUE(Readable(monitor.Fd()));
  // Events from both drives come out in the order of the calls, all in one read.
  EXPECT_EQ(Text(monitor.ReadEvents()), "-E +F +E -F ");
  EXPECT_FALSE(Readable(monitor.Fd()));
  // One read drains the queue: the descriptor is no longer readable and a second read is empty.
  EXPECT_TRUE(monitor.ReadEvents().empty());

  // A disc loaded over another is a removal, then an arrival.
  ASSERT_TRUE(table.e->LoadFile(disc));
  // A load onto a full drive reports the old disc's removal first.
  EXPECT_EQ(Text(monitor.ReadEvents()), "-E +E ");
}

TEST(DiscEventMonitor, ChangesBeforeOrAfterItsLifeAreNotKept) {
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  DriveTable table(disc);
  {
    // Events queued while this monitor lived are dropped with it.
    TDiscEventMonitor gone;
    table.e->RemoveDisc();
  }
  ASSERT_TRUE(table.e->LoadFile(disc));  // no monitor listens
  // A new monitor starts empty and does not see changes from before it was made.
  TDiscEventMonitor monitor;
  EXPECT_FALSE(Readable(monitor.Fd()));
  EXPECT_TRUE(monitor.ReadEvents().empty());

  // Drives that left the table no longer tell under their old letter.
  auto old = table.e;
  // An empty table drops every slot. The drive still lives through old, but its changes reach no
  // one.
  DeviceTable::Instance().SetSlots({});
  old->RemoveDisc();
  EXPECT_TRUE(monitor.ReadEvents().empty());
}

// --- Control lines --------------------------------------------------------

struct ControlCase {
  const char* name;
  std::string line;  // {disc}, {spaced}, {dir}, {empty} are put in at run time
  TControlOutcome outcome;
  bool discAfter;      // E: holds a disc afterwards (it starts with one)
  std::string events;  // what the monitor tells
};

class ControlLines : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlLines, ChangeTheNamedDrive) {
  const ControlCase& c = GetParam();
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a.iso");
  std::string line = c.line;
  // Only the first occurrence of a key is replaced.
  auto put = [&](const std::string& key, const std::string& value) {
    const auto at = line.find(key);
    if (at != std::string::npos) line.replace(at, key.size(), value);
  };
  put("{disc}", disc);
  // The file is made even for lines without the key. Its folder name holds a blank, to show that a
  // path with spaces loads whole.
  put("{spaced}", MakeDiscFile(dir, "my discs/the disc.iso"));
  put("{dir}", dir.path().string());
  // A zero-sector file, which loading refuses, so the outcome is LoadFailed.
  put("{empty}", MakeDiscFile(dir, "empty.iso", 0));
  DriveTable table(disc);
  TDiscEventMonitor monitor;

  std::string why;
  // On failure, why receives the reason, which is printed with any mismatch.
  EXPECT_EQ(ApplyEmulatedControlLine(line, why), c.outcome) << why;
  // A reason is given for every outcome except Done and Skipped.
  EXPECT_EQ(why.empty(), c.outcome == TControlOutcome::Done || c.outcome == TControlOutcome::Skipped) << why;
  EXPECT_EQ(table.e->HasDisc(), c.discAfter);
  // F never holds a disc, so a line sent to the wrong drive would show up here.
  EXPECT_FALSE(table.f->HasDisc());
  EXPECT_EQ(Text(monitor.ReadEvents()), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ControlLines,
    ::testing::Values(
        ControlCase{"Eject", "eject E", TControlOutcome::Done, false, "-E "},
        ControlCase{"EjectLowerWithColon", "  eject\te:", TControlOutcome::Done, false, "-E "},
        ControlCase{"InsertOverADisc", "insert E {disc}", TControlOutcome::Done, true, "-E +E "},
        ControlCase{"PathWithBlanks", "insert E {spaced}", TControlOutcome::Done, true, "-E +E "},
        ControlCase{"UnknownLetter", "insert Q {disc}", TControlOutcome::BadLetter, true, ""},
        ControlCase{"RealDriveLetter", "eject D", TControlOutcome::BadLetter, true, ""},
        ControlCase{"NotALetter", "insert EE {disc}", TControlOutcome::BadLetter, true, ""},
        ControlCase{"NoLetter", "eject", TControlOutcome::BadLetter, true, ""},
        ControlCase{"MissingFile", "insert E {dir}/missing.iso", TControlOutcome::BadPath, true, ""},
        ControlCase{"Folder", "insert E {dir}", TControlOutcome::BadPath, true, ""},
        ControlCase{"NoPath", "insert E", TControlOutcome::BadPath, true, ""},
        ControlCase{"ControlCharacter", "insert E {disc}\x01", TControlOutcome::BadPath, true, ""},
        ControlCase{"NotADisc", "insert E {empty}", TControlOutcome::LoadFailed, true, ""},
        ControlCase{"ShellIsNotRun", "insert E {disc}; rm -rf {dir}", TControlOutcome::BadPath, true, ""},
        ControlCase{"EjectTakesNoPath", "eject E {disc}", TControlOutcome::UnknownCommand, true, ""},
        ControlCase{"UnknownCommand", "format E", TControlOutcome::UnknownCommand, true, ""},
        ControlCase{"Empty", "", TControlOutcome::Skipped, true, ""},
        ControlCase{"Comment", "# eject E", TControlOutcome::Skipped, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlChannel, LinesThroughTheFifoReachTheMonitor) {
  test::TempDir dir;
  const std::string disc = MakeDiscFile(dir, "a b.iso");
  DriveTable table(disc);
  const std::string fifo = (dir / "control").string();
  // The variable is set before the monitor is made; the monitor makes the FIFO at that path.
  ASSERT_EQ(::setenv(kEmulatedControlVariable, fifo.c_str(), 1), 0);
  {
    TDiscEventMonitor monitor;
    ::unsetenv(kEmulatedControlVariable);
    ASSERT_TRUE(std::filesystem::is_fifo(fifo));
    ASSERT_GE(monitor.Fd(), 0);
    EXPECT_FALSE(Readable(monitor.Fd()));

    std::ofstream out(fifo);
    // A line cut in two writes waits for its end; a bad line is only logged.
    out << "eject E\nins" << std::flush;
    ASSERT_TRUE(Readable(monitor.Fd()));
    EXPECT_EQ(Text(monitor.ReadEvents()), "-E ");
    EXPECT_FALSE(table.e->HasDisc());
    testing::internal::CaptureStderr();
    // "ert" completes the earlier "ins" into an insert of E, and the line ends with \r\n. The
    // unknown "spin" line only goes to stderr and adds no event.
    out << "ert E " << disc << "\r\nspin E\n" << std::flush;
    ASSERT_TRUE(Readable(monitor.Fd()));
    EXPECT_EQ(Text(monitor.ReadEvents()), "+E ");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unknown command: spin"), std::string::npos) << log;
    EXPECT_TRUE(table.e->HasDisc());
    EXPECT_FALSE(Readable(monitor.Fd()));

    // An endless line is dropped up to its end; the next one counts.
    testing::internal::CaptureStderr();
    // The 20000 characters exceed the line limit, so they are dropped up to the newline, with a
    // "longer than" message. The eject after them still acts.
    out << std::string(20000, 'x') << "\neject E\n" << std::flush;
    EXPECT_EQ(Text(monitor.ReadEvents()), "-E ");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than"), std::string::npos);
  }
  // The FIFO it made goes with it.
  EXPECT_FALSE(std::filesystem::exists(fifo));

  // A path that is no FIFO is left alone.
  test::WriteTextFile(dir / "plain", "keep");
  ASSERT_EQ(::setenv(kEmulatedControlVariable, (dir / "plain").c_str(), 1), 0);
  testing::internal::CaptureStderr();
  {
    TDiscEventMonitor monitor;
    ::unsetenv(kEmulatedControlVariable);
    // Without a FIFO the descriptor still exists, because it also carries the emulated drives'
    // notices.
    EXPECT_GE(monitor.Fd(), 0);  // the emulated notices still work
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a FIFO"), std::string::npos);
  // The regular file at that path is neither removed nor replaced.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "plain"));
}

// --- udev events -----------------------------------------------------------

enum class Before { Unknown, Absent, Present };

// before and after give the recorded media state of /dev/sr0 only; Unknown means the map has no
// entry for it.
struct UdevCase {
  const char* name;
  Before before;
  TUdevProperties properties;
  std::string events;
  Before after;
};

class UdevEvents : public ::testing::TestWithParam<UdevCase> {};

TEST_P(UdevEvents, DecodeToArrivalsAndRemovals) {
  const UdevCase& c = GetParam();
  TMediaStates media;
  if (c.before != Before::Unknown) media["/dev/sr0"] = c.before == Before::Present;
  // Maps sr0 to D and sr1 to E; every other node gets 0, meaning no letter.
  auto letterOf = [](const std::string& node) { return node == "/dev/sr0" ? 'D' : node == "/dev/sr1" ? 'E' : 0; };
  EXPECT_EQ(Text(DecodeUdevEvent(c.properties, letterOf, media)), c.events);
  const auto it = media.find("/dev/sr0");
  const Before after = it == media.end() ? Before::Unknown : it->second ? Before::Present : Before::Absent;
  // Compared as ints, since the enum class has no printer for gtest messages.
  EXPECT_EQ(int(after), int(c.after));
}

TUdevProperties Change(std::initializer_list<std::pair<const std::string, std::string>> extra,
                       const std::string& node = "/dev/sr0") {
  // The base of a change event on a whole block disk; each case adds its flags and may give
  // another node.
  TUdevProperties p{{"ACTION", "change"}, {"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"DEVNAME", node}};
  p.insert(extra);
  return p;
}

const std::pair<const std::string, std::string> kMediaChange{"DISK_MEDIA_CHANGE", "1"};
const std::pair<const std::string, std::string> kCdrom{"ID_CDROM", "1"};
const std::pair<const std::string, std::string> kMedia{"ID_CDROM_MEDIA", "1"};

// For a node already known, ID_CDROM_MEDIA together with a change flag first removes the old disc
// and then reports the new one. A remove action reports a disc that was present and then forgets
// the node. Nodes without ID_CDROM, without a letter, not in the block subsystem, or naming a
// partition give no events and leave the state of /dev/sr0 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Events, UdevEvents,
    ::testing::Values(
        UdevCase{"Inserted", Before::Absent, Change({kMediaChange, kCdrom, kMedia}), "+D ", Before::Present},
        UdevCase{"Removed", Before::Present, Change({kMediaChange, kCdrom}), "-D ", Before::Absent},
        UdevCase{"SwappedBetweenPolls", Before::Present, Change({kMediaChange, kCdrom, kMedia}), "-D +D ",
                 Before::Present},
        UdevCase{"EmptyTrayClosed", Before::Absent, Change({kMediaChange, kCdrom}), "", Before::Absent},
        UdevCase{"FirstSeenInserted", Before::Unknown, Change({kMediaChange, kCdrom, kMedia}), "+D ",
                 Before::Present},
        UdevCase{"FirstSeenWithoutChange", Before::Unknown, Change({kCdrom, kMedia}), "", Before::Present},
        UdevCase{"MediaAppearedWithoutChangeFlag", Before::Absent, Change({kCdrom, kMedia}), "+D ",
                 Before::Present},
        UdevCase{"SameMediaRetriggered", Before::Present, Change({kCdrom, kMedia}), "", Before::Present},
        UdevCase{"EjectRequestWaitsForTheChange", Before::Present, Change({{"DISK_EJECT_REQUEST", "1"}}), "",
                 Before::Present},
        UdevCase{"NothingAboutTheMedium", Before::Present, Change({}), "", Before::Present},
        UdevCase{"DeviceLeftWithADisc", Before::Present,
                 {{"ACTION", "remove"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "/dev/sr0"}}, "-D ", Before::Unknown},
        UdevCase{"DeviceLeftEmpty", Before::Absent,
                 {{"ACTION", "remove"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "/dev/sr0"}}, "", Before::Unknown},
        UdevCase{"DeviceAdded", Before::Unknown,
                 {{"ACTION", "add"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "/dev/sr0"}, kCdrom, kMedia}, "",
                 Before::Unknown},
        UdevCase{"OtherDriveLetter", Before::Absent, Change({kMediaChange, kCdrom, kMedia}, "/dev/sr1"), "+E ",
                 Before::Absent},
        UdevCase{"NodeWithoutLetter", Before::Absent, Change({kMediaChange, kCdrom, kMedia}, "/dev/sr7"), "",
                 Before::Absent},
        UdevCase{"NotAnOpticalNode", Before::Absent, Change({kMediaChange, kMedia}, "/dev/sda"), "", Before::Absent},
        UdevCase{"PartitionOfAnOpticalNode", Before::Absent, Change({kMediaChange, kMedia}, "/dev/sr0p1"), "",
                 Before::Absent},
        UdevCase{"NotABlockDevice", Before::Absent,
                 {{"ACTION", "change"}, {"SUBSYSTEM", "scsi_generic"}, {"DEVNAME", "/dev/sr0"}, kMediaChange, kMedia},
                 "", Before::Absent}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt::platform
