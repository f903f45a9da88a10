// The UDF reader: its small decoders, mounting, directories and file data,
// on volumes built byte by byte (damaged ones included) and on empty volumes
// of every revision made by mkudffs, read through the emulated drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc/fs/dUDFRead.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/reader/dFndRoot.h"
#include "foundation/kProgressApi.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::UdfImage;
using Bytes = std::vector<uint8_t>;

// --- Decoders ----------------------------------------------------------------------

struct Cs0Case {
  // Label of the case. The name generator below turns every character that is not a letter or
  // digit into an underscore, so "16-bit big-endian" becomes the test name 16_bit_big_endian.
  const char* what;
  // The CS0 bytes with the compression identifier first: 8 means one byte per character and 16
  // means two bytes, big-endian. The case with 254 shows that any other identifier decodes to an
  // empty text.
  Bytes bytes;
  std::string text;
};
class Cs0Decoding : public ::testing::TestWithParam<Cs0Case> {};
// Decoding stops at the first zero character: {8, 'a', 'b', 0, 'c'} gives "ab". In the odd-tail
// case, a lone byte left after the last whole pair is dropped, and an unpaired surrogate becomes
// U+FFFD.
TEST_P(Cs0Decoding, GivesUtf8UpToTheFirstZero) { EXPECT_EQ(DecodeCs0(GetParam().bytes), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(
    Udf, Cs0Decoding,
    ::testing::Values(Cs0Case{"8-bit", {8, 'a', 'b', 0, 'c'}, "ab"},
                      Cs0Case{"8-bit Latin-1", {8, 'C', 0xE9}, "C\xC3\xA9"},
                      Cs0Case{"16-bit big-endian", {16, 0, 'A', 0x20, 0xAC, 0, 0, 0, 'x'}, "A\xE2\x82\xAC"},
                      Cs0Case{"16-bit odd tail", {16, 0, 'A', 0}, "A"},
                      Cs0Case{"unpaired surrogate", {16, 0xD8, 0x00, 0, 'z'}, "\xEF\xBF\xBDz"},
                      Cs0Case{"not compressed Unicode", {254, 'x', 'y'}, ""}, Cs0Case{"empty", {}, ""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character of the
      // label is replaced.
      std::string n = info.param.what;
      for (char& c : n)
        if (!std::isalnum(uint8_t(c))) c = '_';
      return n;
    });

struct RevisionCase {
  uint16_t revision;
  const char* text;
};
class RevisionText : public ::testing::TestWithParam<RevisionCase> {};
// The revision is binary-coded decimal: 0x0150 reads as "1.50". A nibble above 9 in either byte
// (0x01A0, 0x0F01) gives an empty text instead of a number.
TEST_P(RevisionText, IsMajorDotTwoMinorDigits) { EXPECT_EQ(UdfRevisionText(GetParam().revision), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Udf, RevisionText,
                         ::testing::Values(RevisionCase{0x0102, "1.02"}, RevisionCase{0x0150, "1.50"},
                                           RevisionCase{0x0201, "2.01"}, RevisionCase{0x0260, "2.60"},
                                           RevisionCase{0x01A0, ""}, RevisionCase{0x0F01, ""}));

TEST(UdfDecoders, TimestampsBecomeRecordDatesAndFileTimes) {
  uint8_t stamp[12];
  UdfImage::Timestamp(stamp, 2001, 2, 3, 4, 5, 6);
  const TRecordingDate d = UdfTimeToRecordDate(ByteSpan(stamp, 12));
  EXPECT_EQ(d, (TRecordingDate{101, 2, 3, 4, 5, 6, 0}));
  // A year before 1900 is not clamped: the year byte counts from 1900 and wraps, so 1899 gives
  // uint8_t(-1), which is 255.
  UdfImage::Timestamp(stamp, 1899, 12, 31, 0, 0, 0);
  EXPECT_EQ(UdfTimeToRecordDate(ByteSpan(stamp, 12)).year, uint8_t(1899 - 1900));

  uint64_t ft = 0;
  UdfImage::Timestamp(stamp, 2001, 2, 3, 4, 5, 6);
  ASSERT_TRUE(UdfTimeToFileTime(ByteSpan(stamp, 12), ft));
  // 981173106 is the stamp above in Unix seconds at UTC. Adding the 11644473600 seconds between
  // the FILETIME and Unix epochs and scaling to 100-nanosecond ticks gives the expected FILETIME.
  EXPECT_EQ(ft, (981173106ull + 11644473600ull) * 10000000ull);  // TZ=UTC
  // Day 30 of month 2 does not exist, so the strict conversion fails. The OrNow variant still
  // succeeds, filling in the current time, which the bound below only checks as recent.
  UdfImage::Timestamp(stamp, 2001, 2, 30, 4, 5, 6);
  EXPECT_FALSE(UdfTimeToFileTime(ByteSpan(stamp, 12), ft));
  EXPECT_TRUE(UdfTimeToFileTimeOrNow(ByteSpan(stamp, 12), ft));
  EXPECT_GT(ft, (1700000000ull + 11644473600ull) * 10000000ull) << "the current time";
}

TEST(UdfDecoders, EntityIdentifiersAndCharspecs) {
  uint8_t id[32];
  UdfImage::EntityId(id, "*OSTA UDF Compliant", 0x0150);
  EXPECT_EQ(EntityIdText(ByteSpan(id, 32)), "*OSTA UDF Compliant");
  uint8_t charspec[64] = {};
  std::memcpy(charspec + 1, "OSTA Compressed Unicode", 23);
  EXPECT_TRUE(IsOstaCharspec(ByteSpan(charspec, 64)));
  charspec[0] = 1;
  EXPECT_FALSE(IsOstaCharspec(ByteSpan(charspec, 64)));
  charspec[0] = 0;
  // Byte 24 is the first byte after the 23 characters of the name. The rest of the charspec must
  // stay zero, so one stray byte there rejects it.
  charspec[24] = 'X';
  EXPECT_FALSE(IsOstaCharspec(ByteSpan(charspec, 64)));
}

struct TagCase {
  const char* what;
  void (*damage)(Bytes&);
  bool valid;
  bool anchor;
};
class TagCheck : public ::testing::TestWithParam<TagCase> {};
TEST_P(TagCheck, ChecksIdentifierChecksumAndCrc) {
  // The filler i * 7 makes every byte count in the CRC, so a single flipped bit anywhere in the
  // covered range shows up.
  Bytes d(2048, 0);
  for (size_t i = 16; i < 512; ++i) d[i] = uint8_t(i * 7);
  // Tag identifier 2 (an anchor), sealed over 512 bytes. The "crc_length_zero" case below shows
  // that a length of 16 covers only the tag itself.
  UdfImage::Seal(d.data(), 2, 512);
  GetParam().damage(d);
  EXPECT_EQ(IsValidUdfTag(d), GetParam().valid);
  EXPECT_EQ(IsUdfAnchor(d), GetParam().anchor);
}
INSTANTIATE_TEST_SUITE_P(
    Udf, TagCheck,
    ::testing::Values(
        TagCase{"intact", [](Bytes&) {}, true, true},
        TagCase{"checksum", [](Bytes& d) { d[4] ^= 1; }, false, false},
        TagCase{"crc", [](Bytes& d) { d[300] ^= 0x40; }, false, false},
        TagCase{"zero_identifier", [](Bytes& d) { UdfImage::Seal(d.data(), 0, 512); }, false, false},
        TagCase{"crc_length_past_the_descriptor",
                [](Bytes& d) {
                  // The buffer is cut to 100 bytes, while the CRC length at byte 10 claims 200.
                  // The tag checksum is then recomputed so that only the overlong length is at
                  // fault.
                  d.resize(100);
                  UdfImage::Put16(d.data(), 10, 200);
                  // The tag checksum is the byte sum, modulo 256, of the 16 tag bytes with byte 4
                  // (the checksum itself) left out.
                  uint8_t s = 0;
                  for (int i = 0; i < 16; ++i)
                    if (i != 4) s = uint8_t(s + d[size_t(i)]);
                  d[4] = s;
                },
                false, false},
        TagCase{"alternate_anchor", [](Bytes& d) { UdfImage::Seal(d.data(), 0xFF02, 512); }, true, true},
        TagCase{"file_entry", [](Bytes& d) { UdfImage::Seal(d.data(), 261, 512); }, true, false},
        TagCase{"crc_length_zero", [](Bytes& d) { UdfImage::Seal(d.data(), 2, 16); }, true, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(UdfDecoders, CrcIsCrcItuT) {
  // CRC-16/XMODEM (polynomial 0x1021, initial 0) of "123456789".
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(UdfCrc(check), 0x31C3);
  // Lengths around the eight-byte steps, of the bytes 11, 48, 85, ... (i * 37
  // + 11), as Python's binascii.crc_hqx(data, 0) gives them.
  struct Case {
    size_t length;
    uint16_t crc;
  };
  // Lengths 0, 1, 7, 8, 15, 16 and 17 sit on both sides of the eight-byte steps. 2032 is a
  // 2048-byte block less its 16-byte tag.
  for (const Case& c : {Case{0, 0}, Case{1, 0xB16B}, Case{7, 0x9A87}, Case{8, 0x443D}, Case{15, 0x4E76},
                        Case{16, 0x899F}, Case{17, 0x743F}, Case{168, 0x3745}, Case{2032, 0x7F5D}}) {
    Bytes data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
    EXPECT_EQ(UdfCrc(data), c.crc) << c.length;
  }
}

// --- Mounting ----------------------------------------------------------------------

struct Mounted {
  // start is the partition's first sector. The window length is every 2048-byte sector of the
  // image after start, so a reader set up here sees the whole image when start is 0.
  explicit Mounted(const UdfImage& image, int32_t start = 0) {
    path = (dir / "udf.iso").string();
    test::WriteFileBytes(path, image.data);
    rig = std::make_unique<test::EmulatedRig>("standard", path);
    reader = std::make_unique<TUDFReader>(start, 0, false);
    reader->Partition->Length = int32_t(image.data.size() / 2048) - start;
  }
  // The anchor is looked for 256 sectors into the partition window.
  bool Mount() { return reader->Mount(*rig->ctx, reader->Partition->StartSector + 256, false, false); }
  TDriveContext& Ctx() { return *rig->ctx; }
  // Lists a directory given its packed extent reference. An empty list means either that it could
  // not be opened or that it holds no entries.
  std::vector<TDirRecord> List(uint32_t dirRef) {
    std::vector<TDirRecord> out;
    if (reader->OpenDirectory(Ctx(), dirRef, false, false) != odRead) return out;
    TDirRecord r;
    while (reader->NextEntry(r)) out.push_back(r);
    reader->CloseDirectory();
    return out;
  }
  // Reads a file chunk by chunk; the results of every call in order.
  std::vector<TDriveResult> Read(uint32_t sector, int64_t size, Bytes& data) {
    std::vector<TDriveResult> results;
    // Resetting the file state makes each read start from the entry's first extent and not from
    // where a previous file stopped.
    reader->ResetFileState();
    int32_t s = int32_t(sector);
    int64_t remaining = size;
    // Capped at 100 calls, so a reader that never ends a file cannot hang the test. The loop also
    // stops at the first failed call, or once remaining reaches zero.
    for (int i = 0; i < 100; ++i) {
      int32_t bytes = 0;
      const TDriveResult r = reader->ReadFileChunk(Ctx(), s, remaining, bytes, false);
      results.push_back(r);
      if (!ReadOk(Ctx(), r)) break;
      // Each chunk lands in the context's buffer, and only its first `bytes` bytes belong to the
      // file.
      data.insert(data.end(), Ctx().buffer, Ctx().buffer + bytes);
      if (remaining <= 0) break;
    }
    return results;
  }
  test::TempDir dir;
  std::string path;
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TUDFReader> reader;
};

// The smallest mountable volume: a root directory at o.rootLbn whose only identifier is its parent
// entry (characteristics 0x0A, directory and parent).
UdfImage PlainVolume(const UdfImage::Options& o = {}) {
  UdfImage image;
  image.Volume(o);
  Bytes root;
  UdfImage::Fid(root, 0x0A, 0, {});
  // File type 4 is a directory in ECMA-167, and allocation type 3 embeds the identifiers in the
  // entry itself.
  image.FileEntry(o.rootLbn, 4, 3, root.size(), root);
  return image;
}

TEST(UdfMount, ReadsTheVolumeStructures) {
  Mounted m(PlainVolume());
  ASSERT_TRUE(m.rig->loaded);
  ASSERT_TRUE(m.Mount());
  TUDFReader& r = *m.reader;
  EXPECT_EQ(r.GetVolumeLabel(), "UDFTEST");
  EXPECT_EQ(r.GetRevision(), "1.50");
  EXPECT_EQ(r.GetImplementationId(), "*vantorel test");
  // The main sequence is laid out as primary, partition and logical volume descriptors in three
  // consecutive sectors.
  EXPECT_EQ(r.PvdSector, UdfImage::kMainSequence);
  EXPECT_EQ(r.PdSector, UdfImage::kMainSequence + 1);
  EXPECT_EQ(r.LvdSector, UdfImage::kMainSequence + 2);
  EXPECT_EQ(r.PartitionStart, UdfImage::kPartitionStart);
  EXPECT_EQ(r.PartitionLength, 100);
  EXPECT_FALSE(r.HasVat);
  EXPECT_FALSE(r.Compressed);
  EXPECT_TRUE(r.IntegrityClosed);
  // Directory references pack the absolute sector above the low 8 bits: partition start plus block
  // 1, shifted left by 8.
  EXPECT_EQ(r.GetRootDirectory(0), uint32_t(UdfImage::kPartitionStart + 1) << 8);
  // Used bytes: the partition's 100 blocks less the 40 free blocks recorded in the integrity
  // descriptor, at 2048 bytes each.
  EXPECT_EQ(r.GetVolumeBytes(), (100 - 40) * 2048);
  // The size counts the whole image's 400 sectors, not only the partition.
  EXPECT_EQ(r.GetVolumeSize(), 400);
  uint64_t ft = 0;
  ASSERT_TRUE(r.GetCreationTime(ft));
  uint8_t stamp[12];
  UdfImage::Timestamp(stamp, 2004, 5, 6, 7, 8, 9);  // the integrity descriptor's time replaces the PVD's
  uint64_t expected = 0;
  ASSERT_TRUE(UdfTimeToFileTime(ByteSpan(stamp, 12), expected));
  EXPECT_EQ(ft, expected);
  // The root's parent identifier is not returned as an entry, so a root holding only that lists
  // nothing.
  EXPECT_TRUE(m.List(r.GetRootDirectory(0)).empty());
  EXPECT_EQ(r.OpenDirectory(m.Ctx(), r.GetRootDirectory(0), false, false), odRead);
}

TEST(UdfMount, VolumeVariants) {
  struct Case {
    const char* what;
    void (*change)(UdfImage&, UdfImage::Options&);
    bool mounts;
    bool compressed;
    // Expected used bytes. An open integrity or a free count above the partition gives 0, and the
    // sequence extended at sector 90 gives 100 − 50 blocks.
    int64_t bytes;
  };
  const Case cases[] = {
      {"compressed volume mark", [](UdfImage&, UdfImage::Options& o) { o.lvdTag = 0x9999; }, true, true, 60 * 2048},
      {"open integrity", [](UdfImage&, UdfImage::Options& o) { o.integrityType = 0; }, true, false, 0},
      {"integrity chain pointing at itself",
       [](UdfImage&, UdfImage::Options& o) { o.integrityNext = UdfImage::kIntegrity; }, true, false, 60 * 2048},
      // Written three times: the last valid descriptor of the sequence holds.
      {"integrity sequence of three", [](UdfImage&, UdfImage::Options& o) { o.integrityDescriptors = 3; }, true,
       false, 60 * 2048},
      {"integrity sequence going on in a next extent",
       [](UdfImage& i, UdfImage::Options& o) {
         o.integrityNext = 90;
         o.freeBlocks = 7;
         if (i.Sector(UdfImage::kIntegrity)[0] == 0) return;  // options pass
         std::memcpy(i.Sector(90), i.Sector(UdfImage::kIntegrity), 2048);
         // In the copy at sector 90, the next-extent length at offset 32 is set to zero, ending
         // the chain. Offset 80 gets the free-block count 50, and the copy is resealed as a
         // logical volume integrity descriptor (identifier 9).
         UdfImage::Put32(i.Sector(90), 32, 0);
         UdfImage::Put32(i.Sector(90), 80, 50);
         UdfImage::Seal(i.Sector(90), 9, 512);
       },
       true, false, 50 * 2048},
      {"free blocks above the partition", [](UdfImage&, UdfImage::Options& o) { o.freeBlocks = 500; }, true, false,
       0},
      {"no anchor", [](UdfImage& i, UdfImage::Options&) { i.Sector(256)[300] ^= 1; }, false, false, 0},
      {"no partition descriptor", [](UdfImage& i, UdfImage::Options&) { i.Sector(33)[200] ^= 1; }, false, false, 0},
      {"partition descriptor from the reserve sequence",
       [](UdfImage& i, UdfImage::Options&) {
         // The reserve sequence gets a valid copy of the partition descriptor, and the main one
         // (sector 33) is damaged. Mounting must take the reserve copy.
         std::memcpy(i.Sector(UdfImage::kReserveSequence), i.Sector(UdfImage::kMainSequence + 1), 2048);
         i.Sector(33)[200] ^= 1;
       },
       true, false, 60 * 2048},
      {"no logical volume descriptor", [](UdfImage& i, UdfImage::Options&) { i.Sector(34)[300] ^= 1; }, true, false,
       0},
      {"block size 512",
       [](UdfImage& i, UdfImage::Options&) {
         // Offset 212 of the logical volume descriptor is its logical block size. A value of 512
         // is refused, even with the descriptor resealed (identifier 6) so that its tag is valid.
         UdfImage::Put32(i.Sector(34), 212, 512);
         UdfImage::Seal(i.Sector(34), 6, 440 + 6);
       },
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdfImage::Options o;
    UdfImage probe;
    // The first call only collects the options: on the empty probe, the damage either returns
    // early or writes sectors that are never used. The second call damages the volume built with
    // those options.
    c.change(probe, o);  // options first, then the damage on the built image
    UdfImage image = PlainVolume(o);
    c.change(image, o);
    Mounted m(image);
    EXPECT_EQ(m.Mount(), c.mounts);
    if (!c.mounts) continue;
    EXPECT_EQ(m.reader->IsCompressed(), c.compressed);
    EXPECT_EQ(m.reader->GetVolumeBytes(), c.bytes);
  }
}

// ECMA-167 records the anchor at two or more of sector 256, 256 sectors
// before the last sector and the last sector: a volume whose first anchor is
// unreadable or damaged mounts from the others, in that order. The anchor
// that closes the volume counts to its end; a last sector that cannot be read
// and holds no anchor counts too, unless the anchor stands three sectors
// before the end (a CD-R track written at once, its two run-out blocks last).
TEST(UdfMount, AnchorsAtTheEndStandInForTheFirstAndCloseTheVolume) {
  // The middle anchor lies 256 sectors before the last: 699 − 256 = 443.
  constexpr int32_t kSectors = 700, kLast = kSectors - 1, kMiddle = kLast - 256;
  struct Case {
    const char* what;
    std::vector<int32_t> anchors;     // besides 256
    std::vector<int32_t> unreadable;
    bool damagedFirst;
    int32_t mountedFrom;              // -1: no mount
    int64_t volumeEnd;
  };
  // Take the run-out case: the anchor at 697, with 698 and 699 unreadable, ends the volume at 698
  // (kLast − 1), one sector past the anchor. An unreadable last sector without such an anchor
  // still counts to 700.
  const Case cases[] = {
      {"all three readable", {kMiddle, kLast}, {}, false, 256, kSectors},
      {"the first unreadable", {kMiddle, kLast}, {256}, false, kMiddle, kSectors},
      {"the first damaged", {kMiddle, kLast}, {}, true, kMiddle, kSectors},
      {"the first two unreadable", {kMiddle, kLast}, {256, kMiddle}, false, kLast, kSectors},
      {"only the last besides the first", {kLast}, {256}, false, kLast, kSectors},
      {"none left", {kMiddle, kLast}, {256, kMiddle, kLast}, false, -1, 0},
      {"no anchor at the end", {}, {256}, false, -1, 0},
      {"a last sector of other data", {}, {}, false, 256, 400},
      {"an unreadable last sector", {}, {kLast}, false, 256, kSectors},
      {"the closing anchor unreadable", {kLast}, {kLast}, false, 256, kSectors},
      {"the closing anchor before two run-out blocks", {kLast - 2}, {kLast - 1, kLast}, false, 256, kLast - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdfImage image(kSectors);
    image.Volume(UdfImage::Options{});
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    image.FileEntry(1, 4, 3, root.size(), root);
    std::memset(image.Sector(kLast) + 1000, 0x5A, 100);  // the last sector holds data of its own
    // Each extra anchor is a byte-for-byte copy of the one at sector 256.
    for (int32_t s : c.anchors) std::memcpy(image.Sector(s), image.Sector(UdfImage::kAnchor), 2048);
    if (c.damagedFirst) image.Sector(UdfImage::kAnchor)[300] ^= 1;
    Mounted m(image);
    for (int32_t s : c.unreadable) {
      platform::FaultRule rule;
      rule.first = rule.last = s;
      m.rig->emu->AddFault(rule);
    }
    ASSERT_EQ(m.Mount(), c.mountedFrom >= 0);
    if (c.mountedFrom < 0) continue;
    EXPECT_EQ(m.reader->AnchorSector, c.mountedFrom);
    // The volume end is a sector count, one past the last sector that belongs to the volume.
    EXPECT_EQ(m.reader->VolumeEndSector(), c.volumeEnd);
    EXPECT_EQ(m.reader->GetRootDirectory(0), uint32_t(UdfImage::kPartitionStart + 1) << 8);
  }
}

TEST(UdfMount, CompressedMarkAfterTheLogicalVolumeIsIgnored) {
  UdfImage image = PlainVolume();
  // A second logical volume descriptor, marked compressed, before the terminator.
  std::memcpy(image.Sector(UdfImage::kMainSequence + 4), image.Sector(UdfImage::kMainSequence + 3), 2048);
  std::memcpy(image.Sector(UdfImage::kMainSequence + 3), image.Sector(UdfImage::kMainSequence + 2), 2048);
  // 0x9999 is the tag that marks a compressed volume (the lvdTag option of the variants above).
  // Here it is resealed onto a second logical volume descriptor placed after the first.
  UdfImage::Seal(image.Sector(UdfImage::kMainSequence + 3), 0x9999, 446);
  Mounted m(image);
  ASSERT_TRUE(m.Mount());
  EXPECT_FALSE(m.reader->IsCompressed());
  // The first logical volume descriptor stays the one used, and the later compressed mark changes
  // nothing.
  EXPECT_EQ(m.reader->LvdSector, UdfImage::kMainSequence + 2);
}

TEST(UdfMount, PartitionOfUnspecifiedLengthTakesTheWindow) {
  UdfImage::Options o;
  // A length of -1 leaves the partition length unspecified. The reader then takes the window it
  // was given, here the image's 400 sectors.
  o.partitionLength = -1;
  Mounted m(PlainVolume(o));
  ASSERT_TRUE(m.Mount());
  EXPECT_EQ(m.reader->PartitionLength, 400);
}

// --- Directories and files ------------------------------------------------------

// Root (embedded): a file embedded in its entry, a folder whose directory
// spans two blocks, a deleted file, a hidden file of 40 blocks, a name that
// is not CS0 and an empty one.
struct TreeVolume {
  static constexpr uint32_t kEmbedded = 2, kSub = 3, kDeleted = 4, kBig = 5, kBad = 6, kEmpty = 7;
  static constexpr uint32_t kSubData = 10, kBigData = 20;
  UdfImage image;
  Bytes embedded = Bytes(300), big = Bytes(40 * 2048);
  TreeVolume() {
    image.Volume({});
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    UdfImage::Fid(root, 0, kEmbedded, UdfImage::Cs0("embedded.txt"));
    UdfImage::Fid(root, 0x02, kSub, UdfImage::Cs0("Sub"));
    UdfImage::Fid(root, 0x04, kDeleted, UdfImage::Cs0("gone.txt"));
    UdfImage::Fid(root, 0x01, kBig, UdfImage::Cs0("big.bin"));
    // 254 is not a CS0 compression identifier, so this name decodes empty. It is listed as a
    // single space, the same as the truly empty name after it.
    UdfImage::Fid(root, 0, kBad, {254, 'x'});
    UdfImage::Fid(root, 0, kEmpty, {});
    image.FileEntry(1, 4, 3, root.size(), root);
    for (size_t i = 0; i < embedded.size(); ++i) embedded[i] = uint8_t(i * 3);
    image.FileEntry(kEmbedded, 5, 3, embedded.size(), embedded);
    image.FileEntry(kDeleted, 5, 3, 7, Bytes(7, 'd'));
    // The pattern changes with the block index as well as the offset, so a block read from the
    // wrong place shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i / 2048 + i * 13);
    std::memcpy(image.Block(kBigData), big.data(), big.size());
    // A single short allocation descriptor (allocation type 0) covers all 40 blocks from block 20.
    image.FileEntry(kBig, 5, 0, big.size(), UdfImage::ShortAd(uint32_t(big.size()), kBigData));
    image.FileEntry(kBad, 5, 3, 1, {'b'});
    image.FileEntry(kEmpty, 5, 3, 0, {});

    // The sub-folder's directory: enough identifiers that one is cut by
    // the end of its first block.
    Bytes sub;
    // The sub-folder's parent identifier names block 1, the root.
    UdfImage::Fid(sub, 0x0A, 1, {});
    int n = 0;
    while (sub.size() < 2048 + 100) UdfImage::Fid(sub, 0, kEmbedded, UdfImage::Cs0("entry" + std::to_string(n++)));
    subCount = n;
    std::memcpy(image.Block(kSubData), sub.data(), sub.size());
    image.FileEntry(kSub, 4, 0, sub.size(), UdfImage::ShortAd(uint32_t(sub.size()), kSubData));
  }
  int subCount = 0;
};

TEST(UdfDirectories, ListEntriesWithTheirAttributesSizesAndDates) {
  TreeVolume v;
  Mounted m(v.image);
  ASSERT_TRUE(m.Mount());
  const auto root = m.List(m.reader->GetRootDirectory(0));
  ASSERT_EQ(root.size(), 6u);
  // Listed extents use the same packing as directory references: the absolute sector shifted left
  // by 8.
  const auto sector = [](uint32_t lbn) { return uint32_t(UdfImage::kPartitionStart + lbn) << 8; };
  struct Expect {
    const char* name;
    uint32_t extent;
    int64_t size;
    uint16_t attributes;
  };
  // Deleted entries are still listed, with size 0 and daDeleted. Characteristic 0x01 becomes
  // daHidden, and a folder's size is reported as 0.
  const Expect expected[] = {{"embedded.txt", sector(v.kEmbedded), 300, 0},
                             {"Sub", sector(v.kSub), 0, daFolder},
                             {"gone.txt", sector(v.kDeleted), 0, daDeleted},
                             {"big.bin", sector(v.kBig), 40 * 2048, daHidden},
                             {" ", sector(v.kBad), 1, 0},
                             {" ", sector(v.kEmpty), 0, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(root[i].Name.View(), expected[i].name);
    EXPECT_EQ(root[i].Extent, expected[i].extent);
    EXPECT_EQ(root[i].Size, expected[i].size);
    EXPECT_EQ(root[i].Attributes, expected[i].attributes);
    EXPECT_EQ(root[i].Date, (TRecordingDate{105, 6, 7, 8, 9, 10, 0}));
  }

  const auto sub = m.List(sector(v.kSub));
  ASSERT_EQ(int(sub.size()), v.subCount) << "the descriptor cut by the block end is found too";
  EXPECT_EQ(sub.back().Name.View(), "entry" + std::to_string(v.subCount - 1));
  EXPECT_EQ(sub.back().Size, 300);
  EXPECT_EQ(m.reader->OpenDirectory(m.Ctx(), sector(v.kEmbedded), false, false), odRead)
      << "a file read as a directory lists nothing harmful";
  // Block 50 holds no descriptor, so opening it fails, unlike the file entry read as a directory
  // above.
  EXPECT_EQ(m.reader->OpenDirectory(m.Ctx(), sector(50), false, false), odFailed) << "no descriptor there";
}

TEST(UdfFiles, EmbeddedAndExtentDataComeInChunks) {
  TreeVolume v;
  Mounted m(v.image);
  ASSERT_TRUE(m.Mount());
  Bytes data;
  // The 300 embedded bytes come in a single call.
  auto results = m.Read(UdfImage::kPartitionStart + v.kEmbedded, 300, data);
  EXPECT_EQ(data, v.embedded);
  ASSERT_EQ(results.size(), 1u);
  int32_t s = UdfImage::kPartitionStart + v.kEmbedded, bytes = 0;
  int64_t remaining = 0;
  // Once the embedded bytes have been delivered, a further call is refused with kCannotServe.
  EXPECT_EQ(m.reader->ReadFileChunk(m.Ctx(), s, remaining, bytes, false), dr::kCannotServe)
      << "after the embedded bytes";

  data.clear();
  m.reader->ResetFileState();
  s = UdfImage::kPartitionStart + v.kBig;
  remaining = 40 * 2048;
  // A chunk holds at most 32 blocks, so the 40-block file comes as 32 blocks, then 8.
  ASSERT_EQ(m.reader->ReadFileChunk(m.Ctx(), s, remaining, bytes, false), dr::kOk);
  EXPECT_EQ(bytes, 32 * 2048);
  data.insert(data.end(), m.Ctx().buffer, m.Ctx().buffer + bytes);
  ASSERT_EQ(m.reader->ReadFileChunk(m.Ctx(), s, remaining, bytes, false), dr::kOk);
  EXPECT_EQ(bytes, 8 * 2048);
  EXPECT_EQ(remaining, 0);
  data.insert(data.end(), m.Ctx().buffer, m.Ctx().buffer + bytes);
  EXPECT_EQ(data, v.big);
}

TEST(UdfFiles, DamagedAllocationIsRefusedWithoutEndlessReading) {
  struct Case {
    const char* what;
    Bytes descriptors;
    void (*extra)(UdfImage&);
  };
  const uint32_t kEntry = 30;
  const Case cases[] = {
      // The list goes on in a block that holds no allocation extent descriptor.
      {"chain to an empty block", test::Concat({UdfImage::ShortAd(2048, 40), UdfImage::ShortAd(2048, 29, 3)}),
       [](UdfImage&) {}},
      // The next-descriptors extent names the entry's own chain block, which names itself.
      {"looping chain", UdfImage::ShortAd(2048, 60, 3),
       [](UdfImage& i) {
         // An allocation extent descriptor: offset 20 holds the length of its descriptors, which
         // start at offset 24. It is sealed as identifier 258 over header plus descriptors.
         uint8_t* aed = i.Block(60);
         // Type 3 means "descriptors continue at this extent", and here it points at block 60
         // itself.
         const Bytes ad = UdfImage::ShortAd(2048, 60, 3);
         UdfImage::Put32(aed, 20, uint32_t(ad.size()));
         std::memcpy(aed + 24, ad.data(), ad.size());
         UdfImage::Seal(aed, 258, 24 + ad.size());
       }},
      {"outside the partition", UdfImage::ShortAd(4096, 5000), [](UdfImage&) {}},
      {"no recorded extent", Bytes{}, [](UdfImage&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdfImage image = PlainVolume();
    // The entry records 4096 bytes through short descriptors (allocation type 0), whatever those
    // descriptors actually say.
    image.FileEntry(kEntry, 5, 0, 4096, c.descriptors);
    c.extra(image);
    Mounted m(image);
    ASSERT_TRUE(m.Mount());
    Bytes data;
    const auto results = m.Read(UdfImage::kPartitionStart + kEntry, 4096, data);
    // Whatever the damage, the last call is refused and not one byte is delivered.
    EXPECT_EQ(results.back(), dr::kCannotServe);
    EXPECT_TRUE(data.empty());
  }
}

// A recorded length past what the extents hold: Linux 6.1 records, after an
// append, a byte more than its last extent and reads it from that extent's
// last block, allocated to the file; so does the reader. A length past that
// block is read as the extents record the file.
TEST(UdfFiles, ALengthPastTheExtentsIsReadWithinTheirLastBlockOnly) {
  struct Case {
    const char* what;
    uint64_t length;
    Bytes descriptors;
    int64_t read;  // bytes of the blocks from 40 on read before the chunks end
    bool whole;    // the last chunk read succeeded
  };
  const Case cases[] = {
      {"a byte past one extent of 2,049", 2050, UdfImage::ShortAd(2049, 40), 2050, true},
      {"the last block's rest", 4096, UdfImage::ShortAd(2049, 40), 4096, true},
      {"a byte past the last block", 4097, UdfImage::ShortAd(2049, 40), 2049, false},
      {"past an extent of whole blocks", 4097, UdfImage::ShortAd(4096, 40), 4096, false},
      {"past the second of two extents", 3000,
       test::Concat({UdfImage::ShortAd(2048, 40), UdfImage::ShortAd(100, 41)}), 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdfImage image = PlainVolume();
    image.FileEntry(30, 5, 0, c.length, c.descriptors);
    // Blocks 40 to 43 get distinct patterns, so the bytes compared show exactly which blocks were
    // read.
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 2048; ++i) image.Block(40 + b)[i] = uint8_t(b * 7 + i * 13);
    Mounted m(image);
    ASSERT_TRUE(m.Mount());
    Bytes data;
    const auto results = m.Read(UdfImage::kPartitionStart + 30, int64_t(c.length), data);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(ReadOk(m.Ctx(), results.back()), c.whole);
    // Example: an extent of 2049 bytes ends one byte into block 41. A length of 2050 or 4096 stays
    // inside block 41 and reads in full. A length of 4097 would run past it, so only the extent's
    // 2049 bytes come and the last chunk fails.
    EXPECT_EQ(data, Bytes(image.Block(40), image.Block(40) + c.read));
  }
}

// A size or an extent that claims more than the volume holds: the rescue's
// tuned read takes what is there and steps over the rest at once, marking
// it past the end; the listing keeps a length that does not fit as the
// most a size can say, never 0.
TEST(UdfFiles, WhatTheVolumeDoesNotHoldIsSteppedOverAtOnce) {
  struct Case {
    const char* what;
    uint64_t length;  // the information length recorded
    Bytes descriptors;
    std::vector<int64_t> read;  // bytes read by each tuned call, -1 stepped over
    int64_t listed;
  };
  const int64_t kMax = INT64_MAX;
  const Case cases[] = {
      {"size of 2^63", uint64_t(1) << 63, UdfImage::ShortAd(4096, 40), {4096, -1}, kMax},
      {"size of all ones", ~uint64_t(0), UdfImage::ShortAd(4096, 40), {4096, -1}, kMax},
      // The partition is 100 blocks: two of the four are inside it.
      {"extent across the partition's end", 4 * 2048, UdfImage::ShortAd(4 * 2048, 98), {2 * 2048, -1}, 4 * 2048},
      {"extent outside the partition, then one inside", 4 * 2048,
       test::Concat({UdfImage::ShortAd(2048, 5000), UdfImage::ShortAd(3 * 2048, 40)}), {-1, 3 * 2048}, 4 * 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdfImage image = PlainVolume();
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    UdfImage::Fid(root, 0, 30, UdfImage::Cs0("f"));
    image.FileEntry(1, 4, 3, root.size(), root);
    image.FileEntry(30, 5, 0, c.length, c.descriptors);
    for (int b = 0; b < 4; ++b) std::memset(image.Block(40 + b), 'a' + b, 2048);
    Mounted m(image);
    ASSERT_TRUE(m.Mount());
    const auto listed = m.List(m.reader->GetRootDirectory(0));
    ASSERT_EQ(listed.size(), 1u);
    // A recorded length of 2^63 or more does not fit in int64. It is listed as INT64_MAX, never as
    // 0 or a negative size.
    EXPECT_EQ(listed[0].Size, c.listed);

    m.reader->ResetFileState();
    // ExtentSector takes the sector back out of the packed extent.
    int32_t sector = int32_t(ExtentSector(listed[0].Extent));
    int64_t remaining = listed[0].Size;
    std::vector<int64_t> read;
    // Capped at 10 calls. Each call either delivers bytes or, with lrsPastEnd, takes part of
    // remaining without delivering any.
    for (int call = 0; call < 10 && remaining > 0; ++call) {
      int32_t bytes = 0;
      const int64_t before = remaining;
      const TDriveResult r = m.reader->ReadFileChunkTuned(m.Ctx(), 1, 0, 0, false, sector, remaining, bytes);
      if (m.reader->LastReadStatus == lrsPastEnd) {
        EXPECT_EQ(bytes, 0);
        EXPECT_LT(remaining, before);
        read.push_back(-1);
      } else {
        EXPECT_EQ(r, dr::kOk);
        EXPECT_EQ(before - remaining, bytes);
        read.push_back(bytes);
      }
    }
    EXPECT_EQ(read, c.read);
    // Delivered and stepped-over bytes together bring remaining to exactly zero, even when it
    // started at INT64_MAX.
    EXPECT_EQ(remaining, 0);
  }
}

// Extended file entries (UDF 2.00 and later) and extents without data:
// every file reads byte for byte through both chunk reads, holes as zeros in
// their place, and the listing takes sizes and times from either kind of
// entry. Holes are allocated-not-recorded (type 1) or not allocated (type 2)
// extents whose block numbers name nothing.
struct HoleVolume {
  static constexpr uint32_t kSub = 2, kSubData = 3;
  struct File {
    std::string name;
    bool extended;
    Bytes descriptors;
    Bytes content;
  };
  UdfImage image;
  std::vector<File> files;
  HoleVolume() {
    UdfImage::Options o;
    // Revision 2.01, where extended file entries are allowed.
    o.revision = 0x0201;
    image.Volume(o);
    Bytes a(2 * 2048), b(2 * 2048);
    // The comma operator fills both patterns in a single loop, a in block 40 and b in block 50,
    // two blocks each.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + 1), b[i] = uint8_t(i * 11 + 3);
    std::memcpy(image.Block(40), a.data(), a.size());
    std::memcpy(image.Block(50), b.data(), b.size());
    const auto join = [](std::initializer_list<Bytes> parts) { return test::Concat(parts); };
    // Each hole must read as zeros of its recorded length. The type-1 extent names block 7777,
    // which the volume does not hold, and the type-2 extents name block 0, so the hole data cannot
    // come from those blocks.
    files = {
        {"middle-unrecorded.bin", true,
         join({UdfImage::ShortAd(4096, 40), UdfImage::ShortAd(3 * 2048, 7777, 1), UdfImage::ShortAd(4096, 50)}),
         join({a, Bytes(3 * 2048), b})},
        {"middle-unallocated.bin", false,
         join({UdfImage::ShortAd(4096, 40), UdfImage::ShortAd(1000, 0, 2), UdfImage::ShortAd(4096, 50)}),
         join({a, Bytes(1000), b})},
        {"preallocated-end.bin", true, join({UdfImage::ShortAd(4096, 50), UdfImage::ShortAd(3072, 60, 1)}),
         join({b, Bytes(3072)})},
        {"unallocated-end.bin", false, join({UdfImage::ShortAd(100, 40), UdfImage::ShortAd(70000, 0, 2)}),
         join({Bytes(a.begin(), a.begin() + 100), Bytes(70000)})},
        {"only-a-hole.bin", true, UdfImage::ShortAd(5000, 0, 2), Bytes(5000)},
        {"embedded-extended.txt", true, {'e', 'f', 'e'}, {'e', 'f', 'e'}},
    };
    Bytes sub;
    UdfImage::Fid(sub, 0x0A, 1, {});
    for (size_t f = 0; f < files.size(); ++f) {
      const File& file = files[f];
      // File f gets its entry at block 10 + f, right after the blocks used for the directories.
      const uint32_t lbn = uint32_t(10 + f);
      UdfImage::Fid(sub, 0, lbn, UdfImage::Cs0(file.name));
      // Only the embedded file uses allocation type 3. For it, the "descriptors" bytes are the
      // content itself.
      const uint8_t adType = file.name.find("embedded") != std::string::npos ? 3 : 0;
      if (file.extended)
        image.ExtendedFileEntry(lbn, 5, adType, file.content.size(), file.descriptors);
      else
        image.FileEntry(lbn, 5, adType, file.content.size(), file.descriptors);
    }
    // The root embedded in an extended entry, the folder's directory in an
    // extent of its extended entry.
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    UdfImage::Fid(root, 0x02, kSub, UdfImage::Cs0("Sub"));
    // The root's entry is extended and embeds its identifiers. The sub-folder's directory lies in
    // block 3, reached through a short descriptor.
    image.ExtendedFileEntry(1, 4, 3, root.size(), root);
    std::memcpy(image.Block(kSubData), sub.data(), sub.size());
    image.ExtendedFileEntry(kSub, 4, 0, sub.size(), UdfImage::ShortAd(uint32_t(sub.size()), kSubData));
  }
};

TEST(UdfFiles, ExtendedEntriesAndHolesReadByteForByte) {
  HoleVolume v;
  Mounted m(v.image);
  ASSERT_TRUE(m.Mount());
  const auto root = m.List(m.reader->GetRootDirectory(0));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].Name.View(), "Sub");
  EXPECT_EQ(root[0].Attributes, daFolder);
  const auto sub = m.List(root[0].Extent);
  ASSERT_EQ(sub.size(), v.files.size());
  for (size_t f = 0; f < v.files.size(); ++f) {
    const HoleVolume::File& file = v.files[f];
    SCOPED_TRACE(file.name);
    EXPECT_EQ(sub[f].Name.View(), file.name);
    EXPECT_EQ(sub[f].Size, int64_t(file.content.size()));
    EXPECT_EQ(sub[f].Date, (TRecordingDate{105, 6, 7, 8, 9, 10, 0})) << "the modification time";
    // The high 24 bits of the extent are the entry's sector.
    const int32_t sector = int32_t(sub[f].Extent >> 8);
    Bytes data;
    const auto results = m.Read(uint32_t(sector), int64_t(file.content.size()), data);
    EXPECT_TRUE(ReadOk(m.Ctx(), results.back())) << results.back();
    EXPECT_EQ(data, file.content);

    // The rescue read takes the same road.
    Bytes rescued;
    m.reader->ResetFileState();
    int32_t s = sector, bytes = 0;
    int64_t remaining = int64_t(file.content.size());
    for (int i = 0; i < 100 && remaining > 0; ++i) {
      // The tuned read must succeed on holes too, returning their zeros without reading the blocks
      // they name.
      ASSERT_EQ(m.reader->ReadFileChunkTuned(m.Ctx(), 1, 1, 1, false, s, remaining, bytes), dr::kOk);
      rescued.insert(rescued.end(), m.Ctx().buffer, m.Ctx().buffer + bytes);
    }
    EXPECT_EQ(rescued, file.content);
  }
}

TEST(UdfFiles, ChainedAllocationExtentsAreFollowed) {
  UdfImage image = PlainVolume();
  const uint32_t kEntry = 30, kChain = 31;
  Bytes payload(3 * 2048);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 5 + 1);
  std::memcpy(image.Block(40), payload.data(), 2048);
  std::memcpy(image.Block(50), payload.data() + 2048, 2 * 2048);
  // The first descriptor maps block 40. The second, of type 3, sends the reader on to the
  // descriptor block 31 for the rest.
  image.FileEntry(kEntry, 5, 0, payload.size(),
                  test::Concat({UdfImage::ShortAd(2048, 40), UdfImage::ShortAd(2048, kChain, 3)}));
  // Block 31's single descriptor covers the remaining 4096 bytes, at block 50.
  uint8_t* aed = image.Block(kChain);
  const Bytes ad = UdfImage::ShortAd(4096, 50);
  UdfImage::Put32(aed, 20, uint32_t(ad.size()));
  std::memcpy(aed + 24, ad.data(), ad.size());
  UdfImage::Seal(aed, 258, 24 + ad.size());
  Mounted m(image);
  ASSERT_TRUE(m.Mount());
  Bytes data;
  m.Read(UdfImage::kPartitionStart + kEntry, int64_t(payload.size()), data);
  EXPECT_EQ(data, payload);
}

// --- Virtual allocation tables ---------------------------------------------------

// The newest table sits at the end of the window; the root entry is found
// through its entry 1.
TEST(UdfVat, Form150EmbeddedAndFromExtents) {
  for (bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded" : "extents");
    UdfImage::Options o;
    o.virtualMap = true;
    UdfImage image(400);
    image.Volume(o);
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    UdfImage::Fid(root, 0x02, 2, UdfImage::Cs0("Folder"));
    UdfImage::Fid(root, 0, 3, UdfImage::Cs0("file"));
    image.FileEntry(10, 4, 3, root.size(), root);   // virtual 1
    image.FileEntry(11, 4, 3, 0, {});               // virtual 2
    image.FileEntry(12, 5, 3, 4, {'d', 'a', 't', 'a'});  // virtual 3
    // Virtual blocks 0 to 3; the trailer names no previous table.
    Bytes vat;
    // Entry i of the table holds the partition block of virtual block i. Virtual 0 maps to 0, and
    // 1 to 3 map to the entries at 10 to 12.
    for (uint32_t lbn : {0u, 10u, 11u, 12u}) {
      vat.resize(vat.size() + 4);
      UdfImage::Put32(vat.data(), vat.size() - 4, lbn);
    }
    // The 1.50 trailer: a 32-byte entity identifier, then at offset 32 the previous table's
    // location, where all ones names none.
    Bytes trailer(36, 0);
    UdfImage::EntityId(trailer.data(), "*UDF Virtual Alloc Tbl");
    UdfImage::Put32(trailer.data(), 32, 0xFFFFFFFF);
    vat.insert(vat.end(), trailer.begin(), trailer.end());
    // The table's entry sits in the image's last sector, 399, converted to a block number relative
    // to the partition.
    const int64_t entryLbn = 399 - UdfImage::kPartitionStart;
    if (embedded) {
      // File type 0 marks the 1.50 table's entry, and the same bytes are either embedded or placed
      // in the block before it.
      image.FileEntry(entryLbn, 0, 3, vat.size(), vat);
    } else {
      std::memcpy(image.Block(entryLbn - 1), vat.data(), vat.size());
      image.FileEntry(entryLbn, 0, 0, vat.size(), UdfImage::ShortAd(uint32_t(vat.size()), uint32_t(entryLbn - 1)));
    }
    Mounted m(image);
    ASSERT_TRUE(m.Mount());
    EXPECT_TRUE(m.reader->HasVat);
    EXPECT_EQ(m.reader->GetRootDirectory(0), 0u) << "no table loaded yet";
    m.reader->LoadVat(m.Ctx(), false, false);
    // Four entries: the 16 bytes of the map itself, the trailer not counted.
    EXPECT_EQ(m.reader->Vat.Count, 4);
    EXPECT_EQ(m.reader->Vat.PreviousVat, -1);
    // Root directory: virtual block 1, which the table maps to block 10.
    EXPECT_EQ(m.reader->GetRootDirectory(0), uint32_t(UdfImage::kPartitionStart + 10) << 8);
    const auto listed = m.List(m.reader->GetRootDirectory(0));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Extent, uint32_t(UdfImage::kPartitionStart + 11) << 8);
    EXPECT_EQ(listed[1].Extent, uint32_t(UdfImage::kPartitionStart + 12) << 8);
    EXPECT_EQ(listed[1].Size, 4);
  }
}

// A table lies in its partition window: one whose allocation claims more
// (1 GB on a volume of 400 sectors) is refused before a block of it is read.
TEST(UdfVat, TableLargerThanThePartitionIsRefusedAtOnce) {
  UdfImage::Options o;
  o.virtualMap = true;
  o.revision = 0x0201;  // the 2.00 form: a header, then the entries of every block
  UdfImage image(400);
  image.Volume(o);
  const uint32_t first = 380 - UdfImage::kPartitionStart;
  // The 2.00 header's length field at offset 0, set to 152.
  UdfImage::Put16(image.Block(first), 0, 152);
  // File type 248 marks a 2.00 table. It claims 1 GiB less one block, far more than the volume's
  // 400 sectors.
  image.FileEntry(399 - UdfImage::kPartitionStart, 248, 0, (1u << 30) - 2048,
                  UdfImage::ShortAd((1u << 30) - 2048, first));
  Mounted m(image);
  ASSERT_TRUE(m.Mount());
  m.rig->emu->ClearLog();
  m.reader->LoadVat(m.Ctx(), false, false);
  EXPECT_EQ(m.reader->Vat.Count, 0);
  EXPECT_EQ(m.reader->GetRootDirectory(0), 0u);
  // The 75 sectors of the search, and nothing of the table.
  EXPECT_LE(m.rig->emu->Log().size(), 75u);
}

TEST(UdfVat, Form150CountsWholeBlocksAndTheLastBlocksEntries) {
  UdfImage::Options o;
  o.virtualMap = true;
  UdfImage image(400);
  image.Volume(o);
  // Three blocks, the last holding 100 bytes: 2 * 512 + (100 - 36) / 4 entries.
  const uint32_t first = 380 - UdfImage::kPartitionStart;
  uint8_t* last = image.Block(first + 2);
  // The trailer's identifier starts 64 bytes into the last block. Offset 96, 64 + 32, holds the
  // previous table's location, 77.
  UdfImage::EntityId(last + 64, "*UDF Virtual Alloc Tbl");
  UdfImage::Put32(last, 96, 77);
  image.FileEntry(399 - UdfImage::kPartitionStart, 0, 0, 2 * 2048 + 100,
                  UdfImage::ShortAd(2 * 2048 + 100, first));
  Mounted m(image);
  ASSERT_TRUE(m.Mount());
  m.reader->LoadVat(m.Ctx(), false, false);
  // 2 × 512 entries from the two whole blocks, plus (100 − 36) / 4 = 16 from the last block, makes
  // 1040.
  EXPECT_EQ(m.reader->Vat.Count, 1040);
  EXPECT_EQ(m.reader->Vat.PreviousVat, 77);
}

// Empty volumes of mkudffs: plain ones of three revisions, and write-once
// ones whose root comes from a virtual allocation table of the 1.50 or the
// 2.00 form; from 2.00 on the root is an extended file entry.
TEST(UdfMkudffs, EmptyVolumesMountWithAnEmptyRoot) {
  VT_REQUIRE_TOOL("mkudffs");
  struct Case {
    const char* media;
    const char* revision;
    bool vat;
    const char* revisionText;
  };
  const Case cases[] = {{"hd", "1.02", false, "1.02"},  {"hd", "1.50", false, "1.50"},
                        {"hd", "2.01", false, "2.01"},  {"cdr", "1.50", true, "1.50"},
                        {"cdr", "2.01", true, "2.01"},  {"bdr", "2.50", true, "2.50"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.media) + " " + c.revision);
    test::TempDir dir;
    const std::string path = (dir / "udf.img").string();
    const auto made = test::Run({"mkudffs", "-b", "2048", "--media-type=" + std::string(c.media),
                                 "--udfrev=" + std::string(c.revision), "--label=Empty Disc", path,
                                 "3000"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // A write-once image ends where its recorded blocks end.
    const auto size = std::filesystem::file_size(path);
    test::EmulatedRig rig("standard", path);
    ASSERT_TRUE(rig.loaded);
    TUDFReader reader(0, 0, false);
    // The window is sized from the file itself, since a write-once image may be shorter than the
    // 3000 blocks asked of mkudffs.
    reader.Partition->Length = int32_t(size / 2048);
    ASSERT_TRUE(reader.Mount(*rig.ctx, 256, false, false));
    EXPECT_EQ(reader.GetVolumeLabel(), "Empty Disc");
    EXPECT_EQ(reader.GetRevision(), c.revisionText);
    EXPECT_EQ(reader.HasVat, c.vat);
    reader.LoadVat(*rig.ctx, false, false);
    if (c.vat) {
      EXPECT_GT(reader.Vat.Count, 1);
    }
    const uint32_t root = reader.GetRootDirectory(0);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(reader.OpenDirectory(*rig.ctx, root, false, false), odRead);
    TDirRecord r;
    EXPECT_FALSE(reader.NextEntry(r));
  }
}


// wrudf records a second integrity descriptor after mkudffs' first: the
// free space and the state come from it, as udfinfo reads them.
TEST(UdfMkudffs, FilesAddedByWrudfGiveTheLastIntegrityDescriptor) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  VT_REQUIRE_TOOL("udfinfo");
  test::TempDir dir;
  const std::string path = (dir / "cdrw.img").string();
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=1.50", path, "3000"}).exitCode, 0);
  test::WriteFileBytes(dir / "data.bin", Bytes(150000, 0x5A));
  // wrudf is driven through its input: a confirmation, one copy command run in the temporary
  // directory, then quit.
  const auto written = test::Run({"wrudf", path}, "y\ncp data.bin data.bin\nquit\n", dir.path());
  ASSERT_EQ(written.exitCode, 0) << written.err;
  const auto info = test::Run({"udfinfo", path});
  ASSERT_EQ(info.exitCode, 0);
  // The 12 skipped characters are the newline plus "freeblocks=".
  const size_t at = info.out.find("\nfreeblocks=");
  ASSERT_NE(at, std::string::npos) << info.out;
  const uint32_t free = uint32_t(std::stoul(info.out.substr(at + 12)));
  test::EmulatedRig rig("standard", path);
  TUDFReader reader(0, 0, false);
  // The window covers the 3000 blocks the image was made with.
  reader.Partition->Length = 3000;
  ASSERT_TRUE(reader.Mount(*rig.ctx, 256, false, false));
  EXPECT_EQ(reader.FreeBlocks, free);
  EXPECT_TRUE(reader.IntegrityClosed);
  EXPECT_NE(info.out.find("integrity=closed"), std::string::npos);
}

// --- Through the disc reader and the volume model ---------------------------------

// Through the disc reader: the holes volume's files copy byte for byte, and
// clearing the readers also ends the file state of a reader still held.
TEST(UdfVolume, DiscReaderCopiesHolesAndClearsFileState) {
  HoleVolume v;
  test::TempDir dir;
  const std::string path = (dir / "holes.img").string();
  test::WriteFileBytes(path, v.image.data);
  test::EmulatedRig rig("standard", path);
  ASSERT_TRUE(rig.loaded);
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 2);
  ASSERT_EQ(reader.ReaderCount(), 1);
  EXPECT_EQ(reader.GetRevision(), "2.01");
  auto* udf = dynamic_cast<TUDFReader*>(reader.CurrentFSReader());
  ASSERT_TRUE(udf);
  for (size_t f = 0; f < v.files.size(); ++f) {
    SCOPED_TRACE(v.files[f].name);
    Bytes out;
    const int32_t entry = UdfImage::kPartitionStart + int32_t(10 + f);
    // The sink appends every piece it is handed and returns true so the copy goes on. A result of
    // 0 is what the test expects for every file.
    EXPECT_EQ(reader.CopyFileData(entry, [&](const uint8_t* p, int64_t n, const TBlockHold&) {
      out.insert(out.end(), p, p + n);
      return true;
    }, int64_t(v.files[f].content.size()), nullptr), 0);
    EXPECT_EQ(out, v.files[f].content);
  }
  EXPECT_TRUE(udf->FileStarted);
  // The shared pointer keeps the UDF reader alive after ClearReaders, so its file state can still
  // be checked.
  const std::shared_ptr<TFSReader> held = reader.GetReaderEntry(0).reader;
  reader.ClearReaders();
  EXPECT_EQ(reader.ReaderCount(), 0);
  EXPECT_FALSE(udf->FileStarted);
  EXPECT_TRUE(udf->FileExtents.empty());
}

// A folder that names the root as its own directory, and folders nested 30
// deep: the analysis mounts the volume, and reading its folders ends.
TEST(UdfVolume, FoldersAreReadDespiteALoopAndDeepNesting) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "deep");
    UdfImage image = PlainVolume();
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    // "Loop" names block 1, the root's own entry, as a sub-folder.
    if (loop) UdfImage::Fid(root, 0x02, 1, UdfImage::Cs0("Loop"));
    UdfImage::Fid(root, 0x02, 10, UdfImage::Cs0("Deep"));
    UdfImage::Fid(root, 0, 2, UdfImage::Cs0("top.txt"));
    image.FileEntry(1, 4, 3, root.size(), root);
    image.FileEntry(2, 5, 3, 2, {'h', 'i'});
    for (uint32_t level = 0; level < 30; ++level) {
      Bytes dir;
      // Each level's parent identifier names the level above it, and level 0's names the root.
      UdfImage::Fid(dir, 0x0A, level ? 10 + level - 1 : 1, {});
      // Levels live at blocks 10 to 39, each naming the next one. Level 29, the deepest, names no
      // further folder.
      if (level < 29) UdfImage::Fid(dir, 0x02, 10 + level + 1, UdfImage::Cs0("D" + std::to_string(level + 1)));
      image.FileEntry(10 + level, 4, 3, dir.size(), dir);
    }
    test::TempDir dir;
    const std::string path = (dir / "udf.iso").string();
    test::WriteFileBytes(path, image.data);
    test::EmulatedRig rig("standard", path);
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    ASSERT_EQ(reader.ReaderCount(), 1);
    EXPECT_EQ(reader.GetReaderEntry(0).name, "UDF_READER");
    EXPECT_EQ(reader.GetFileSystemKind(), 2);
    EXPECT_EQ(reader.GetVolumeLabel(), "UDFTEST");
    TCDVolumeDisc disc(reader);
    TVolume volume;
    int folders = 0;
    const TVolumeBuild built = volume.BuildFromFolderReading(
        disc, [&](int16_t, uint32_t, const std::string&, uint8_t) { return ++folders < 1000; });
    EXPECT_EQ(built, TVolumeBuild::Built);
    EXPECT_LT(folders, 1000);
    TFileCollection top;
    ASSERT_TRUE(volume.FillCollection(&top, TFolderId(1 << 16), nullptr, nullptr, nullptr));  // entry 1, node 0
    EXPECT_EQ(top.FileCount(), 1);
    EXPECT_EQ(top.FolderCount(), loop ? 2 : 1);  // the loop is listed, and never read
  }
}


// --- Older virtual allocation tables ---------------------------------------------

TEST(UdfVat, OlderTablesGiveTheWindowsOfOlderStatesNewestFirst) {
  Mounted m(test::ThreeVatStates());
  ASSERT_TRUE(m.Mount());
  std::vector<std::string> results;
  std::vector<int32_t> steps;
  // Every progress report gives a total of 600 and finds nothing. The results themselves arrive
  // through the vector.
  m.reader->FindOlderVats(m.Ctx(), results, [&](int32_t step, int32_t total, int32_t found) {
    steps.push_back(step);
    EXPECT_EQ(total, 600);
    EXPECT_EQ(found, 0);
  });
  EXPECT_EQ(results, (std::vector<std::string>{"501", "401"}));
  EXPECT_EQ(steps, (std::vector<int32_t>{99, 100, 0}));

  // In this volume the newest table names itself, at 299, as its previous table.
  Mounted self(test::ThreeVatStates(299));
  ASSERT_TRUE(self.Mount());
  self.reader->FindOlderVats(self.Ctx(), results, {});
  EXPECT_TRUE(results.empty()) << "a table that names itself ends the walk";
}

// The search in its progress dialog: older tables are told of, also when
// Cancel came after the first one; a volume without older tables shows the
// dialog and says nothing.
TEST(UdfVat, SearchOfOlderTablesInItsDialog) {
  struct Case {
    const char* name;
    int32_t newestPrevious;
    bool cancelAfterFirst;
    std::vector<std::string> results;
  };
  const Case cases[] = {{"two older", 200, false, {"501", "401"}},
                        {"cancel after the first", 200, true, {"501"}},
                        {"none older", -1, false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mounted m(test::ThreeVatStates(c.newestPrevious));
    ASSERT_TRUE(m.Mount());
    THeadlessProgressRunner runner;
    SetProgressRunner(&runner);
    TScriptedMessageService messages;
    std::vector<std::string> results;
    if (c.cancelAfterFirst)
      runner.onProcessMessages = [&](THeadlessProgressForm& form) {
        // Cancel is pressed only once a first older table is in the results, so the one already
        // found must still be reported.
        if (results.empty()) return;
        // The dialog redraws its panels after the click, as the window does.
        form.PressButton(mrCancel);
        form.RefreshPanels();
      };
    TFindUDFRoot().Run(m.Ctx(), *m.reader, results);
    SetProgressRunner(nullptr);
    EXPECT_EQ(runner.lastCaption, "Searching Virtual Allocation Tables...");
    EXPECT_EQ(results, c.results);
    // Only one message is shown, and only when older tables were found. A volume with none shows
    // the dialog and asks nothing.
    ASSERT_EQ(messages.asked.size(), c.results.empty() ? 0u : 1u);
    if (!c.results.empty()) {
      EXPECT_EQ(messages.asked[0].request.helpContext, 1620);
    }
    EXPECT_FALSE(m.rig->list.Port()->commandHook) << "the cancel hook is removed";
  }
}

TEST(UdfVat, AnalysisOffersEveryOlderStateOldestFirst) {
  test::TempDir home;
  TConfigFile store((home / "VANTOREL.CFG").string());
  TConfigFile* saved = ConfigFile;
  ConfigFile = &store;
  // The option makes the analysis offer every table state as a reader of its own.
  SetOptionValue(TOption::urReadAllVATs, 1);
  {
    Mounted m(test::ThreeVatStates());
    TCDReader reader(m.rig->list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    // Three readers, one per table state, oldest first, with the newest (index 2) chosen as
    // current.
    ASSERT_EQ(reader.ReaderCount(), 3);
    EXPECT_EQ(reader.GetCurrentReader(), 2);
    const std::vector<std::vector<std::string>> expected = {{"one"}, {"one", "two"}, {"one", "two", "three"}};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reader.GetReaderEntry(i).name, "UDF_READER");
      reader.SetCurrentReader(i);
      std::vector<std::string> names;
      ASSERT_EQ(reader.OpenDirectory(reader.GetRootDirectory(0)), odRead);
      TDirRecord r;
      while (reader.NextEntry(r)) names.push_back(r.Name.Str());
      reader.CloseDirectory();
      EXPECT_EQ(names, expected[size_t(i)]);
    }
  }
  // Restoring the global config pointer, since the local store is destroyed at the end of the
  // test.
  ConfigFile = saved;
}

}  // namespace
}  // namespace vt
