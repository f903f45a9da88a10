// Extension recovery of lost files through the identifier library, reading
// the file's first sector through an ISO reader on the emulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "disc/fs/dISORead.h"
#include "disc/model/IdentAPI.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/identBinding.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

TEST(RecoverExtension, NamesIdentifiedFilesOnly) {
  VT_REQUIRE_TOOL("genisoimage");
  test::IdentifierBindingScope binding;
  test::TempDir dir;
  std::filesystem::create_directories(dir / "t");
  // A 3000-byte file that starts with the GIF89a signature; PLAIN is 100 bytes of 0x01 with no
  // signature to identify.
  std::string gif(3000, '\0');
  std::memcpy(gif.data(), "GIF89a", 6);
  test::WriteTextFile(dir / "t" / "FILE0007", gif);
  test::WriteTextFile(dir / "t" / "PLAIN", std::string(100, '\x01'));
  const std::string iso = (dir / "d.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "t", iso).Made());

  test::EmulatedRig rig("standard", iso);
  ASSERT_TRUE(rig.loaded && rig.opened);
  TISOReader reader(0, rmReadCdMode1, true);
  // The volume is mounted from sector 16, where ISO 9660 keeps the primary volume descriptor.
  ASSERT_TRUE(reader.Mount(*rig.ctx, 16, false, false));
  ASSERT_EQ(reader.OpenDirectory(*rig.ctx, reader.GetRootDirectory(0), false, false), odRead);
  std::map<std::string, TDirRecord> files;
  TDirRecord r;
  while (reader.NextEntry(r)) files[r.Name.Str()] = r;
  reader.CloseDirectory();
  ASSERT_EQ(files.size(), 2u);

  // Builds a lost-file record whose start sector (taken from the real file, stored in Flags) is
  // independent of its name and size, so one file on disc serves several cases.
  auto lost = [&](const std::string& onDisc, const std::string& name, int64_t size) {
    TDirRecordEx x;
    ClearRecord(x);
    x.Flags = files.at(onDisc).Extent;
    x.Size = size;
    x.Name.Assign(name);
    return x;
  };
  // The 0x5A fill shows whether the recovery read leaves the transfer buffer's contents as they
  // were.
  std::memset(rig.ctx->buffer, 0x5A, kTransferSize);

  TDirRecordEx picture = lost("FILE0007", "File0007", 3000);
  // Each recovery starts from a reset file state, so one case's state does not carry into the
  // next.
  reader.ResetFileState();
  reader.RecoverExtension(*rig.ctx, &picture);
  EXPECT_EQ(picture.Name.Str(), "File0007.gif");
  EXPECT_EQ(picture.Description.Str(), "GIF Picture");
  EXPECT_TRUE(reader.UseDriveCapabilities);
  EXPECT_EQ(rig.ctx->buffer[0], 0x5A) << "the transfer buffer is kept";

  struct Unchanged {
    const char* onDisc;
    const char* name;
    int64_t size;
    size_t reads;
  };
  // Size 0 makes no read, and neither does a name that already has an extension, even though the
  // data is a GIF; PLAIN is read once but is not identified, so its name stays as given.
  for (const Unchanged& u : {Unchanged{"FILE0007", "Empty", 0, 0}, Unchanged{"FILE0007", "pic.dat", 3000, 0},
                             Unchanged{"PLAIN", "Unknown", 100, 1}}) {
    TDirRecordEx x = lost(u.onDisc, u.name, u.size);
    reader.ResetFileState();
    rig.emu->ClearLog();
    reader.RecoverExtension(*rig.ctx, &x);
    EXPECT_EQ(x.Name.Str(), u.name);
    EXPECT_TRUE(x.Description.Empty()) << u.name;
    size_t reads = 0;
    // Counts READ CD commands (opcode 0xBE) whose CDB byte 9 has bit 0x10 set, the bit that asks
    // for user data.
    for (const auto& c : rig.emu->Log()) reads += c.cdb[0] == 0xBE && (c.cdb[9] & 0x10);
    EXPECT_EQ(reads, u.reads) << u.name;
  }
  // A null record is passed only to show that the call returns.
  reader.RecoverExtension(*rig.ctx, nullptr);
}

}  // namespace
}  // namespace vt
