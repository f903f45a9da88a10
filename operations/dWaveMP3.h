#pragma once
// The binding of an encoder library (LAME, Blade or Ogg Vorbis) and the base
// of the three encoders that drive one. The library is loaded by path with
// dlopen (never found through the library search path) and its five entry
// points bound by name; a stream is opened with the configuration record the
// encoder kind builds, the CD audio is buffered so the library always gets
// whole chunks of the size it asked for, and the output goes to the file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kOptions.h"
#include "operations/dAudio.h"
#include "platform/encoders/beEncoder.h"

namespace vt {

class TConversionMP3 {
 public:
  // Loads the library and binds the entry points; Bound() tells whether all
  // five were found. A bare name is the library beside the program; only a
  // file of root or of the user that no one else may change is loaded.
  explicit TConversionMP3(const std::string& dllPath);
  ~TConversionMP3();
  TConversionMP3(const TConversionMP3&) = delete;
  TConversionMP3& operator=(const TConversionMP3&) = delete;

  bool Bound() const { return bound_; }
  // Not loaded because another user could have changed it; why, with the path.
  bool Refused() const { return refused_; }
  const std::string& LoadProblem() const { return loadProblem_; }
  // Byte 0 x 256 + byte 1 of the version record; the engine's from bytes 2 and 3.
  uint16_t DllVersion() const { return uint16_t(version_.dllMajor * 256 + version_.dllMinor); }
  uint16_t EngineVersion() const { return uint16_t(version_.engineMajor * 256 + version_.engineMinor); }

  bool BeginStream(const TBeConfigBlock& config, uint32_t maxChunkBytes);
  bool WriteChunk(const uint8_t* samples, uint32_t bytes, int fd);
  // Encodes what is pending, flushes the encoder and closes the stream; the
  // buffers are freed whatever happened.
  bool EndStream(int fd);

  const TBeConfigBlock& Config() const { return config_; }
  uint32_t Pending() const { return pending_; }
  uint32_t ChunkBytes() const { return chunkBytes_; }
  bool HoldsBuffers() const { return !pcm_.empty() || !mp3_.empty(); }
  // A write of encoded output failed since the stream began.
  bool WriteFailed() const { return writeFailed_; }

 private:
  bool EncodeAndWrite(const int16_t* samples, uint32_t count, int fd);
  bool Write(int fd, uint32_t bytes);
  void ReleaseStream();

  bool writeFailed_ = false;

  bool bound_ = false;
  bool refused_ = false;
  std::string loadProblem_;
  void* library_ = nullptr;
  TBeVersion version_{};
  TBeConfigBlock config_{};
  uint32_t stream_ = 0;
  std::vector<int16_t> pcm_;  // PcmCapacity bytes, kept as samples for the library
  uint32_t pcmCapacity_ = 0;
  uint32_t pending_ = 0;
  uint32_t chunkBytes_ = 0;
  std::vector<uint8_t> mp3_;
  TBeInitStreamProc initStream_ = nullptr;
  TBeEncodeChunkProc encodeChunk_ = nullptr;
  TBeDeinitStreamProc deinitStream_ = nullptr;
  TBeCloseStreamProc closeStream_ = nullptr;
  TBeVersionProc versionProc_ = nullptr;
};

// True when path is not empty, names an existing file, and its file name,
// without regard to case, is expectedName.
bool IsEncoderDllName(const std::string& path, const std::string& expectedName);
// Interleaved stereo to mono in place: each pair becomes (left + right) / 2,
// truncated toward zero; bytes halves.
void MixToMono(uint8_t* samples, uint32_t& bytes);

// --- The options dialogs, as the encoders see them -----------------------------------------

enum class TEncoderDialogKind { Lame, Blade, Vorbis };

// The options dialog of an encoder kind: its option controls (named by the
// option catalogue), its library file box and its modal run. The shell makes
// the real dialogs (SetEncoderDialogFactory); without one an encoder uses the
// stored options as they are, so extraction runs headless.
class IEncoderDialog {
 public:
  virtual ~IEncoderDialog() = default;
  virtual int32_t Value(TOption control) = 0;
  virtual void SetValue(TOption control, int32_t value) = 0;
  virtual std::string Text(TOption control) = 0;
  virtual void SetText(TOption control, const std::string& text) = 0;
  // The file box's text; setting it checks it (the file must exist, then
  // OnChanging has the last word) and an accepted path enters the history.
  virtual std::string GetFileName() = 0;
  virtual void SetFileName(const std::string& path) = 0;
  // 1 for OK, 2 for Cancel.
  virtual int ShowModal(void* parent) = 0;

  std::function<void(const std::string& path, bool& allowChange)> OnChanging;
  // Set by OnChanging when it refused a library another user could have
  // changed: why, with its path (the dialog shows it with its refusal).
  std::string Refusal;
  // The file box's history could not be loaded.
  std::function<void()> OnLoadFails;
  // OK was pressed: true lets the dialog close with result 1.
  std::function<bool()> OnOk;
};

// The dialog without a window: it loads the stored values when made and
// stores them when destroyed, as the option controls do. ShowModal answers
// Cancel; tests derive from it to script a run.
class TStoredEncoderDialog : public IEncoderDialog {
 public:
  explicit TStoredEncoderDialog(TEncoderDialogKind kind);
  ~TStoredEncoderDialog() override;
  int32_t Value(TOption control) override;
  void SetValue(TOption control, int32_t value) override;
  std::string Text(TOption control) override;
  void SetText(TOption control, const std::string& text) override;
  std::string GetFileName() override { return fileName_; }
  void SetFileName(const std::string& path) override;
  int ShowModal(void*) override { return 2; }

  // The file box of the kind (ldOpenFileBox, bdOpenFileBox, vdOpenFileBox).
  static TOption FileBoxOf(TEncoderDialogKind kind);

 private:
  TEncoderDialogKind kind_;
  std::vector<std::pair<TOption, int32_t>> values_;
  std::vector<std::pair<TOption, std::string>> texts_;
  std::string fileName_;
  std::string accepted_;
};

// The library names an encoder kind takes: liblame_enc.so or liblameenc.so,
// libbladeenc.so, libvorb_enc.so.
std::vector<std::string> EncoderLibraryNames(TEncoderDialogKind kind);
// Whether the kind's options dialog takes `path` as its library: a file of
// one of those names whose five entry points bind; `refusal` says why one was
// refused as code another user could have changed.
bool EncoderLibraryLoads(TEncoderDialogKind kind, const std::string& path, std::string* refusal = nullptr);

using TEncoderDialogFactory = std::function<std::unique_ptr<IEncoderDialog>(TEncoderDialogKind, void* owner)>;
// The shell's dialogs; an empty factory brings back the stored dialogs.
void SetEncoderDialogFactory(TEncoderDialogFactory factory);
std::unique_ptr<IEncoderDialog> CreateEncoderDialog(TEncoderDialogKind kind, void* owner);

// --- The base of the library encoders ------------------------------------------------------

inline constexpr const char* kNoDllPath = "None";

class TWaveMP3 : public TAudioEncoder {
 public:
  TWaveMP3() = default;
  ~TWaveMP3() override;

  bool IsReady() override { return binding_ != nullptr; }
  void ShowOptions(void* owner) override;
  bool BeginStream(int fd, uint32_t maxChunkBytes) override;
  bool EndStream(int fd) override;
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override;
  bool OutputFailed() const override {
    return TAudioEncoder::OutputFailed() || (binding_ && binding_->WriteFailed());
  }

  // The bitrate in kbps, read from the dialog's bitrate list now; 128 without a dialog.
  virtual int32_t GetBitrate();
  // Dialog controls into the settings, and back.
  virtual void ReadDialog() {}
  virtual void WriteDialog() {}
  virtual void GetDllPath(std::string& path) { path = dllPath_; }
  // Binds the library at path when its name is one the kind accepts and all
  // five entry points are there; otherwise the previous binding stays, and
  // Refusal() says why when the library was refused as another user's.
  virtual bool LoadDll(const std::string& path);
  const std::string& Refusal() const { return refusal_; }

  IEncoderDialog* Dialog() { return dialog_.get(); }
  TConversionMP3* Binding() { return binding_.get(); }
  // What an extraction says when no library is bound: the encoder, the path
  // that did not load (or that none is chosen), and where to choose one.
  std::string UnboundMessage();

 protected:
  // What a kind sets: its library names, the version it needs, its record
  // and whether it mixes to mono.
  virtual std::vector<std::string> AcceptedNames() const { return {}; }
  virtual bool VersionAccepted(const TConversionMP3&) const { return true; }
  virtual void BuildConfig(TBeConfigBlock& config) { (void)config; }
  virtual bool MixesToMono() const { return false; }
  virtual TOption BitrateControl() const { return TOption::Count; }

  // The construction shared by the kinds: the dialog, the first-show default
  // of 128 kbps (MP3 kinds), the settings, the file box's handlers and the
  // stored library.
  void Construct(TEncoderDialogKind kind, void* owner, TOption firstShowControl);

 private:
  void ValidateDll(const std::string& path, bool& allowChange);
  bool OkClick();
  void TakeLibraryBeside(const std::string& gone);
  void UseLibraryBesideForRun();

  std::unique_ptr<TConversionMP3> binding_;
  std::string dllPath_;
  std::unique_ptr<IEncoderDialog> dialog_;
  TOption fileBox_ = TOption::Count;
  bool dllAccepted_ = false;
  std::string refusal_;
  std::string dllPathTried_;
  std::vector<uint8_t> mono_;
};

}  // namespace vt
