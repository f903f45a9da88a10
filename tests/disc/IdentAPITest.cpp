// The program's binding of libident.so: loading on demand, the modes, the
// refusal of a missing library or one that lacks an entry point.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/model/IdentAPI.h"
#include "tests/support/identBinding.h"
#include "tests/support/testEnv.h"

namespace {

using namespace vt;
using vt::test::TempDir;

class IdentBinding : public testing::Test {
 protected:
  vt::test::IdentifierBindingScope binding_;
};

// Zeroes the whole record so that every field the test does not set starts at zero, then splits
// the path into the folder and the bare file name that the library reads.
ident::TIdentifierInfo InfoFor(const std::filesystem::path& file) {
  ident::TIdentifierInfo info;
  std::memset(&info, 0, sizeof info);
  ident::SetText(info.Folder, file.parent_path().string());
  ident::SetText(info.FileName, file.filename().string());
  return info;
}

// An empty path brings back the default: libident.so in the directory of the running executable,
// found through the /proc/self/exe link.
TEST_F(IdentBinding, DefaultPathIsBesideTheProgram) {
  SetIdentifierLibraryPath({});
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(IdentifierLibraryPath(), self.parent_path() / "libident.so");
}

TEST_F(IdentBinding, LoadsAndIdentifies) {
  // Asking for the version is enough to load the library: the state reads 1 afterwards without any
  // explicit LoadIdentifier call.
  EXPECT_EQ(GetIdentifierVersion(), 0x01000001u);
  EXPECT_EQ(IdentifierBindingState(), 1);

  TempDir dir;
  // An RTF header padded with spaces to 64 bytes; State and Reliability are preset to 9 so the
  // checks prove IdentifyFile overwrote both.
  std::string rtf = "{\\rtf1\\ansi hello}";
  rtf.resize(64, ' ');
  vt::test::WriteTextFile(dir / "letter", rtf);
  auto info = InfoFor(dir / "letter");
  info.State = 9;
  info.Reliability = 9;
  EXPECT_TRUE(IdentifyFile(info));
  EXPECT_EQ(info.State, 2);
  EXPECT_EQ(info.Reliability, 100);
  EXPECT_EQ(ident::GetText(info.ProposedName), "letter.rtf");

  // 2048 zero bytes behind the GIF89a signature; IdentifyBuffer works on memory alone, with no
  // file behind it.
  std::vector<uint8_t> gif(2048, 0);
  std::memcpy(gif.data(), "GIF89a", 6);
  ident::TIdentifierQuickInfo quick;
  std::memset(&quick, 0, sizeof quick);
  quick.Data = gif.data();
  quick.Count = 2048;
  EXPECT_TRUE(IdentifyBuffer(quick));
  EXPECT_EQ(ident::GetText(quick.Extension), "gif");
  EXPECT_EQ(ident::GetText(quick.Description), "GIF Picture");
}

TEST_F(IdentBinding, FirstIdentificationLoadsTheLibrary) {
  ASSERT_EQ(IdentifierBindingState(), 0);
  // With the library not loaded, ilmQuery answers false and leaves the state at 0; only the
  // IdentifyFile call below loads it.
  EXPECT_FALSE(LoadIdentifier(ilmQuery));
  TempDir dir;
  vt::test::WriteTextFile(dir / "x", std::string(40, 'x'));
  auto info = InfoFor(dir / "x");
  IdentifyFile(info);
  EXPECT_EQ(IdentifierBindingState(), 1);
  // Forty 'x' bytes are unknown to the library: the call still runs, and State 1 comes back with
  // the "unable to recognise" description.
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(ident::GetText(info.Description), "Unable to recognise file type");
}

TEST_F(IdentBinding, MissingLibraryFailsAndIsRetriedOnlyOnRequest) {
  TempDir dir;
  SetIdentifierLibraryPath(dir / "libident.so");
  // A missing file makes loading fail: the version reads 0, the state becomes -1, and both
  // identify calls answer false.
  EXPECT_EQ(GetIdentifierVersion(), 0u);
  EXPECT_EQ(IdentifierBindingState(), -1);
  auto info = InfoFor(dir / "x");
  EXPECT_FALSE(IdentifyFile(info));
  ident::TIdentifierQuickInfo quick{};
  EXPECT_FALSE(IdentifyBuffer(quick));

  // Mode 1 does not try again after a failure; mode 2 and the version do.
  SetIdentifierLibraryPath(vt::test::BuildDir() / "libident.so");
  // The path is valid again, but ilmLoadOnce keeps the earlier failure while ilmRetryFailed loads.
  // After UnloadIdentifier the state is 0, and asking for the version loads the library once more.
  EXPECT_FALSE(LoadIdentifier(ilmLoadOnce));
  EXPECT_TRUE(LoadIdentifier(ilmRetryFailed));
  UnloadIdentifier();
  EXPECT_EQ(IdentifierBindingState(), 0);
  EXPECT_NE(GetIdentifierVersion(), 0u);
}

TEST_F(IdentBinding, LibraryMissingAnEntryPointIsNotUsed) {
  // Builds a library that exports only two of the entry points; the binding rejects it as a whole,
  // so even its own IdentifierGetVersion is never used and the version reads 0.
  VT_REQUIRE_TOOL("c++");
  TempDir dir;
  vt::test::WriteTextFile(dir / "partial.cpp",
                          "extern \"C\" unsigned IdentifierGetVersion() { return 0x01000001; }\n"
                          "extern \"C\" bool IdentifierGetInfo(void*) { return true; }\n");
  const auto lib = dir / "libident.so";
  const auto r = vt::test::Run({"c++", "-shared", "-fPIC", "-o", lib.string(), (dir / "partial.cpp").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  SetIdentifierLibraryPath(lib);
  EXPECT_EQ(GetIdentifierVersion(), 0u);
  EXPECT_EQ(IdentifierBindingState(), -1);
  auto info = InfoFor(dir / "partial.cpp");
  EXPECT_FALSE(IdentifyFile(info));
}

}  // namespace
