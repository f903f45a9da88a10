// The internal WAV and raw writers, and the audio extraction worker against an
// audio CD made with sox in the emulated drive: every WAV carries exactly its
// track's samples (sox reads it back), raw output is the track's bytes, and
// failures, Cancel and existing targets leave the folder as they should.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiLib.h"
#include "foundation/kBytes.h"
#include "foundation/kCfgFile.h"
#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "operations/dAudio.h"
#include "operations/dCopFil.h"
#include "operations/dWaveInt.h"
#include "operations/dWaveRaw.h"
#include "tests/disc/emulatedRig.h"
#include "tests/operations/decodedAudio.h"
#include "tests/support/optionScope.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t kFrame = 2352;

using test::OptionScope;

int OpenNew(const fs::path& file) { return ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

// --- Writers ---------------------------------------------------------------------------

TEST(WaveWriters, OneSectorMakesAComplete46ByteHeader) {
  test::TempDir dir;
  TWaveInt wav;
  const int fd = OpenNew(dir / "one.wav");
  ASSERT_GE(fd, 0);
  Bytes samples(kFrame);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 13);
  ASSERT_TRUE(wav.WriteHeader(fd));
  ASSERT_TRUE(wav.BeginStream(fd, 65536));
  ASSERT_TRUE(wav.WriteChunk(samples.data(), uint32_t(samples.size()), fd));
  ASSERT_TRUE(wav.WriteTrailer(fd));
  ::close(fd);
  const Bytes file = test::ReadFileBytes(dir / "one.wav");
  ASSERT_EQ(file.size(), 2398u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(ReadLE32(file, 4), 2390u);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(ReadLE32(file, 16), 18u);
  EXPECT_EQ(ReadLE16(file, 20), 1);       // PCM
  EXPECT_EQ(ReadLE16(file, 22), 2);       // channels
  EXPECT_EQ(ReadLE32(file, 24), 44100u);  // samples a second
  EXPECT_EQ(ReadLE32(file, 28), 176400u);
  EXPECT_EQ(ReadLE16(file, 32), 4);
  EXPECT_EQ(ReadLE16(file, 34), 16);
  EXPECT_EQ(ReadLE16(file, 36), 0);
  EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "data");
  EXPECT_EQ(ReadLE32(file, 42), 2352u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), file.begin() + 46));
  std::string text;
  wav.GetFormatText(text);
  EXPECT_EQ(text, "PCM  44,100 Hz; 16 Bit; Stereo");
}

TEST(WaveWriters, EachTrackOfOneWriterGetsItsOwnSizes) {
  test::TempDir dir;
  TWaveInt wav;
  const Bytes samples(3 * kFrame, 7);
  for (const auto& [name, frames] : {std::pair{"a.wav", 3u}, std::pair{"b.wav", 1u}, std::pair{"empty.wav", 0u}}) {
    const int fd = OpenNew(dir / name);
    ASSERT_TRUE(wav.WriteHeader(fd));
    if (frames) {
      ASSERT_TRUE(wav.WriteChunk(samples.data(), uint32_t(frames * kFrame), fd));
    }
    // Nothing written: the trailer declines and the sizes stay 0.
    EXPECT_EQ(wav.WriteTrailer(fd), frames > 0) << name;
    ::close(fd);
    const Bytes file = test::ReadFileBytes(dir / name);
    ASSERT_EQ(file.size(), 46 + frames * kFrame) << name;
    EXPECT_EQ(ReadLE32(file, 4), frames ? uint32_t(file.size() - 8) : 0u) << name;
    EXPECT_EQ(ReadLE32(file, 42), uint32_t(frames * kFrame)) << name;
  }
  EXPECT_FALSE(wav.WriteHeader(-1));
  EXPECT_FALSE(wav.WriteChunk(nullptr, 10, 1));
}

TEST(WaveWriters, RawWriterWritesOnlyTheSamples) {
  test::TempDir dir;
  TWaveRaw raw;
  const int fd = OpenNew(dir / "t.raw");
  const Bytes samples(kFrame, 0x5A);
  EXPECT_TRUE(raw.IsReady());
  EXPECT_TRUE(raw.WriteHeader(fd));
  EXPECT_TRUE(raw.BeginStream(fd, 65536));
  EXPECT_TRUE(raw.WriteChunk(samples.data(), uint32_t(samples.size()), fd));
  EXPECT_TRUE(raw.WriteTrailer(fd));
  EXPECT_FALSE(raw.WriteChunk(nullptr, 4, fd));
  ::close(fd);
  EXPECT_EQ(test::ReadFileBytes(dir / "t.raw"), samples);
  // A library encoder without its library is not ready.
  EXPECT_FALSE(CreateAudioEncoder(aeLameMp3)->IsReady());
  EXPECT_TRUE(CreateAudioEncoder(aeInternalWav)->IsReady());
  EXPECT_TRUE(dynamic_cast<TWaveRaw*>(CreateAudioEncoder(aeRawData).get()));
}

// Chunks read into the output's room and chunks copied in come out in
// order, whatever lay in the room past a chunk, across several megabytes;
// a send that fails while room is made fails the next chunk.
TEST(WaveWriters, PcmOutputTakesChunksInItsRoomAndCopied) {
  test::TempDir dir;
  TPcmOutput out;
  EXPECT_EQ(out.Room(-1, 4), nullptr);  // outside a stream
  const int fd = OpenNew(dir / "t.raw");
  out.Start();
  Bytes expected;
  for (int i = 0; i < 60; ++i) {
    Bytes chunk(size_t(i % 7 == 6 ? 5 : 27) * kFrame);
    for (size_t b = 0; b < chunk.size(); ++b) chunk[b] = uint8_t(b * 7 + size_t(i));
    if (i % 3 == 2) {
      ASSERT_TRUE(out.Write(fd, chunk.data(), uint32_t(chunk.size())));
    } else {
      uint8_t* room = out.Room(fd, uint32_t(chunk.size()));
      ASSERT_NE(room, nullptr);
      std::memset(room, 0xEE, kTransferSize);  // a whole transfer fits
      std::memcpy(room, chunk.data(), chunk.size());
      ASSERT_TRUE(out.Write(fd, room, uint32_t(chunk.size())));
    }
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(out.Flush(fd));
  ::close(fd);
  ASSERT_GT(expected.size(), 3 * TPcmOutput::kWriteBytes);
  EXPECT_TRUE(test::ReadFileBytes(dir / "t.raw") == expected);

  test::WriteTextFile(dir / "ro.raw", "");
  const int readOnly = ::open((dir / "ro.raw").c_str(), O_RDONLY | O_CLOEXEC);
  out.Start();
  const uint32_t block = 27 * kFrame;
  bool written = true;
  for (size_t done = 0; written && done <= TPcmOutput::kWriteBytes; done += block) {
    uint8_t* room = out.Room(readOnly, block);
    ASSERT_NE(room, nullptr);
    written = out.Write(readOnly, room, block);
  }
  EXPECT_FALSE(written);
  ::close(readOnly);
}

// --- Names and size estimate ---------------------------------------------------------------

struct TNameCase {
  const char* source;
  int32_t extension;
  const char* expected;
};

class AudioNames : public testing::TestWithParam<TNameCase> {};

TEST_P(AudioNames, TheChosenExtensionReplacesTheFirstCda) {
  OptionScope options{{TOption::AeFileExtensionCfgComboList, GetParam().extension}};
  EXPECT_EQ(AudioTrackFileName(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioNames,
                         testing::Values(TNameCase{"/out/Track01.cda", 0, "/out/Track01.wav"},
                                         TNameCase{"/out/Track01.cda", 1, "/out/Track01.mp3"},
                                         TNameCase{"/out/Track01.cda", 4, "/out/Track01.raw"},
                                         TNameCase{"/out/a.cda.cda", 3, "/out/a.ogg"},
                                         TNameCase{"/out/Track01.CDA", 0, "/out/Track01.CDA"},
                                         TNameCase{"/out/.cda", 0, "/out/.cda"},
                                         TNameCase{"/x.cda/Track", 0, "/x.cda/Track"}));

TEST(AudioEstimate, BytesForWavAndRawOneForUnknownSizes) {
  TWaveInt encoder;
  struct Case {
    int32_t kind;
    int64_t bytes;
    int32_t tracks;
    int64_t expected;
  };
  for (const Case c : {Case{aeInternalWav, 105840000, 3, 105840000}, Case{aeRawData, 2352, 1, 2352},
                       Case{aeWindowsAcm, 105840000, 1, 1}, Case{aeLameMp3, 105840000, 1, 1},
                       Case{aeInternalWav, 0, 1, 0}, Case{aeInternalWav, 2352, 0, 0}}) {
    OptionScope options{{TOption::AeEncoderCfgComboList, c.kind}};
    EXPECT_EQ(EstimateOutputSize(c.bytes, c.tracks, 2352, &encoder), c.expected) << c.kind << " " << c.bytes;
  }
  EXPECT_EQ(EstimateOutputSize(2352, 1, 2352, nullptr), 0);
}

TEST(AudioEstimate, LibraryEncodersCountPlayingTimeAtTheirBitrate) {
  struct Case {
    int32_t kind;
    int64_t bytes;
    int64_t expected;
  };
  // Ten minutes at 128 kbps; a started second counts whole, so that a track
  // shorter than a second is not estimated at nothing; Vorbis at its first rate.
  for (const Case c : {Case{aeLameMp3, 105840000, 9600000}, Case{aeBladeMp3, 105840000, 9600000},
                       Case{aeLameMp3, 74 * 2352, 16000}, Case{aeLameMp3, 1000, 16000},
                       Case{aeLameMp3, 76 * 2352, 32000}, Case{aeOggVorbis, 75 * 2352, 16000}}) {
    OptionScope options{{TOption::AeEncoderCfgComboList, c.kind}};
    const auto encoder = CreateAudioEncoder(c.kind);
    EXPECT_EQ(EstimateOutputSize(c.bytes, 1, 2352, encoder.get()), c.expected) << c.kind << " " << c.bytes;
  }
}

// --- The worker -----------------------------------------------------------------------------

// Two tracks of sox noise: 150 and 100 frames, made as WAV files by sox and
// laid out as one BIN with a cue sheet.
struct AudioDisc {
  test::TempDir dir;
  Bytes pcm;  // the whole BIN
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TCDReader> reader;
  TFileCollection tracks;
  THeadlessProgressRunner runner;
  std::vector<TProgressRequest> requests;

  AudioDisc() {
    for (const auto& [name, frames] : {std::pair{"one", 150}, std::pair{"two", 100}}) {
      const std::string wav = (dir / (std::string(name) + ".wav")).string();
      auto r = test::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", wav, "synth",
                          std::to_string(frames * 588) + "s", "whitenoise"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const std::string raw = (dir / (std::string(name) + ".raw")).string();
      r = test::Run({"sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const Bytes b = test::ReadFileBytes(raw);
      pcm.insert(pcm.end(), b.begin(), b.end());
    }
    EXPECT_EQ(pcm.size(), 250 * kFrame);
    test::WriteFileBytes(dir / "audio.bin", pcm);
    test::WriteTextFile(dir / "audio.cue",
                        "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
    rig = std::make_unique<test::EmulatedRig>("standard", (dir / "audio.cue").string());
    reader = std::make_unique<TCDReader>(rig->list.GetDrive(0));
    EXPECT_EQ(reader->Analyse(), 1);
    EXPECT_EQ(AddAudioTrackFiles(&tracks, 65536, reader.get()), 1);
    fs::create_directory(dir / "out");
    SetProgressRunner(&runner);
  }
  ~AudioDisc() { SetProgressRunner(nullptr); }

  std::vector<std::string> Extract(std::vector<int32_t> indices = {0, 1}) {
    TAudioExtractRequest request;
    request.reader = reader.get();
    request.destination = (dir / "out").string();
    request.source = &tracks;
    request.indices = std::move(indices);
    request.rootPrefix = [](TFolderId) { return std::string("D:"); };
    std::vector<std::string> results = {"stale"};
    ExtractAudioTracks(request, results);
    return results;
  }
  Bytes Track(int index) const {
    const size_t from = index == 0 ? 0 : 150 * kFrame, to = index == 0 ? 150 * kFrame : 250 * kFrame;
    return Bytes(pcm.begin() + std::ptrdiff_t(from), pcm.begin() + std::ptrdiff_t(to));
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Out(const std::string& name) const { return (dir / "out" / name).string(); }
};

TEST(AudioWorker, WavFilesCarryExactlyTheTracksSamples) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  TScriptedMessageService messages;
  AudioDisc disc;
  const auto results = disc.Extract();
  EXPECT_EQ(results, (std::vector<std::string>{disc.Out("Track01.wav"), disc.Out("Track02.wav")}));
  EXPECT_EQ(disc.Listing(), (std::vector<std::string>{"Track01.wav", "Track02.wav"}));
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_EQ(disc.runner.lastCaption, "Extracting audio...");
  for (int t = 0; t < 2; ++t) {
    const std::string file = disc.Out(t == 0 ? "Track01.wav" : "Track02.wav");
    const Bytes wav = test::ReadFileBytes(file);
    const Bytes samples = disc.Track(t);
    ASSERT_EQ(wav.size(), 46 + samples.size());
    EXPECT_EQ(ReadLE32(wav, 4), uint32_t(wav.size() - 8));
    EXPECT_EQ(ReadLE32(wav, 42), uint32_t(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), wav.begin() + 46)) << file;
    // sox reads the file as CD audio of the track's length.
    const auto info = test::Run({"sox", "--i", "-s", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(std::stoul(info.out), samples.size() / 4) << file;
    EXPECT_EQ(test::Run({"sox", "--i", "-r", file}).out, "44100\n");
  }
}

// Burst copying reads straight into the writer's room.
TEST(AudioWorker, BurstCopyingWritesTheTracksSamples) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeExtractionMethodCfgComboList, 1}};
  TScriptedMessageService messages;
  AudioDisc disc;
  EXPECT_EQ(disc.Extract(), (std::vector<std::string>{disc.Out("Track01.wav"), disc.Out("Track02.wav")}));
  for (int t = 0; t < 2; ++t) {
    const Bytes wav = test::ReadFileBytes(disc.Out(t == 0 ? "Track01.wav" : "Track02.wav"));
    const Bytes samples = disc.Track(t);
    ASSERT_EQ(wav.size(), 46 + samples.size());
    EXPECT_EQ(ReadLE32(wav, 42), uint32_t(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), wav.begin() + 46)) << t;
  }
}

TEST(AudioWorker, RawOutputEqualsTheTracksBytes) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeEncoderCfgComboList, aeRawData}, {TOption::AeFileExtensionCfgComboList, 4}};
  TScriptedMessageService messages;
  AudioDisc disc;
  EXPECT_EQ(disc.Extract({1}), (std::vector<std::string>{disc.Out("Track02.raw")}));
  EXPECT_EQ(test::ReadFileBytes(disc.Out("Track02.raw")), disc.Track(1));
  EXPECT_EQ(disc.Listing(), (std::vector<std::string>{"Track02.raw"}));
}

TEST(AudioWorker, AnUnreadableSectorEndsTheExtractionKeepingEarlierTracks) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  TScriptedMessageService messages;
  AudioDisc disc;
  disc.rig->emu->AddFault({platform::FaultKind::Sense, 200, 200, {}, 0});
  EXPECT_TRUE(disc.Extract().empty());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "Fatal error. Unable to extract audio track: ^^D:\\Track02.cda");
  EXPECT_EQ(disc.Listing(), (std::vector<std::string>{"Track01.wav"}));
}

// A drive jittering across the start of a track that follows music: no two
// reads place its first block, so it is written as the drive gave it, and
// the message says where its audio may be shifted from. The track before
// comes out exactly.
TEST(AudioWorker, ATrackThatCouldNotBeSynchronisedIsWrittenAndSaysWhere) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeEncoderCfgComboList, aeRawData}, {TOption::AeFileExtensionCfgComboList, 4}};
  TScriptedMessageService messages;
  AudioDisc disc;
  disc.rig->emu->AddFault({platform::FaultKind::Jitter, 130, 170, {}, 0});
  EXPECT_EQ(disc.Extract(), (std::vector<std::string>{disc.Out("Track01.raw"), disc.Out("Track02.raw")}));
  ASSERT_EQ(messages.asked.size(), 1u);
  // The first place is the track's start (a read that ends with the track
  // may find no whole frame after a shifted pattern: a place at its end too).
  const std::string& msg = messages.asked[0].request.msg;
  EXPECT_EQ(msg.rfind("Audio track could not be synchronised in ", 0), 0u) << msg;
  EXPECT_NE(msg.find(": ^^D:\\Track02.cda^^at 00:00:00"), std::string::npos) << msg;
  EXPECT_NE(msg.find(" (minutes:seconds:frames from the track's start)^^The file was written, but its audio may be "
                     "shifted from there on."),
            std::string::npos)
      << msg;
  EXPECT_EQ(test::ReadFileBytes(disc.Out("Track01.raw")), disc.Track(0));
  EXPECT_EQ(test::ReadFileBytes(disc.Out("Track02.raw")).size(), disc.Track(1).size());
}

TEST(AudioWorker, SyncErrorPlacesAreGivenInTrackTime) {
  struct Case {
    std::vector<int32_t> frames;
    int32_t count;
    const char* text;
  };
  const std::string unit = " (minutes:seconds:frames from the track's start)";
  for (const Case& c : {Case{{0}, 1, "at 00:00:00"}, Case{{74, 4500 * 12 + 75 * 59 + 3}, 2, "at 00:00:74, 12:59:03"},
                        Case{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 70, "at 00:00:00, 00:00:01, 00:00:02, 00:00:03, "
                                                                "00:00:04, 00:00:05, 00:00:06, 00:00:07 and 62 more"}})
    EXPECT_EQ(SyncPlacesText(c.frames, c.count), c.text + unit);
}

TEST(AudioWorker, CancelLeavesNoTemporaryFile) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  TScriptedMessageService messages;
  AudioDisc disc;
  int pumps = 0;
  std::vector<std::string> seen;
  disc.runner.onProcessMessages = [&](THeadlessProgressForm& f) {
    if (pumps == 2)
      for (const auto& e : fs::directory_iterator(disc.dir / "out")) seen.push_back(e.path().filename().string());
    if (++pumps == 3) f.PressButton(mrCancel);
  };
  EXPECT_TRUE(disc.Extract().empty());
  // While the track was read it showed under no name of its own (an unnamed
  // file), or, where the file system has none, under a temporary name.
  EXPECT_GE(pumps, 3);
  EXPECT_LE(seen.size(), 1u);
  for (const std::string& name : seen) EXPECT_TRUE(IsTemporaryName(name)) << name;
  EXPECT_TRUE(disc.Listing().empty());
  EXPECT_TRUE(messages.asked.empty());
}

// A stop the drive list answers (the coordinator's busy callback refuses
// every command once a Cancel or an ending signal is pending) while the
// dialog itself was not cancelled: before the first read, while the read
// command is still to be found, and between blocks once it is. The run ends
// as a Cancel ends it: nothing handed back or left, and no message that the
// disc could not be read.
TEST(AudioWorker, AStopThatRefusesTheNextReadIsNoFailure) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  for (const int stopAtPump : {1, 3}) {
    SCOPED_TRACE(stopAtPump);
    TScriptedMessageService messages;
    AudioDisc disc;
    int pumps = 0;
    bool stop = false;
    disc.runner.onProcessMessages = [&](THeadlessProgressForm&) { stop = stop || ++pumps == stopAtPump; };
    disc.rig->list.SetCommandHook([&](TScsiDrive&) { return stop ? dr::kStop : dr::kOk; });
    EXPECT_TRUE(disc.Extract().empty());
    stop = false;
    EXPECT_GE(pumps, stopAtPump);
    EXPECT_TRUE(messages.asked.empty()) << messages.asked[0].request.msg;
    EXPECT_TRUE(disc.Listing().empty());
    disc.rig->list.SetCommandHook(nullptr);
  }
}

// The disc goes after every command count of an extraction of both tracks:
// the run hands back nothing (or both tracks, when the disc outlived their
// reading), no temporary file stays, a track file left is a whole one, and
// no message is said twice.
TEST(AudioWorker, RemovalAtEveryStepLeavesOnlyWholeTracks) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  const auto run = [](uint32_t removeAfter, int* used) {
    TScriptedMessageService messages;
    AudioDisc disc;
    const size_t logged = disc.rig->emu->Log().size();
    if (removeAfter) disc.rig->emu->RemoveAfterCommands(removeAfter);
    const auto results = disc.Extract();
    if (used) *used = int(disc.rig->emu->Log().size() - logged);
    if (!removeAfter) {
      EXPECT_EQ(results.size(), 2u);
      return;
    }
    // A disc that outlived the reading gives both tracks; else nothing is handed back.
    EXPECT_TRUE(results.empty() || results.size() == 2) << results.size();
    for (const std::string& name : disc.Listing()) {
      ASSERT_TRUE(name == "Track01.wav" || name == "Track02.wav") << name;
      const Bytes wav = test::ReadFileBytes(disc.Out(name)), samples = disc.Track(name == "Track01.wav" ? 0 : 1);
      ASSERT_EQ(wav.size(), 46 + samples.size()) << name;
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), wav.begin() + 46)) << name;
    }
    test::ExpectNothingSaidTwice(messages);
  };
  test::SweepRemovals(run, 40, 4);
}

// An encoder without its library names the encoder, the path that did not
// load (or that none is chosen), and where to choose the library; nothing is
// written. (The library's default, the one beside the program, is not beside
// the test.)
TEST(AudioWorker, AnEncoderWithoutItsLibrarySaysWhichAndWritesNothing) {
  VT_REQUIRE_TOOL("sox");
  const char* const kWhere = "^^Choose liblame_enc.so as its library with the Options button of the Audio Extraction "
                             "page in the Preferences.";
  test::TempDir dir;
  const std::string notALibrary = (dir / "liblame_enc.so").string();
  test::WriteTextFile(notALibrary, "not a library");
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "No library is chosen for the Lame MP3 Encoder."},
           {notALibrary, "The library of the Lame MP3 Encoder does not load:^^" + notALibrary}}) {
    SCOPED_TRACE(path);
    OptionScope options{{TOption::AeEncoderCfgComboList, aeLameMp3}, {TOption::AeFileExtensionCfgComboList, 1}};
    if (!path.empty()) SetOptionText(TOption::ldOpenFileBox, path);
    TScriptedMessageService messages;
    AudioDisc disc;
    EXPECT_TRUE(disc.Extract().empty());
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].request.msg, text + kWhere);
    EXPECT_EQ(messages.asked[0].request.helpContext, 1405);
    EXPECT_TRUE(disc.Listing().empty());
  }
}

TEST(AudioWorker, TheAcmEncoderWritesTheStoredFormat) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeEncoderCfgComboList, aeWindowsAcm}, {TOption::AeFileExtensionCfgComboList, 0}};
  // CCITT A-law, 44,100 Hz, stereo, as the encoder stores a chosen format.
  const int32_t alaw[5] = {0x00020006, 44100, 88200, 0x00080002, 0};
  ConfigFile->WriteIntegers("KeyWaveFormatInf", alaw, 5);
  ConfigFile->WriteInteger("KeyWaveFormatNum", 5);
  TScriptedMessageService messages;
  AudioDisc disc;
  ASSERT_EQ(disc.Extract({1}), (std::vector<std::string>{disc.Out("Track02.wav")}));
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_EQ(test::Run({"sox", "--i", "-e", disc.Out("Track02.wav")}).out, "A-law\n");
  const std::string raw = disc.Out("t.raw");
  ASSERT_EQ(test::Run({"sox", disc.Out("Track02.wav"), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw}).exitCode, 0);
  const Bytes got = test::ReadFileBytes(raw), want = disc.Track(1);
  ASSERT_EQ(got.size(), want.size());
  // A-law keeps about 12 bits of each sample.
  for (size_t i = 0; i < got.size(); i += 2) {
    const int a = int16_t(ReadLE16(got, i)), b = int16_t(ReadLE16(want, i));
    ASSERT_LE(std::abs(a - b), std::max(32, std::abs(b) / 16)) << i;
  }
}

// MP3 and Ogg Vorbis tracks through the encoder libraries: each file decodes
// to its track's samples, channel by channel, and length (Vorbis exactly, MP3
// with the encoder's delay and the last frame's padding).
TEST(AudioWorker, LibraryEncodersWriteTracksThatDecodeToTheirLength) {
  VT_REQUIRE_TOOL("sox");
  VT_REQUIRE_TOOL("mpg123");
  VT_REQUIRE_TOOL("oggdec");
  struct Case {
    int32_t kind, extension;
    TOption fileBox;
    const char* library;
    const char* name;
  };
  for (const Case c : {Case{aeLameMp3, 1, TOption::ldOpenFileBox, "liblame_enc.so", "Track01.mp3"},
                       Case{aeOggVorbis, 3, TOption::vdOpenFileBox, "libvorb_enc.so", "Track01.ogg"}}) {
    OptionScope options{{TOption::AeEncoderCfgComboList, c.kind}, {TOption::AeFileExtensionCfgComboList, c.extension}};
    SetOptionText(c.fileBox, (test::BuildDir() / c.library).string());
    TScriptedMessageService messages;
    AudioDisc disc;
    EXPECT_EQ(disc.Extract({0}), (std::vector<std::string>{disc.Out(c.name)})) << c.name;
    EXPECT_TRUE(messages.asked.empty());
    const test::DecodedAudio decoded = test::DecodeCompressed(disc.Out(c.name));
    ASSERT_EQ(decoded.channels, 2);
    const size_t samples = decoded.samples.size() / 2;
    const std::vector<double> correlations = test::ChannelCorrelations(disc.Track(0), decoded);
    ASSERT_EQ(correlations.size(), 2u);
    // White noise keeps energy up to 22 kHz, much of which a lossy encoder
    // drops; a wrong or swapped channel of it would correlate near 0.
    for (double k : correlations) EXPECT_GT(k, 0.6) << c.name << " " << testing::PrintToString(correlations);
    if (c.kind == aeOggVorbis) {
      EXPECT_EQ(samples, 150u * 588u);
    } else {
      EXPECT_GE(samples, 150u * 588u);
      EXPECT_LE(samples, 150u * 588u + 3 * 1152);
    }
  }
}

// A track shorter than a second through an encoder library is extracted,
// not dropped without a word for want of a space estimate.
TEST(AudioWorker, ATrackUnderASecondIsExtractedByALibraryEncoder) {
  VT_REQUIRE_TOOL("sox");
  VT_REQUIRE_TOOL("mpg123");
  OptionScope options{{TOption::AeEncoderCfgComboList, aeLameMp3}, {TOption::AeFileExtensionCfgComboList, 1}};
  SetOptionText(TOption::ldOpenFileBox, (test::BuildDir() / "liblame_enc.so").string());
  TScriptedMessageService messages;
  AudioDisc disc;
  disc.tracks.Files().Record(0)->Size = 40 * 2352;  // 40 frames: about half a second
  EXPECT_EQ(disc.Extract({0}), (std::vector<std::string>{disc.Out("Track01.mp3")}));
  EXPECT_TRUE(messages.asked.empty());
  const test::DecodedAudio decoded = test::DecodeCompressed(disc.Out("Track01.mp3"));
  ASSERT_EQ(decoded.channels, 2);
  EXPECT_GE(decoded.samples.size() / 2, 40u * 588u);
}

TEST(AudioWorker, ExistingTargetsAreAskedAbout) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  TScriptedMessageService messages;
  AudioDisc disc;
  test::WriteTextFile(disc.Out("Track01.wav"), "old");
  // No: the old file stays and only the other track is written.
  messages.Then(mrNo);
  EXPECT_EQ(disc.Extract(), (std::vector<std::string>{disc.Out("Track02.wav")}));
  EXPECT_EQ(test::ReadFileBytes(disc.Out("Track01.wav")), Bytes({'o', 'l', 'd'}));
  // Every target answered No: nothing to extract, no dialog.
  disc.runner.lastCaption.clear();
  messages.Then(mrNo).Then(mrNo);
  EXPECT_TRUE(disc.Extract().empty());
  EXPECT_TRUE(disc.runner.lastCaption.empty());
  // Yes replaces it.
  messages.Then(mrYes).Then(mrNo);
  EXPECT_EQ(disc.Extract(), (std::vector<std::string>{disc.Out("Track01.wav")}));
  EXPECT_EQ(test::ReadFileBytes(disc.Out("Track01.wav")).size(), 46 + 150 * kFrame);
  EXPECT_EQ(messages.unscripted, 0);
  EXPECT_EQ(disc.Listing(), (std::vector<std::string>{"Track01.wav", "Track02.wav"}));
}

}  // namespace
}  // namespace vt
