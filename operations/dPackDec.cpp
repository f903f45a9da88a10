#include "operations/dPackDec.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/kAppPaths.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "platform/pOwnFiles.h"
#include "platform/pUniqueFd.h"

namespace vt {

namespace {

constexpr const char* kCaption = "Decompressing...";
constexpr const char* kFirstText = "Trying to start...~~Bytes decompressed: %%3 of %%4 (%%5 %)";
constexpr const char* kFileText = "~~Bytes decompressed: %%3 of %%4 (%%5 %)";
constexpr TMessageFlags kUnpackFlags = mf::Estimation | mf::Cancel;
constexpr int kIntegrityHelp = 1612;

constexpr uint32_t Bit(int check) { return uint32_t(1) << check; }

TUnpackPacketFiles* currentUnpacker = nullptr;

// Sets the current unpacker for one run and clears it however the run ends.
class TCurrentUnpackerScope {
 public:
  explicit TCurrentUnpackerScope(TUnpackPacketFiles* unpacker) : previous_(currentUnpacker) {
    currentUnpacker = unpacker;
  }
  ~TCurrentUnpackerScope() { currentUnpacker = previous_; }
  TCurrentUnpackerScope(const TCurrentUnpackerScope&) = delete;
  TCurrentUnpackerScope& operator=(const TCurrentUnpackerScope&) = delete;

 private:
  TUnpackPacketFiles* previous_;
};

// Handed to Entry07, which calls it after every block.
bool DecodeProgressProc(int32_t percent) {
  return currentUnpacker ? currentUnpacker->DecodeProgress(percent) : false;
}

}  // namespace

std::string DecodeResultMessage(uint8_t code) {
  switch (code) {
    case drNoError: return "No Error";
    case drOpenCompressed: return "Unable to open compressed file.";
    case drCreateOutput: return "Unable to create decompressed file.";
    case drWriteOutput: return "Unable to write in decompressed file.";
    case drInvalidFormat:
      return "Invalid file format. File seems to be incorrectly packed or^^extremely damaged. Decoding is not "
             "available.";
    case drIntegrity: return "Integrity check error. File seems to be corrupted.";
    default: return {};
  }
}

std::string NotDecodedText(const std::string& path, uint8_t code) { return path + "^^" + DecodeResultMessage(code); }

int DecodeResultHelp(uint8_t code) {
  if (code == drNoError) return 0;
  return code == drIntegrity ? kIntegrityHelp : kDecodingFailedHelp;
}

uint8_t DecodeResultOf(uint32_t failed, bool checkIntegrity) {
  if (failed & Bit(vcProgressStop)) return drNoError;
  if (failed & Bit(vcOpenCompressed)) return drOpenCompressed;
  if (failed & Bit(vcCreateOutput)) return drCreateOutput;
  if (failed & (Bit(vcOtherError) | Bit(vcHeaderRead) | Bit(vcSignature) | Bit(vcTableRead))) return drInvalidFormat;
  if (failed & Bit(vcWriteCount)) return drWriteOutput;
  if (checkIntegrity && (failed & kTolerableChecks)) return drIntegrity;
  return drInvalidFormat;
}

// --- TPacketDecoder ----------------------------------------------------------------------

TPacketDecoder::TPacketDecoder(const std::string& libraryPath) {
  if (libraryPath.empty()) return;
  platform::TLibraryLoad result = platform::TLibraryLoad::Failed;
  LibraryHandle = platform::LoadOwnLibrary(LibraryPath(libraryPath), result, LoadProblem);
  Refused = result == platform::TLibraryLoad::Refused;
  if (!LibraryHandle) return;
  DecodeProc = reinterpret_cast<TVornaDecodeProc>(dlsym(LibraryHandle, "Entry07"));
  Bound = DecodeProc != nullptr;
}

TPacketDecoder::~TPacketDecoder() {
  if (LibraryHandle) dlclose(LibraryHandle);
}

void TPacketDecoder::Decode(const std::string& compressedPath, const std::string& outputPath) {
  ResultCode = drNoError;
  const bool checkIntegrity = OptionChecked(TOption::urCheckFileHeaderCheckBox);
  Checks = checkIntegrity ? 0 : kTolerableChecks;
  // The library's entry catches at its C boundary: its failures come back as checks.
  if (DecodeProc && DecodeProc(DecodeProgressProc, compressedPath.c_str(), outputPath.c_str(), &Checks)) return;
  ResultCode = DecodeResultOf(Checks, checkIntegrity);
}

// --- TUnpackPacketFiles ------------------------------------------------------------------

TUnpackPacketFiles* CurrentUnpacker() { return currentUnpacker; }

void TUnpackPacketFiles::Unpack(TWindowRef owner, const std::vector<TWrittenFile>& files, TPacketDecoder* decoder) {
  if (files.empty() || !decoder) return;
  FileList = files;
  Decoder = decoder;
  TProgressRequest p;
  p.owner = owner;
  p.caption = kCaption;
  p.text1 = kFirstText;
  p.flags = kUnpackFlags;
  p.helpContext = 0;
  p.onStart = [](IProgressForm&) { return 0; };
  p.onExecute = [this](IProgressForm& form) { return Execute(form); };
  ExecuteProgress(p);
  ProgressForm = nullptr;
}

void TUnpackPacketFiles::PollCancel() {
  if (ProgressForm && ProgressForm->ResultCode() == mrCancel) Cancelled = true;
}

int TUnpackPacketFiles::Execute(IProgressForm& form) {
  ProgressForm = &form;
  Cancelled = false;
  Success = true;
  form.ProcessMessages();
  PollCancel();
  for (const TWrittenFile& file : FileList) {
    if (Cancelled) break;
    renameFailed_ = false;
    UnpackFile(file);
  }
  folder_ = TFolder();
  Success = !Cancelled && Decoder->ResultCode == drNoError && !renameFailed_;
  return Cancelled ? mrCancel : mrOk;
}

void TUnpackPacketFiles::UnpackFile(const TWrittenFile& file) {
  Progress = 0;
  if (file.name.empty()) return;
  // The folder the run wrote into, opened again (only as that very folder)
  // when the file before lay in another.
  if (!file.In(folder_)) folder_ = file.OpenFolder();
  if (!folder_.Valid()) return;
  const TFolder& folder = folder_;
  const std::string path = file.Path();
  // The copy the run wrote, opened in its folder: a link put in its place
  // is not followed, nor anything but a regular file read.
  const platform::UniqueFd fd(
      ::openat(folder.Fd(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  CurrentSize = st.st_size;
  // The decoder's output: a new, empty file of the program's own temporary
  // name in the folder, created exclusively here so that the library writes
  // into a file nobody else made (it opens what it is given by its path,
  // without creating anything and never through a link).
  TNewOutput output;
  if (!output.OpenNamed(folder)) {
    Decoder->ResultCode = drCreateOutput;
    SayNotDecoded(path, drCreateOutput);
    return;
  }
  const std::string temporary = output.TemporaryPath();

  IProgressPanel* panel = ProgressForm->GetPanel(0);
  if (panel) {
    panel->SetNameText(file.name + kFileText);
    panel->SetValue(0);
    panel->SetValueMax(CurrentSize);
  }
  ProgressForm->ProcessMessages();
  PollCancel();

  // The library is handed paths: the copy's by its open descriptor, the
  // output's through the folder held.
  const std::string input =
      ::access("/proc/self/fd", X_OK) == 0 ? "/proc/self/fd/" + std::to_string(fd.Get()) : path;
  Decoder->Decode(input, HeldPath(folder, output.TemporaryName()));
  // A decode that finished before the Cancel reached it leaves its output;
  // the run ends with the compressed file in place and no stray file.
  if (Cancelled) return;
  uint8_t code = Decoder->ResultCode;
  // The decoded file is on the medium before it takes the copy's place: a
  // crash between the two leaves one whole file under the name.
  if (code == drNoError && ::fdatasync(output.Fd()) != 0) code = Decoder->ResultCode = drWriteOutput;
  if (code != drNoError) {
    // The library deletes what it wrote; the file claimed for it goes too.
    output.Discard();
    SayNotDecoded(path, code);
    return;
  }
  // The decoded file takes the compressed file's place in one step, and
  // only that file's; when it cannot, both files stay, the file counts as
  // not decoded, and the user is told (Cancel ends the run as after a
  // failed decode).
  const auto decoded = [&st](const struct stat& there) {
    return there.st_dev == st.st_dev && there.st_ino == st.st_ino;
  };
  if (output.Place(file.name, decoded) == TNewOutput::placed) return;
  output.Keep();
  renameFailed_ = true;
  if (ShowMessageBox(ProgressForm->Window(),
                     "Unable to rename decompressed file: " + temporary + ".^^" + path + " is left compressed.",
                     mkError, mf::Ok | mf::Cancel | mf::Help, kDecodingFailedHelp) == mrCancel)
    Cancelled = true;
}

// The file that stays as copied is named before the decoder's words: the
// box is read after the dialog has moved on, and without a window its name
// is nowhere else. Cancel ends the run.
void TUnpackPacketFiles::SayNotDecoded(const std::string& path, uint8_t code) {
  if (ShowMessageBox(ProgressForm->Window(), NotDecodedText(path, code), mkError, mf::Ok | mf::Cancel | mf::Help,
                     DecodeResultHelp(code)) == mrCancel)
    Cancelled = true;
}

bool TUnpackPacketFiles::DecodeProgress(int32_t percent) {
  Progress = percent < 100 ? int64_t(percent) * (CurrentSize / 100) : CurrentSize;
  if (ProgressForm) {
    if (IProgressPanel* panel = ProgressForm->GetPanel(0)) {
      panel->SetValue(Progress);
      panel->SetValueMax(CurrentSize);
      if (Progress == CurrentSize) ProgressForm->RefreshPanels();
    }
    ProgressForm->ProcessMessages();
    PollCancel();
  }
  return !Cancelled;
}

bool UnpackPacketFiles(TWindowRef owner, const std::vector<TWrittenFile>& files, TPacketDecoder* decoder) {
  TUnpackPacketFiles unpacker;
  TCurrentUnpackerScope scope(&unpacker);
  unpacker.Unpack(owner, files, decoder);
  return unpacker.Success;
}

bool UnpackWrittenFiles(TWindowRef owner, bool volumeCompressed, const std::vector<TWrittenFile>& files,
                        TPacketDecoder* decoder) {
  if (files.empty()) return true;
  if (!volumeCompressed && !IsUnpackRequested()) return true;
  if (!decoder || !decoder->Bound) return true;
  return UnpackPacketFiles(owner, files, decoder);
}

TAfterWrites UnpackAfterWrites(bool volumeCompressed, TPacketDecoder* decoder, bool& unpacked) {
  unpacked = true;
  if ((!volumeCompressed && !IsUnpackRequested()) || !decoder || !decoder->Bound) return {};
  return [volumeCompressed, decoder, &unpacked](TWindowRef owner, const std::vector<TWrittenFile>& files) {
    unpacked = UnpackWrittenFiles(owner, volumeCompressed, files, decoder);
  };
}

}  // namespace vt
