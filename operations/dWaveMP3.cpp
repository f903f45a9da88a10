/*
 * Loads an encoder shared library at run time, binds its five be* entry points, and drives it
 * through TConversionMP3. BeginStream opens a stream and sizes the buffers from the encoder's
 * answer, WriteChunk gathers PCM and encodes whole chunks, and EndStream encodes the remainder,
 * flushes and closes. TWaveMP3 owns a dialog and a binding: the dialog comes from an installed
 * factory or is a TStoredEncoderDialog, which copies its option page and writes it back when
 * destroyed. Every file-name change in the dialog runs through ValidateDll, so setting a name also
 * loads the library.
 */
#include "operations/dWaveMP3.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "foundation/kAppPaths.h"
#include "foundation/kSysUtil.h"
#include "operations/kCopFil.h"
#include "platform/pOwnFiles.h"

namespace vt {

namespace {

// Null when the symbol is absent; the constructor checks all five before it marks the binding
// bound.
template <class TProc>
TProc Bind(void* library, const char* name) {
  return reinterpret_cast<TProc>(dlsym(library, name));
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only ASCII letters are folded, so the name comparison ignores case for them alone.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Only regular files count; a directory or a missing path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEncoderDialogFactory& DialogFactory() {
  // One factory for the process, empty until SetEncoderDialogFactory installs one.
  static TEncoderDialogFactory factory;
  return factory;
}

}  // namespace

// --- TConversionMP3 ------------------------------------------------------------------------

TConversionMP3::TConversionMP3(const std::string& dllPath) {
  // With no path nothing is loaded, and every stream call fails.
  if (dllPath.empty()) return;
  platform::TLibraryLoad result = platform::TLibraryLoad::Failed;
  library_ = platform::LoadOwnLibrary(LibraryPath(dllPath), result, loadProblem_);
  // A refusal is kept apart from other failures, so callers can report LoadProblem.
  refused_ = result == platform::TLibraryLoad::Refused;
  if (!library_) return;
  initStream_ = Bind<TBeInitStreamProc>(library_, "beInitStream");
  encodeChunk_ = Bind<TBeEncodeChunkProc>(library_, "beEncodeChunk");
  deinitStream_ = Bind<TBeDeinitStreamProc>(library_, "beDeinitStream");
  closeStream_ = Bind<TBeCloseStreamProc>(library_, "beCloseStream");
  versionProc_ = Bind<TBeVersionProc>(library_, "beVersion");
  if (initStream_ && encodeChunk_ && deinitStream_ && closeStream_ && versionProc_) {
    bound_ = true;
    versionProc_(&version_);
  }
}

TConversionMP3::~TConversionMP3() {
  // A stream left open would keep the library's state: close it first.
  if (stream_ && closeStream_) closeStream_(stream_);
  initStream_ = nullptr;
  encodeChunk_ = nullptr;
  deinitStream_ = nullptr;
  closeStream_ = nullptr;
  versionProc_ = nullptr;
  if (library_) dlclose(library_);
}

bool TConversionMP3::BeginStream(const TBeConfigBlock& config, uint32_t maxChunkBytes) {
  std::memset(&config_, 0, sizeof config_);
  std::memcpy(&config_, &config, sizeof config_);
  writeFailed_ = false;
  if (!library_ || !initStream_) return false;
  // A stream still open from a track that never ended is closed first.
  if (stream_) {
    if (closeStream_) closeStream_(stream_);
    ReleaseStream();
  }
  uint32_t samples = 0, outputBytes = 0, stream = 0;
  // The encoder answers with the samples it takes per call, the largest output a call can produce,
  // and a stream handle.
  if (initStream_(&config_, &samples, &outputBytes, &stream) != beOk) return false;
  // A stream opened with a zero answer is closed before failing, so the library keeps none of it.
  if (stream != 0 && (samples == 0 || outputBytes == 0)) closeStream_(stream);
  if (samples == 0 || outputBytes == 0 || stream == 0) return false;
  // Sample counts beyond 2 GB of buffer are no answer an encoder gives.
  if (samples > (1u << 30) / 2 || uint64_t(maxChunkBytes) + 2ull * samples > (1u << 30)) {
    closeStream_(stream);
    return false;
  }
  stream_ = stream;
  // Example: 1152 samples give chunkBytes_ 2304; with maxChunkBytes 58800 the capacity is 61104
  // bytes, or 30552 int16 values.
  chunkBytes_ = 2 * samples;
  pcmCapacity_ = maxChunkBytes + chunkBytes_;
  // Rounded up to whole 16-bit values.
  pcm_.assign((size_t(pcmCapacity_) + 1) / 2, 0);
  pending_ = 0;
  mp3_.assign(outputBytes, 0);
  return true;
}

bool TConversionMP3::EncodeAndWrite(const int16_t* samples, uint32_t count, int fd) {
  uint32_t written = 0;
  if (encodeChunk_(stream_, count, samples, mp3_.data(), &written) != beOk) return false;
  // An answer larger than the buffer would have overrun it; trust none of it.
  if (written > mp3_.size()) return false;
  return Write(fd, written);
}

bool TConversionMP3::Write(int fd, uint32_t bytes) {
  if (bytes == 0 || WriteBufferToFile(fd, mp3_.data(), bytes)) return true;
  writeFailed_ = true;
  return false;
}

bool TConversionMP3::WriteChunk(const uint8_t* samples, uint32_t bytes, int fd) {
  // After each call at most chunkBytes_ - 1 bytes stay pending, so any chunk up to maxChunkBytes
  // passes the strict capacity check.
  if (!library_ || !encodeChunk_ || pcm_.empty() || mp3_.empty() || !stream_ || !samples || bytes == 0 ||
      uint64_t(pending_) + bytes >= pcmCapacity_ || fd == -1)
    return false;
  uint8_t* pcm = reinterpret_cast<uint8_t*>(pcm_.data());
  std::memcpy(pcm + pending_, samples, bytes);
  uint32_t available = pending_ + bytes;
  uint32_t offset = 0;
  // Example: 1000 pending bytes and 2000 new ones with chunkBytes_ 2304 give one encoded chunk and
  // 696 bytes left.
  while (available >= chunkBytes_) {
    // chunkBytes_ is even, so offset / 2 indexes whole int16 values.
    if (!EncodeAndWrite(pcm_.data() + offset / 2, chunkBytes_ / 2, fd)) return false;
    available -= chunkBytes_;
    offset += chunkBytes_;
  }
  pending_ = available;
  // The remainder moves to the front, where the next call appends behind it; the ranges may
  // overlap, hence memmove.
  if (available > 0 && offset > 0) std::memmove(pcm, pcm + offset, available);
  return true;
}

bool TConversionMP3::EndStream(int fd) {
  bool ok = false;
  if (library_ && encodeChunk_ && deinitStream_ && closeStream_ && !pcm_.empty() && !mp3_.empty() && stream_ &&
      fd != -1) {
    ok = true;
    // Counted in whole 16-bit values.
    if (pending_ > 0) ok = EncodeAndWrite(pcm_.data(), pending_ / 2, fd);
    // The flush: the encoder's last frames. A flush that fails leaves the
    // file without its end.
    uint32_t written = 0;
    if (deinitStream_(stream_, mp3_.data(), &written) != beOk || written > mp3_.size() || !Write(fd, written))
      ok = false;
    closeStream_(stream_);
    // Zeroed here, so the close below does not run a second time.
    stream_ = 0;
  }
  // A stream that could not be finished is still closed, so the library keeps no state of it.
  if (stream_ && closeStream_) closeStream_(stream_);
  // Swapping with empty vectors frees the memory between tracks. Afterwards WriteChunk and
  // EndStream fail until the next BeginStream.
  ReleaseStream();
  return ok;
}

void TConversionMP3::ReleaseStream() {
  std::vector<int16_t>().swap(pcm_);
  std::vector<uint8_t>().swap(mp3_);
  pending_ = 0;
  chunkBytes_ = 0;
  stream_ = 0;
}

// --- Support routines ----------------------------------------------------------------------

bool IsEncoderDllName(const std::string& named, const std::string& expectedName) {
  const std::string path = LibraryPath(named);
  if (path.empty() || !FileExists(path)) return false;
  // The path must resolve to an existing regular file whose name part matches, ignoring case; the
  // folder is not compared.
  return Upper(FileNamePart(path)) == Upper(expectedName);
}

void MixToMono(uint8_t* samples, uint32_t& bytes) {
  const uint32_t pairs = bytes / 4;
  for (uint32_t i = 0; i < pairs; ++i) {
    // Little-endian samples are read byte by byte, so their alignment does not matter.
    const int32_t left = int16_t(uint16_t(samples[4 * i] | samples[4 * i + 1] << 8));
    const int32_t right = int16_t(uint16_t(samples[4 * i + 2] | samples[4 * i + 3] << 8));
    // The sum is 32-bit, so full-scale pairs cannot overflow, and the division truncates toward
    // zero. Example: 1000 and -3000 give -1000.
    const uint16_t mono = uint16_t(int16_t((left + right) / 2));
    // Works in place: each output at 2i lies at or before the input at 4i, which has already been
    // read.
    samples[2 * i] = uint8_t(mono);
    samples[2 * i + 1] = uint8_t(mono >> 8);
  }
  bytes /= 2;
}

// --- The stored dialog ---------------------------------------------------------------------

TOption TStoredEncoderDialog::FileBoxOf(TEncoderDialogKind kind) {
  switch (kind) {
    case TEncoderDialogKind::Lame: return TOption::ldOpenFileBox;
    case TEncoderDialogKind::Blade: return TOption::bdOpenFileBox;
    default: return TOption::vdOpenFileBox;
  }
}

TStoredEncoderDialog::TStoredEncoderDialog(TEncoderDialogKind kind) : kind_(kind) {
  const TOption box = FileBoxOf(kind);
  const std::string& page = OptionEntry(box).page;
  for (const TOptionEntry& e : OptionCatalogue()) {
    // Copies every setting of the encoder's option page except the file box, which is stored only
    // once a name is accepted.
    if (e.page != page || e.id == box) continue;
    if (e.kind == TOptionKind::Edit || e.kind == TOptionKind::SessionEdit)
      texts_.emplace_back(e.id, OptionText(e.id));
    else
      values_.emplace_back(e.id, OptionValue(e.id));
  }
  fileName_ = OptionText(box);
}

TStoredEncoderDialog::~TStoredEncoderDialog() {
  // Every copied value is written back, changed or not.
  for (const auto& [id, v] : values_) SetOptionValue(id, v);
  for (const auto& [id, t] : texts_) SetOptionText(id, t);
  if (!accepted_.empty()) SetOptionText(FileBoxOf(kind_), accepted_);
}

int32_t TStoredEncoderDialog::Value(TOption control) {
  for (const auto& [id, v] : values_)
    if (id == control) return v;
  // Controls absent from the page read as 0.
  return 0;
}

void TStoredEncoderDialog::SetValue(TOption control, int32_t value) {
  const TOptionEntry& e = OptionEntry(control);
  for (auto& [id, v] : values_)
    if (id == control) v = std::clamp(value, e.minValue, std::max(e.minValue, e.maxValue));
}

std::string TStoredEncoderDialog::Text(TOption control) {
  for (const auto& [id, t] : texts_)
    if (id == control) return t;
  return {};
}

void TStoredEncoderDialog::SetText(TOption control, const std::string& text) {
  for (auto& [id, t] : texts_)
    if (id == control) t = text;
}

void TStoredEncoderDialog::SetFileName(const std::string& path) {
  fileName_ = path;
  // fileName_ changes whichever way this goes; only accepted_ reaches the settings. The handler
  // can refuse an existing file, or allow what the check refused.
  bool allow = !path.empty() && FileExists(path);
  if (OnChanging) OnChanging(path, allow);
  if (allow) accepted_ = path;
}

std::vector<std::string> EncoderLibraryNames(TEncoderDialogKind kind) {
  switch (kind) {
    case TEncoderDialogKind::Lame: return {"liblame_enc.so", "liblameenc.so"};
    case TEncoderDialogKind::Blade: return {"libbladeenc.so"};
    default: return {"libvorb_enc.so"};
  }
}

bool EncoderLibraryLoads(TEncoderDialogKind kind, const std::string& path, std::string* refusal) {
  const std::vector<std::string> names = EncoderLibraryNames(kind);
  // A library is loaded only when its name matches one the kind accepts.
  if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return IsEncoderDllName(path, n); }))
    return false;
  // The binding is loaded and unloaded within this call, only as a test.
  const TConversionMP3 binding(path);
  if (refusal && binding.Refused()) *refusal = binding.LoadProblem();
  return binding.Bound();
}

void SetEncoderDialogFactory(TEncoderDialogFactory factory) { DialogFactory() = std::move(factory); }

std::unique_ptr<IEncoderDialog> CreateEncoderDialog(TEncoderDialogKind kind, void* owner) {
  // A factory may decline with null, and the stored dialog is used instead.
  if (DialogFactory())
    if (auto dialog = DialogFactory()(kind, owner)) return dialog;
  return std::make_unique<TStoredEncoderDialog>(kind);
}

// --- TWaveMP3 ------------------------------------------------------------------------------

TWaveMP3::~TWaveMP3() {
  // The dialog stores its controls; its handlers must not reach a half-destroyed encoder.
  if (dialog_) {
    // The handlers capture this, so they are cleared before the dialog goes.
    dialog_->OnChanging = nullptr;
    dialog_->OnLoadFails = nullptr;
    dialog_->OnOk = nullptr;
  }
  dialog_.reset();
  binding_.reset();
}

void TWaveMP3::Construct(TEncoderDialogKind kind, void* owner, TOption firstShowControl) {
  dialog_ = CreateEncoderDialog(kind, owner);
  fileBox_ = TStoredEncoderDialog::FileBoxOf(kind);
  // A value of 0 or below on that control marks a first show: the control is set to 1 and the
  // bitrate index to 8.
  if (firstShowControl != TOption::Count && dialog_->Value(firstShowControl) <= 0) {
    dialog_->SetValue(firstShowControl, 1);
    dialog_->SetValue(BitrateControl(), 8);
  }
  ReadDialog();
  // Nothing stored: the library beside the program, else "None".
  dialog_->OnLoadFails = [this] { dialog_->SetFileName(OptionDefaultText(fileBox_)); };
  dialog_->OnChanging = [this](const std::string& path, bool& allow) { ValidateDll(path, allow); };
  dialog_->OnOk = [this] { return OkClick(); };
  // The handlers are set before any SetFileName below, so every name set here is validated and
  // loaded through ValidateDll.
  const std::string path = dialog_->GetFileName();
  if (path.empty())
    dialog_->SetFileName(OptionDefaultText(fileBox_));
  else if (path != kNoDllPath && !FileOrFolderExists(LibraryPath(path)))
    TakeLibraryBeside(path);
  else if (path != kNoDllPath && !LoadDll(path) && !refusal_.empty())
    UseLibraryBesideForRun();
}

// The stored library was refused (another user could have changed it): the
// one beside the program serves this run, unless it is that very file; the
// setting stays as the user chose it.
void TWaveMP3::UseLibraryBesideForRun() {
  const std::string why = refusal_;
  const std::string beside = OptionDefaultText(fileBox_);
  // The library beside the program is tried only when it is not the refused file itself; an empty
  // string tells SayLibraryRefused nothing replaced it.
  const bool replaced = beside != kNoDllPath && beside != LibraryPath(dllPathTried_) && LoadDll(beside);
  SayLibraryRefused("library of the " + OptionEntry(fileBox_).page, why, replaced ? beside : std::string());
}

// The stored library is gone (it was in a prefix that was uninstalled): the
// one beside the program, when there is one, takes its place in the dialog,
// and so in the settings, and the user is told once.
void TWaveMP3::TakeLibraryBeside(const std::string& gone) {
  const std::string beside = OptionDefaultText(fileBox_);
  if (beside == kNoDllPath || beside == gone) return;
  dialog_->SetFileName(beside);
  // The user is told only when the library beside the program actually loaded through the
  // SetFileName above.
  if (binding_ && dllPath_ == beside) SayLibraryReplaced("library of the " + OptionEntry(fileBox_).page, gone, beside);
}

std::string TWaveMP3::UnboundMessage() {
  const std::string encoder = fileBox_ == TOption::Count ? std::string("encoder") : OptionEntry(fileBox_).page;
  const std::vector<std::string> names = AcceptedNames();
  const std::string name = names.empty() ? std::string() : names.front();
  const std::string path = dialog_ ? dialog_->GetFileName() : std::string();
  // The message suggests that full path when the file exists there, else only the name.
  const std::string beside = ExecutableFolder() + name;
  std::string text = path.empty() || path == kNoDllPath
                         ? "No library is chosen for the " + encoder + "."
                         : "The library of the " + encoder + " does not load:^^" + path;
  return text + "^^Choose " + (FileExists(beside) ? beside : name) +
         " as its library with the Options button of the Audio Extraction page in the Preferences.";
}

int32_t TWaveMP3::GetBitrate() {
  // Defaults to 128 when there is no dialog or no bitrate control.
  if (!dialog_ || BitrateControl() == TOption::Count) return 128;
  const int32_t index = dialog_->Value(BitrateControl());
  return BitrateControl() == TOption::vdBitRateCfgComboList ? VorbisBitrateKbps(index) : Mp3BitrateKbps(index);
}

bool TWaveMP3::LoadDll(const std::string& path) {
  // Cleared first, so a refusal reported later belongs to this attempt.
  refusal_.clear();
  dllPathTried_ = path;
  const std::vector<std::string> names = AcceptedNames();
  if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return IsEncoderDllName(path, n); }))
    return false;
  auto binding = std::make_unique<TConversionMP3>(path);
  if (!binding->Bound()) {
    if (binding->Refused()) refusal_ = binding->LoadProblem();
    return false;
  }
  // A failed load keeps the previous binding; it is replaced only on success.
  binding_ = std::move(binding);
  dllPath_ = path;
  return true;
}

void TWaveMP3::ValidateDll(const std::string& path, bool& allowChange) {
  if (path != kNoDllPath) {
    allowChange = LoadDll(path);
    if (dialog_) dialog_->Refusal = refusal_;
  } else {
    allowChange = true;
    // Choosing kNoDllPath unloads the library.
    binding_.reset();
    dllPath_.clear();
  }
  dllAccepted_ = allowChange;
}

bool TWaveMP3::OkClick() {
  if (!dialog_) return false;
  // Setting the current name again validates it once more, and that result is the answer.
  dialog_->SetFileName(dialog_->GetFileName());
  return dllAccepted_;
}

void TWaveMP3::ShowOptions(void* owner) {
  if (!dialog_) return;
  dllAccepted_ = false;
  const std::string remembered = dialog_->GetFileName();
  // A result of 2 puts back the name from before the dialog, which is validated again, and runs
  // WriteDialog; any other result runs ReadDialog.
  if (dialog_->ShowModal(owner) == 2) {
    dialog_->SetFileName(remembered);
    WriteDialog();
  } else {
    ReadDialog();
  }
}

bool TWaveMP3::BeginStream(int, uint32_t maxChunkBytes) {
  if (!binding_ || !VersionAccepted(*binding_)) return false;
  TBeConfigBlock config;
  // Zeroed first, so fields BuildConfig leaves unset stay zero.
  std::memset(&config, 0, sizeof config);
  BuildConfig(config);
  return binding_->BeginStream(config, maxChunkBytes);
}

bool TWaveMP3::WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) {
  if (!binding_ || !buffer) return false;
  if (!MixesToMono()) return binding_->WriteChunk(buffer, bytes, fd);
  // Mixed in a copy: the reader's buffer stays as it delivered it.
  mono_.assign(buffer, buffer + bytes);
  // bytes is halved here, so the binding gets the mono length.
  MixToMono(mono_.data(), bytes);
  return binding_->WriteChunk(mono_.data(), bytes, fd);
}

bool TWaveMP3::EndStream(int fd) { return binding_ && binding_->EndStream(fd); }

}  // namespace vt
