/*
 * Checks option values given without a window against the same rules the window's boxes apply,
 * answering an empty string when a value is taken and otherwise the reason it is not. A box is
 * first tried as an encoder box, which goes straight to the shared library check; the decoder box
 * first builds a decoder to learn whether it binds. The folder boxes and the player entry have
 * their own checks, and any other box takes any path. The ACM format is parsed and matched against
 * the chooser's formats, and only then written to ConfigFile.
 */
#include "operations/kOptionCheck.h"

#include <algorithm>
#include <optional>

#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "operations/dPackDec.h"
#include "operations/dWaveACM.h"
#include "operations/dWaveMP3.h"

namespace vt {

namespace {

constexpr const char* kNone = "None";

// Only the three encoder boxes map to an encoder; any other box gives nullopt, so the callers fall
// through to their switch.
std::optional<TEncoderDialogKind> EncoderOfBox(TOption box) {
  switch (box) {
    case TOption::ldOpenFileBox: return TEncoderDialogKind::Lame;
    case TOption::bdOpenFileBox: return TEncoderDialogKind::Blade;
    case TOption::vdOpenFileBox: return TEncoderDialogKind::Vorbis;
    default: return std::nullopt;
  }
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  // Joins with commas and " or " before the last: {"a","b","c"} gives "a, b or c"; one name stands
  // alone and none gives "".
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

std::string FileBaseName(const std::string& path) {
  // Only '/' separates: a path with no slash is its own base name.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folds only A–Z, so any other byte must match exactly.
bool SameLetters(std::string a, std::string b) {
  const auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  };
  lower(a);
  lower(b);
  return a == b;
}

// A library of one of `names` that loads; the encoder and decoder boxes also
// take "None". A bare name is the library beside the program; `refused` says
// why a library was not loaded as code another user could have changed.
std::string LibraryRefusal(const std::string& named, const std::vector<std::string>& names, bool loads,
                           const std::string& refused, const char* kind) {
  // "None" is taken before the empty check, so it is never looked up on disk.
  if (named == kNone) return {};
  if (named.empty()) return "the path is empty";
  const std::string path = LibraryPath(named);
  if (!FileOrFolderExists(path)) return path + " does not exist";
  if (FolderExists(path)) return path + " is a folder";
  const std::string name = FileBaseName(path);
  // The base name must equal one of `names` ignoring case, e.g. "LIBX.SO" passes for "libx.so".
  if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameLetters(n, name); }))
    return path + " is not named " + JoinedNames(names);
  // A refusal is said before the load result, whatever `loads` is.
  if (!refused.empty()) return LibraryRefusedText(refused);
  if (!loads) return path + " does not load as " + kind;
  return {};
}

std::string FolderRefusal(const std::string& path) {
  if (path.empty()) return "the path is empty";
  // When this test fails, a path that still exists is a file, which tells the two answers below
  // apart.
  if (FolderExists(AddTrailingSlash(path))) return {};
  return path + (FileOrFolderExists(path) ? " is not a folder" : " does not exist");
}

}  // namespace

std::string FileBoxRefusal(TOption box, const std::string& path) {
  std::string refused;
  if (const auto encoder = EncoderOfBox(box)) {
    // "None" is never loaded: `loads` stays false and LibraryRefusal returns empty for it before
    // looking at `loads`.
    const bool loads = path != kNone && EncoderLibraryLoads(*encoder, path, &refused);
    return LibraryRefusal(path, EncoderLibraryNames(*encoder), loads, refused, "an encoder library");
  }
  switch (box) {
    case TOption::urPathToDecoderOpenFileBox: {
      bool loads = false;
      // Only a name IsDecoderFileName accepts is bound; any other reaches LibraryRefusal with
      // `loads` false.
      if (path != kNone && IsDecoderFileName(path)) {
        const TPacketDecoder decoder(path);
        loads = decoder.Bound;
        // `refused` gets the decoder's LoadProblem only when it refused, and LibraryRefusal then
        // says that instead of the load result.
        if (decoder.Refused) refused = decoder.LoadProblem;
      }
      return LibraryRefusal(path, {"libvorna.so"}, loads, refused, "the decoder library");
    }
    case TOption::peImagesFolderPath:
      // The default images folder is made when the first image is saved.
      if (!path.empty() && AddTrailingSlash(path) == AddTrailingSlash(DefaultImagesFolder())) return {};
      return FolderRefusal(path);
    case TOption::peTempFolderPath: return FolderRefusal(path);
    case TOption::pePlayerPath: {
      // An entry that begins with a blank plays with the desktop's player.
      if (path.size() > 1 && path[0] == ' ') return {};
      std::string program, parameters;
      // A failed split is said as no existing program; a program that is a folder is refused
      // separately below.
      if (!SplitCommandLine(path, program, parameters)) return path + " names no program that exists";
      if (FolderExists(program)) return program + " is a folder";
      return {};
    }
    default: return {};
  }
}

std::string FileBoxTakes(TOption box) {
  if (const auto encoder = EncoderOfBox(box))
    return "None or an encoder library named " + JoinedNames(EncoderLibraryNames(*encoder));
  switch (box) {
    case TOption::urPathToDecoderOpenFileBox: return "None or the decoder library libvorna.so";
    case TOption::peImagesFolderPath:
    case TOption::peTempFolderPath: return "a folder that exists";
    case TOption::pePlayerPath:
      return "a program that exists, with its arguments, or an entry that begins with a blank (the desktop's "
             "player)";
    default: return "a path";
  }
}

std::string TakeAcmFormat(const std::string& num, const std::string& inf) {
  const std::string infGiven = std::string(kAcmFormatInfKey) + "=" + inf;
  if (inf.empty()) return std::string(kAcmFormatInfKey) + ", the format's words, is needed";
  std::vector<int32_t> words;
  // Every item must parse as an integer; the first that does not refuses the whole list.
  for (const std::string& item : SetCommaText(inf)) {
    const std::optional<int32_t> word = ParseInteger(item);
    if (!word) return infGiven + ": not a list of numbers";
    words.push_back(*word);
  }
  // When given, `num` must equal the word count: num "3" with inf "1,2" is refused as holding 2
  // words, and a `num` that does not parse is refused too.
  if (!num.empty() && ParseInteger(num) != int32_t(words.size()))
    return std::string(kAcmFormatNumKey) + "=" + num + ": " + kAcmFormatInfKey + " holds " +
           std::to_string(words.size()) + " words";
  const std::vector<TAcmStoredFormat> formats = AcmChooserFormats();
  // The words must match a stored format exactly, in length and order.
  if (std::none_of(formats.begin(), formats.end(), [&](const TAcmStoredFormat& f) { return f.words == words; }))
    return infGiven + ": not a format the ACM format chooser offers";
  // Nothing has been written yet, so a refusal here leaves the settings unchanged.
  if (!ConfigFile) return "no settings to keep the format in";
  ConfigFile->WriteIntegers(kAcmFormatInfKey, words.data(), int32_t(words.size()));
  // The count written is the number of words, which `num` equals by now when it was given.
  ConfigFile->WriteInteger(kAcmFormatNumKey, int32_t(words.size()));
  return {};
}

}  // namespace vt
