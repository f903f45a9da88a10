// The decoder binding and the in-place unpacking: the real libvorna.so on
// containers built here, and a scripted stand-in for the result codes that a
// real container cannot produce on demand.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "operations/dPackDec.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"
#include "tests/vorna/vornaContainerBuilder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::vorna::BuildContainer;
using test::vorna::TBuiltContainer;
using test::vorna::TextLike;

// The library built with the program. The two below are test builds under tests/ in the build
// folder that carry the same file name.
std::string RealLibrary() { return (test::BuildDir() / "libvorna.so").string(); }
std::string FakeLibrary() { return (test::BuildDir() / "tests" / "fakeVorna" / "libvorna.so").string(); }
// Loads, but leaves the decoder unbound, as the binding test shows.
std::string UnboundLibrary() { return (test::BuildDir() / "tests" / "unboundVorna" / "libvorna.so").string(); }

// The string's raw bytes, with no terminating zero.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Files as a run hands them over: each with its folder known.
bool UnpackPacketFiles(TWindowRef owner, std::initializer_list<std::string> paths, TPacketDecoder* decoder) {
  // Each path is split at its last slash into an opened folder (slash kept) and a bare name. With
  // no slash, rfind gives npos, npos + 1 wraps to 0, the folder part is empty and the name is the
  // whole path.
  std::vector<TWrittenFile> files;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    files.emplace_back(TFolder::Open(path.substr(0, slash + 1)), path.substr(slash + 1));
  }
  // The qualified call reaches the program's overload that takes the file list, not this wrapper.
  return vt::UnpackPacketFiles(owner, files, decoder);
}

TBuiltContainer ThreeBlocks(uint32_t seed) {
  // Blocks of 100000, 100000 and 60000 text-like bytes. Seeds seed, seed+1 and seed+2 keep
  // containers made from different seeds apart.
  return BuildContainer({{TextLike(100000, seed)}, {TextLike(100000, seed + 1)}, {TextLike(60000, seed + 2)}});
}

// Only the folder's own entries with a .tmp extension, by file name; subfolders are not searched.
std::vector<std::string> TmpFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  return names;
}

// The stand-in's script, reached through the same handle the binding holds.
// Without the stand-in every entry is empty and Ready() is false.
struct FakeScript {
  // Resolves the fake's three exports through the handle the decoder already opened, so the script
  // reaches the same loaded library the decoder calls.
  explicit FakeScript(const TPacketDecoder& decoder)
      : script(Entry<void (*)(bool, uint32_t)>(decoder, "FakeVornaScript")),
        tolerated(Entry<uint32_t (*)()>(decoder, "FakeVornaTolerated")),
        calls(Entry<int (*)()>(decoder, "FakeVornaCalls")) {}
  // The real library lacks these exports, so each fake-based test asserts Ready() first.
  bool Ready() const { return script && tolerated && calls; }
  // Sets whether the next decode returns success and which check bits it reports as failed.
  void (*script)(bool, uint32_t);
  // The tolerated check set passed in by the last decode.
  uint32_t (*tolerated)();
  // The number of decode calls made so far.
  int (*calls)();

 private:
  template <typename Fn>
  static Fn Entry(const TPacketDecoder& decoder, const char* name) {
    // With no handle, the result is nullptr and dlsym is never called.
    return decoder.LibraryHandle ? reinterpret_cast<Fn>(dlsym(decoder.LibraryHandle, name)) : nullptr;
  }
};

struct UnpackRig {
  // Unpacking reports through the global runner, which the destructor clears.
  UnpackRig() { SetProgressRunner(&runner); }
  ~UnpackRig() { SetProgressRunner(nullptr); }
  // 1 turns the header integrity check on; 0 turns it off.
  void Integrity(bool on) { SetOptionValue(TOption::urCheckFileHeaderCheckBox, on ? 1 : 0); }
  // Writes the bytes into the rig's temporary folder and returns the full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir / name;
    test::WriteFileBytes(p, bytes);
    return p.string();
  }
  // Declared first, so it is constructed before the other members and destroyed after them.
  test::OptionScope options;
  test::TempDir dir;
  THeadlessProgressRunner runner;
  TScriptedMessageService messages;
};

// --- Binding -------------------------------------------------------------------------------

TEST(PacketDecoder, BindsEntry07OnlyFromALibraryThatExportsIt) {
  TPacketDecoder real(RealLibrary());
  EXPECT_NE(real.LibraryHandle, nullptr);
  // Bound and DecodeProc are set only when the entry point resolves.
  EXPECT_TRUE(real.Bound);
  EXPECT_NE(real.DecodeProc, nullptr);

  TPacketDecoder unbound(UnboundLibrary());
  // dlerror's text explains a failed load.
  EXPECT_NE(unbound.LibraryHandle, nullptr) << dlerror();
  EXPECT_FALSE(unbound.Bound);

  test::TempDir dir;
  TPacketDecoder missing((dir / "libvorna.so").string());
  // With no file there, there is no handle and no binding.
  EXPECT_EQ(missing.LibraryHandle, nullptr);
  EXPECT_FALSE(missing.Bound);
  // A FIFO under the library's name is refused, not waited on.
  std::filesystem::create_directories(dir / "fifo");
  // mkfifo with mode 0600 makes a named pipe. Opening it for reading would block until a writer
  // appears, so the constructor must return without loading it.
  ASSERT_EQ(::mkfifo((dir / "fifo" / "libvorna.so").c_str(), 0600), 0);
  TPacketDecoder fifo((dir / "fifo" / "libvorna.so").string());
  EXPECT_FALSE(fifo.Bound);
  // An empty path is not bound either.
  TPacketDecoder empty("");
  EXPECT_FALSE(empty.Bound);
}

TEST(PacketDecoder, AnUnboundDecoderReportsAnInvalidFormatAndWritesNothing) {
  UnpackRig rig;
  TPacketDecoder unbound(UnboundLibrary());
  const std::string out = (rig.dir / "out").string();
  // The integrity option does not change an unbound decoder's result.
  for (bool integrity : {false, true}) {
    rig.Integrity(integrity);
    unbound.Decode(rig.Write("a", Bytes("x")), out);
    EXPECT_EQ(unbound.ResultCode, drInvalidFormat);
  }
  // The output is never created under either setting.
  EXPECT_FALSE(fs::exists(out));
}

// --- Result codes --------------------------------------------------------------------------

constexpr uint32_t Set(std::initializer_list<int> checks) {
  // Sets one bit per check number. Set({vcProgressStop, vcSourceRead}) sets those two bits;
  // Set({20}) sets bit 20, a check the mapping has no name for.
  uint32_t s = 0;
  for (int c : checks) s |= uint32_t(1) << c;
  return s;
}

// returned is the decode's return value, failed the check set it reports, integrity the option
// setting, and code the expected ResultCode.
struct TCodeCase {
  const char* name;
  bool returned;
  uint32_t failed;
  bool integrity;
  uint8_t code;
};

class DecodeResultCodes : public ::testing::TestWithParam<TCodeCase> {};

TEST_P(DecodeResultCodes, MapTheReturnedCheckSet) {
  const TCodeCase& c = GetParam();
  UnpackRig rig;
  rig.Integrity(c.integrity);
  TPacketDecoder decoder(FakeLibrary());
  FakeScript fake(decoder);
  ASSERT_TRUE(fake.Ready()) << FakeLibrary() << " is not loaded";
  // Scripts the next decode before the unpack calls it.
  fake.script(c.returned, c.failed);
  // Any box a failing code raises gets the fallback answer mrOk.
  rig.messages.fallback = {mrOk, false};
  UnpackPacketFiles(nullptr, {rig.Write("in", Bytes("abc"))}, &decoder);
  EXPECT_EQ(decoder.ResultCode, c.code);
  // The tolerated set goes in, the failed set comes back.
  EXPECT_EQ(fake.tolerated(), c.integrity ? 0u : kTolerableChecks);
  EXPECT_EQ(decoder.Checks, c.failed);
  if (!c.returned) {
    // For failing cases the free mapping gives the decoder's own code, so the mapping can be
    // checked without a library.
    EXPECT_EQ(DecodeResultOf(c.failed, c.integrity), c.code);
  }
}

TEST(PacketDecoder, ADecodeOutsideAnUnpackerIsAskedToStop) {
  UnpackRig rig;
  TPacketDecoder decoder(FakeLibrary());
  FakeScript fake(decoder);
  ASSERT_TRUE(fake.Ready()) << FakeLibrary() << " is not loaded";
  // The decode is scripted to succeed.
  fake.script(true, 0);
  const std::string out = (rig.dir / "out").string();
  decoder.Decode(rig.Write("in", Bytes("abc")), out);
  EXPECT_EQ(decoder.ResultCode, drNoError);
  // A decode outside an unpacker ends without error but with vcProgressStop alone, and writes no
  // output: its progress callback asked it to stop.
  EXPECT_EQ(decoder.Checks, Set({vcProgressStop}));
  EXPECT_FALSE(fs::exists(out));
}

// Worked from the table: a stop outweighs vcSourceRead (StoppedByUser gives 0); vcWriteCount with
// vcInflate gives 3; an empty set or unknown bit 20 gives 4, the same as a bad signature.
INSTANTIATE_TEST_SUITE_P(
    All, DecodeResultCodes,
    ::testing::Values(TCodeCase{"Decoded", true, 0, true, 0},
                      TCodeCase{"StoppedByUser", false, Set({vcProgressStop, vcSourceRead}), true, 0},
                      TCodeCase{"CannotOpen", false, Set({vcOpenCompressed}), true, 1},
                      TCodeCase{"CannotCreate", false, Set({vcCreateOutput}), false, 2},
                      TCodeCase{"OtherError", false, Set({vcOtherError}), true, 4},
                      TCodeCase{"ShortHeader", false, Set({vcHeaderRead}), true, 4},
                      TCodeCase{"Signature", false, Set({vcSignature, vcFileShorter}), true, 4},
                      TCodeCase{"TableRead", false, Set({vcTableRead}), false, 4},
                      TCodeCase{"WriteFailed", false, Set({vcWriteCount, vcInflate}), true, 3},
                      TCodeCase{"IntegrityChecked", false, Set({vcSourceRange}), true, 5},
                      TCodeCase{"InflateChecked", false, Set({vcInflate}), true, 5},
                      TCodeCase{"IntegrityNotChecked", false, Set({vcSourceRange}), false, 4},
                      TCodeCase{"NothingNamed", false, 0, true, 4},
                      TCodeCase{"UnknownCheck", false, Set({20}), true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Every code through the unpacker with the scripted library: its message,
// its buttons and help context, and the file left as it was.
struct TMessageCase {
  const char* name;
  // The check set the fake reports.
  uint32_t failed;
  bool integrity;
  uint8_t code;
  // The words shown after the file path.
  const char* message;
  // The help context the box carries.
  int help;
};

class DecodeMessages : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(DecodeMessages, ShowTheCodesMessageAndKeepTheFile) {
  const TMessageCase& c = GetParam();
  UnpackRig rig;
  rig.Integrity(c.integrity);
  TPacketDecoder decoder(FakeLibrary());
  FakeScript fake(decoder);
  ASSERT_TRUE(fake.Ready()) << FakeLibrary() << " is not loaded";
  // Every case fails, so each unpack returns false and shows exactly one box.
  fake.script(false, c.failed);
  const std::string file = rig.Write("packed.doc", Bytes("compressed"));
  // That one box is answered Ok.
  rig.messages.Then(mrOk);
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {file}, &decoder));
  EXPECT_EQ(decoder.ResultCode, c.code);
  ASSERT_EQ(rig.messages.asked.size(), 1u);
  const TMessageRequest& box = rig.messages.asked[0].request;
  // The file that stays compressed is named first, then the code's words.
  EXPECT_EQ(box.msg, file + "^^" + c.message);
  EXPECT_EQ(box.kind, mkError);
  EXPECT_EQ(box.helpContext, c.help);
  // Failure boxes offer Ok, Cancel and Help whatever the code.
  EXPECT_EQ(box.flags & mf::ButtonMask, mf::Ok | mf::Cancel | mf::Help);
  // The compressed file is untouched, and no temporary output remains.
  EXPECT_EQ(test::ReadFileBytes(file), Bytes("compressed"));
  EXPECT_TRUE(TmpFiles(rig.dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, DecodeMessages,
    ::testing::Values(
        TMessageCase{"Open", Set({vcOpenCompressed}), true, 1, "Unable to open compressed file.", 1716},
        TMessageCase{"Create", Set({vcCreateOutput}), true, 2, "Unable to create decompressed file.", 1716},
        TMessageCase{"Write", Set({vcWriteCount}), true, 3, "Unable to write in decompressed file.", 1716},
        TMessageCase{"Format", Set({vcSignature}), true, 4,
                     "Invalid file format. File seems to be incorrectly packed or^^extremely damaged. Decoding is "
                     "not available.",
                     1716},
        TMessageCase{"Integrity", Set({vcSourceRead}), true, 5, "Integrity check error. File seems to be corrupted.",
                     1612}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketDecoder, RealLibraryReportsFilesItCannotOpenOrCreate) {
  UnpackRig rig;
  TPacketDecoder decoder(RealLibrary());
  // The test needs the real entry point.
  ASSERT_TRUE(decoder.Bound);
  // Both fail before the first progress report.
  const std::string packed = rig.Write("p", ThreeBlocks(1).bytes);
  struct TCase {
    std::string in, out;
    uint8_t code;
  } cases[] = {{(rig.dir / "missing").string(), (rig.dir / "o1").string(), drOpenCompressed},
               {packed, (rig.dir / "no-folder" / "o2").string(), drCreateOutput}};
  // A missing input maps to drOpenCompressed, and an output in a folder that does not exist maps
  // to drCreateOutput.
  for (const TCase& c : cases) {
    decoder.Decode(c.in, c.out);
    EXPECT_EQ(decoder.ResultCode, c.code) << c.in;
    EXPECT_FALSE(fs::exists(c.out));
  }
}

// --- Unpacking lists with the real library ---------------------------------------------

TEST(UnpackPacketFiles, DecodesEachFileInPlaceAndLeavesADamagedOneAfterOk) {
  UnpackRig rig;
  TPacketDecoder decoder(RealLibrary());
  ASSERT_TRUE(decoder.Bound);
  // a and c decode; b has one byte altered.
  const TBuiltContainer a = ThreeBlocks(10), c = ThreeBlocks(30);
  TBuiltContainer bad = ThreeBlocks(20);
  bad.bytes[3] = 'x';  // the signature
  const std::string fa = rig.Write("a.txt", a.bytes), fb = rig.Write("b.txt", bad.bytes),
                    fc = rig.Write("c.txt", c.bytes);
  // A numbered file of the user's own is not taken as the temporary file.
  const std::string own = rig.Write("1.tmp", Bytes("mine"));
  // Ok on b's failure box goes on to c.
  rig.messages.Then(mrOk);
  int64_t lastValue = -1, lastMax = -1;
  // Records the panel's value and maximum at each pump; the last record belongs to c.
  rig.runner.onProcessMessages = [&](THeadlessProgressForm& f) {
    lastValue = f.Panel(0).GetValue();
    lastMax = f.Panel(0).GetValueMax();
  };
  EXPECT_TRUE(UnpackPacketFiles(nullptr, {fa, fb, fc}, &decoder));
  EXPECT_EQ(test::ReadFileBytes(fa), a.plain);
  // b keeps its compressed bytes.
  EXPECT_EQ(test::ReadFileBytes(fb), bad.bytes);
  EXPECT_EQ(test::ReadFileBytes(fc), c.plain);
  EXPECT_EQ(test::ReadFileBytes(own), Bytes("mine"));
  // Only the user's 1.tmp remains; the unpacker's own temporary outputs are gone.
  EXPECT_EQ(TmpFiles(rig.dir.path()), std::vector<std::string>{"1.tmp"});
  ASSERT_EQ(rig.messages.asked.size(), 1u);
  // The message is the file path, "^^", then the code's words from DecodeResultMessage.
  EXPECT_EQ(rig.messages.asked[0].request.msg, fb + "^^" + DecodeResultMessage(drInvalidFormat));
  EXPECT_EQ(rig.runner.lastCaption, "Decompressing...");
  // The last file's progress ends at its compressed size.
  EXPECT_EQ(lastMax, int64_t(c.bytes.size()));
  EXPECT_EQ(lastValue, lastMax);
  // No unpacker stays registered after the run.
  EXPECT_EQ(CurrentUnpacker(), nullptr);
}

TEST(UnpackPacketFiles, CancelOnAFailureMessageLeavesTheRestUntouched) {
  UnpackRig rig;
  TPacketDecoder decoder(RealLibrary());
  const TBuiltContainer a = ThreeBlocks(10), c = ThreeBlocks(30);
  TBuiltContainer bad = ThreeBlocks(20);
  // Cutting b to 100 bytes makes its decode fail.
  bad.Truncate(100);
  const std::string fa = rig.Write("a", a.bytes), fb = rig.Write("b", bad.bytes), fc = rig.Write("c", c.bytes);
  // Cancel on b's box stops the list: a stays decoded and c stays compressed.
  rig.messages.Then(mrCancel);
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {fa, fb, fc}, &decoder));
  EXPECT_EQ(test::ReadFileBytes(fa), a.plain);
  EXPECT_EQ(test::ReadFileBytes(fb), bad.bytes);
  EXPECT_EQ(test::ReadFileBytes(fc), c.bytes);
  EXPECT_TRUE(TmpFiles(rig.dir.path()).empty());
}

TEST(UnpackPacketFiles, IntegrityOptionDecidesAboutATruncatedLastBlock) {
  for (bool integrity : {false, true}) {
    SCOPED_TRACE(integrity);
    UnpackRig rig;
    rig.Integrity(integrity);
    TPacketDecoder decoder(RealLibrary());
    TBuiltContainer cut = ThreeBlocks(40);
    // Removing the last 1000 bytes damages only the third block, index 2.
    cut.Truncate(cut.bytes.size() - 1000);
    const std::string file = rig.Write("cut.bin", cut.bytes);
    rig.messages.Then(mrOk);
    // With integrity off, the truncated file counts as decoded.
    EXPECT_EQ(UnpackPacketFiles(nullptr, {file}, &decoder), !integrity);
    if (integrity) {
      ASSERT_EQ(rig.messages.asked.size(), 1u);
      EXPECT_EQ(rig.messages.asked[0].request.msg, file + "^^Integrity check error. File seems to be corrupted.");
      EXPECT_EQ(rig.messages.asked[0].request.helpContext, 1612);
      EXPECT_EQ(test::ReadFileBytes(file), cut.bytes);
    } else {
      EXPECT_TRUE(rig.messages.asked.empty());
      // The first two blocks come out plain and the third as zero bytes.
      EXPECT_EQ(test::ReadFileBytes(file), cut.PlainWithZeroBlocks({2}));
    }
    EXPECT_TRUE(TmpFiles(rig.dir.path()).empty());
  }
}

TEST(UnpackPacketFiles, CancelDuringADecodeStopsSilentlyAndKeepsTheCompressedFiles) {
  UnpackRig rig;
  TPacketDecoder decoder(RealLibrary());
  const TBuiltContainer a = ThreeBlocks(50), b = ThreeBlocks(60);
  const std::string fa = rig.Write("a", a.bytes), fb = rig.Write("b", b.bytes);
  // Cancel once the second file has started and reported a block.
  rig.runner.onProcessMessages = [](THeadlessProgressForm& f) {
    // The panel text starts with the file name and "~~". Cancel fires once b's panel shows
    // progress.
    if (f.Panel(0).GetText().rfind("b~~", 0) == 0 && f.Panel(0).GetValue() > 0) f.PressButton(mrCancel);
  };
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {fa, fb}, &decoder));
  EXPECT_EQ(test::ReadFileBytes(fa), a.plain);
  // b keeps its compressed bytes; a, finished before the Cancel, stays decoded.
  EXPECT_EQ(test::ReadFileBytes(fb), b.bytes);
  // A Cancel shows no box.
  EXPECT_TRUE(rig.messages.asked.empty());
  EXPECT_TRUE(TmpFiles(rig.dir.path()).empty());
}

TEST(UnpackPacketFiles, CancelAfterTheLastBlockLeavesNoStrayOutput) {
  UnpackRig rig;
  TPacketDecoder decoder(FakeLibrary());
  FakeScript fake(decoder);
  ASSERT_TRUE(fake.Ready()) << FakeLibrary() << " is not loaded";
  fake.script(true, 0);
  const std::string file = rig.Write("a", Bytes("packed"));
  // The stand-in reports 100 and then answers True whatever the callback said.
  rig.runner.onProcessMessages = [](THeadlessProgressForm& f) {
    // Fires only once the value reaches a nonzero maximum, after the last block.
    if (f.Panel(0).GetValue() > 0 && f.Panel(0).GetValue() == f.Panel(0).GetValueMax()) f.PressButton(mrCancel);
  };
  // The fake's decode returns true, but the Cancel makes the unpack fail and leaves the input as
  // it was.
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {file}, &decoder));
  EXPECT_EQ(test::ReadFileBytes(file), Bytes("packed"));
  EXPECT_TRUE(TmpFiles(rig.dir.path()).empty());
}

// A good decode whose output cannot take the compressed file's place (a
// folder of its name appeared meanwhile) is said, and the run is no success.
TEST(UnpackPacketFiles, AFailedRenameIsSaidAndCountsAsAFailure) {
  UnpackRig rig;
  TPacketDecoder decoder(RealLibrary());
  const TBuiltContainer a = ThreeBlocks(70), b = ThreeBlocks(80);
  const std::string fa = rig.Write("a", a.bytes), fb = rig.Write("b", b.bytes);
  rig.runner.onProcessMessages = [&](THeadlessProgressForm& f) {
    // Acts once, at a's first progress report. Later reports find fa already a directory and
    // return.
    if (f.Panel(0).GetText().rfind("a~~", 0) != 0 || f.Panel(0).GetValue() == 0 || fs::is_directory(fa)) return;
    fs::remove(fa);
    // A non-empty directory under fa's name makes the final rename fail.
    fs::create_directory(fa);
    test::WriteTextFile(fs::path(fa) / "keep", "x");
  };
  rig.messages.Then(mrOk);
  // b comes first, so it is decoded before a fails.
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {fb, fa}, &decoder));
  EXPECT_EQ(test::ReadFileBytes(fb), b.plain);
  ASSERT_EQ(rig.messages.asked.size(), 1u);
  // The decoded file stays under the name the program gave it.
  const std::vector<std::string> kept = TmpFiles(rig.dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(IsTemporaryName(kept[0])) << kept[0];
  // The message names the kept temporary file and says fa stays compressed.
  EXPECT_EQ(rig.messages.asked[0].request.msg, "Unable to rename decompressed file: " + (rig.dir / kept[0]).string() +
                                                   ".^^" + fa + " is left compressed.");
  EXPECT_TRUE(fs::is_directory(fa));
  EXPECT_EQ(test::ReadFileBytes(rig.dir / kept[0]), a.plain);
}

TEST(UnpackPacketFiles, SkipsFilesThatCannotBeOpenedAndDoesNothingWithoutWork) {
  UnpackRig rig;
  TPacketDecoder decoder(FakeLibrary());
  FakeScript fake(decoder);
  ASSERT_TRUE(fake.Ready()) << FakeLibrary() << " is not loaded";
  fake.script(true, 0);
  const std::string file = rig.Write("a", Bytes("x"));
  // The missing path and the folder itself are skipped without a decode; only file reaches the
  // fake.
  EXPECT_TRUE(UnpackPacketFiles(nullptr, {(rig.dir / "gone").string(), rig.dir.path().string(), file}, &decoder));
  EXPECT_EQ(fake.calls(), 1);
  // The fake writes "plain:" before the input bytes.
  EXPECT_EQ(test::ReadFileBytes(file), Bytes("plain:x"));

  rig.runner.lastCaption.clear();
  // With no files, or no decoder, the unpack returns false, shows no progress caption and never
  // calls the fake.
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {}, &decoder));
  EXPECT_FALSE(UnpackPacketFiles(nullptr, {file}, nullptr));
  EXPECT_TRUE(rig.runner.lastCaption.empty());
  EXPECT_EQ(fake.calls(), 1);
}

}  // namespace
}  // namespace vt
