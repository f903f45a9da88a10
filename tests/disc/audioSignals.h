#pragma once
// CD audio made by sox at test time (stereo, 16 bits, 44100 Hz), among it
// music that defeats naive matching: sounds that repeat exactly within the
// overlap of two reads. Nothing is dithered, so a tone repeats to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

using AudioBytes = std::vector<uint8_t>;
constexpr size_t kCdFrameBytes = 2352;
constexpr size_t kCdFrameSamples = 588;

// `samples` stereo samples of a sox synth ("sine 441", "whitenoise", ...).
inline AudioBytes SoxSynth(const TempDir& dir, size_t samples, const std::vector<std::string>& synth,
                           const std::string& name) {
  const std::string file = (dir / (name + ".raw")).string();
  std::vector<std::string> argv = {"sox", "-D", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer",
                                   "-L", "-t", "raw", file, "synth", std::to_string(samples) + "s"};
  argv.insert(argv.end(), synth.begin(), synth.end());
  const auto r = Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  AudioBytes bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes.size(), samples * 4);
  return bytes;
}

// White noise of `frames` CD frames.
inline AudioBytes SoxNoise(const TempDir& dir, int frames, const std::string& name = "noise") {
  return SoxSynth(dir, size_t(frames) * kCdFrameSamples, {"whitenoise"}, name);
}

struct AudioSignal {
  std::string name;
  AudioBytes bytes;  // whole frames
};

// Four signals of `frames` frames that repeat within a read: a held 441 Hz
// tone (one period is 400 bytes, so it matches itself every 1200 bytes of
// the 24-byte search grid), the tone turning into noise in the middle of a
// frame, silence giving way to the tone, and a square wave of 1102.5 Hz.
inline std::vector<AudioSignal> RepeatingSignals(const TempDir& dir, int frames) {
  const size_t samples = size_t(frames) * kCdFrameSamples;
  std::vector<AudioSignal> made;
  made.push_back({"HeldTone", SoxSynth(dir, samples, {"sine", "441"}, "tone")});
  AudioBytes toneThenNoise = made[0].bytes;
  const size_t turn = (samples / 2 + 217) * 4;
  const AudioBytes noise = SoxNoise(dir, frames);
  std::copy(noise.begin() + long(turn), noise.end(), toneThenNoise.begin() + long(turn));
  made.push_back({"ToneThenNoise", toneThenNoise});
  AudioBytes silenceThenTone(samples * 4, 0);
  const size_t start = (12 * kCdFrameSamples + 100) * 4;
  std::copy(made[0].bytes.begin(), made[0].bytes.end() - long(start), silenceThenTone.begin() + long(start));
  made.push_back({"SilenceThenTone", silenceThenTone});
  made.push_back({"SquareWave", SoxSynth(dir, samples, {"square", "1102.5", "gain", "-3"}, "square")});
  return made;
}

// Music (a 300 Hz tone on the left, pink noise on the right) of `frames`
// frames with a passage of `passageFrames` frames from frame `at` that no
// read can anchor: every byte `fill` (0xFF: constant -1 samples, a quiet
// digital silence that is not zero; 0: silence), or, with `period`, bytes
// that repeat every `period` bytes.
inline AudioBytes MusicWithPassage(const TempDir& dir, int frames, int at, int passageFrames, uint8_t fill,
                                   size_t period = 0) {
  AudioBytes audio = SoxSynth(dir, size_t(frames) * kCdFrameSamples, {"sine", "300", "pinknoise"}, "music");
  const size_t from = size_t(at) * kCdFrameBytes, to = size_t(at + passageFrames) * kCdFrameBytes;
  for (size_t i = from; i < to && i < audio.size(); ++i) audio[i] = period ? uint8_t(i % period * 37 + 1) : fill;
  return audio;
}

// `count` songs of `frames` frames each, one after the other: music (a tone
// on the left, pink noise on the right) ending in `silence` frames of digital
// silence, as most CD tracks end (0: the songs run into each other).
inline AudioBytes Songs(const TempDir& dir, int count, int frames, int silence) {
  AudioBytes songs;
  for (int i = 0; i < count; ++i) {
    AudioBytes song = SoxSynth(dir, size_t(frames) * kCdFrameSamples,
                               {"sine", std::to_string(300 + 50 * i), "pinknoise"}, "song" + std::to_string(i));
    std::fill(song.end() - std::ptrdiff_t(size_t(silence) * kCdFrameBytes), song.end(), uint8_t(0));
    songs.insert(songs.end(), song.begin(), song.end());
  }
  return songs;
}

// A cue sheet over one file of audio tracks starting at the given frames.
inline std::string AudioCueSheet(const TempDir& dir, const AudioBytes& audio, const std::vector<int>& starts,
                                 const std::string& name = "audio") {
  WriteFileBytes(dir / (name + ".bin"), audio);
  std::string text = "FILE \"" + name + ".bin\" BINARY\n";
  for (size_t i = 0; i < starts.size(); ++i) {
    char track[96];
    const int at = starts[i];
    std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n    INDEX 01 %02d:%02d:%02d\n", i + 1, at / 4500,
                  at / 75 % 60, at % 75);
    text += track;
  }
  WriteTextFile(dir / (name + ".cue"), text);
  return (dir / (name + ".cue")).string();
}

}  // namespace vt::test
