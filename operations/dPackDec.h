#pragma once
// The program's binding of the decoder library (libvorna.so) and the
// unpacking of files just written by a copy or a rescue. Files of a
// packet-written UDF disc whose writing software compressed them are copied
// off the disc as they are stored; decoding turns each into the plain file.
//
// The library is loaded by path with dlopen and its `Entry07` bound by name;
// the program links nothing of it and shares only its C header.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kNewFile.h"
#include "foundation/kProgressApi.h"
#include "operations/kCopFil.h"
#include "vorna/vornaExports.h"

namespace vt {

// Result codes of one decode.
enum TDecodeResult : uint8_t {
  drNoError = 0,
  drOpenCompressed = 1,
  drCreateOutput = 2,
  drWriteOutput = 3,
  drInvalidFormat = 4,
  drIntegrity = 5,
};

// Checks 6 to 15 and 17: the integrity checks tolerated while "Always check
// file integrity" is off.
constexpr uint32_t kTolerableChecks = 0x2FFC0;

// The message of a result code ("No Error" for 0, never shown) and its help context.
std::string DecodeResultMessage(uint8_t code);
int DecodeResultHelp(uint8_t code);
// What is said of a file that was not decoded: its path, then the message.
std::string NotDecodedText(const std::string& path, uint8_t code);
// The result code of a decode that answered False with the failed checks,
// first match wins: stopped by the user, open, create, format, write, then
// the integrity checks (an integrity failure reads as a format failure while
// integrity checking is off).
uint8_t DecodeResultOf(uint32_t failedChecks, bool checkIntegrity);

class TPacketDecoder {
 public:
  // Loads the library and binds `Entry07`; Bound tells whether both worked.
  // A bare name is the library beside the program. Only a file of root or of
  // the user, that no one else may change, is loaded (Refused, LoadProblem).
  explicit TPacketDecoder(const std::string& libraryPath);
  ~TPacketDecoder();
  TPacketDecoder(const TPacketDecoder&) = delete;
  TPacketDecoder& operator=(const TPacketDecoder&) = delete;

  // Decodes compressedPath into outputPath (which the library creates, and
  // deletes again on failure); sets ResultCode. Progress goes to the current
  // unpacker, and without one the library is asked to stop at once.
  void Decode(const std::string& compressedPath, const std::string& outputPath);

  void* LibraryHandle = nullptr;
  bool Bound = false;
  TVornaDecodeProc DecodeProc = nullptr;
  uint32_t Checks = 0;
  uint8_t ResultCode = drNoError;
  // The library was not loaded because it is not the user's or root's, or
  // may be changed by others; LoadProblem says why it was not loaded.
  bool Refused = false;
  std::string LoadProblem;
};

// Decodes a list of files in place inside the progress dialog: each into a
// temporary file in its own folder (reached through the folder held, never
// by a path that could lead elsewhere) that is put on the medium and then
// replaces it. A failed file stays as it was, after its message (OK goes
// on, Cancel ends the run).
class TUnpackPacketFiles {
 public:
  TUnpackPacketFiles() = default;
  TUnpackPacketFiles(const TUnpackPacketFiles&) = delete;
  TUnpackPacketFiles& operator=(const TUnpackPacketFiles&) = delete;

  // Nothing for an empty list or without a decoder; otherwise runs the
  // progress dialog "Decompressing..." owned by `owner`.
  void Unpack(TWindowRef owner, const std::vector<TWrittenFile>& files, TPacketDecoder* decoder);
  // The library's progress report for the file being decoded: percent 0..100;
  // false asks it to stop.
  bool DecodeProgress(int32_t percent);

  std::vector<TWrittenFile> FileList;
  TPacketDecoder* Decoder = nullptr;  // not owned
  bool Cancelled = false;
  IProgressForm* ProgressForm = nullptr;
  // The progress of the current file and its compressed size, in bytes.
  int64_t Progress = 0;
  int64_t CurrentSize = 0;
  // Not cancelled, and the last file was decoded and put in place.
  bool Success = false;

 private:
  bool renameFailed_ = false;  // the last file decoded, but its output could not replace it
  TFolder folder_;  // the folder of the file decoded last, opened again for it

  int Execute(IProgressForm& form);
  void UnpackFile(const TWrittenFile& file);
  void SayNotDecoded(const std::string& path, uint8_t code);
  void PollCancel();
};

// The running unpacker that the progress callback reports to (it receives
// nothing but a percentage).
TUnpackPacketFiles* CurrentUnpacker();

// What a command does with the files it wrote: create an unpacker, make it
// the current one, unpack, and answer its Success.
bool UnpackPacketFiles(TWindowRef owner, const std::vector<TWrittenFile>& files, TPacketDecoder* decoder);

// The road of every copy and rescue, the window's and discprobe's: the files
// just written are decoded in place when the volume's reader reports
// compressed files or the UDF Reader page asks for unpacking
// (IsUnpackRequested), and a decoder is bound. False when a decoding failed
// or was cancelled; true when there was nothing to decode.
bool UnpackWrittenFiles(TWindowRef owner, bool volumeCompressed, const std::vector<TWrittenFile>& files,
                        TPacketDecoder* decoder);
// The same as what a copy or a rescue does once its files are written and
// before it waits for the medium (TCopyRequest::afterWrites), so that the
// decoded files are what reaches it; empty when nothing would be decoded.
// `unpacked` becomes false when a decoding failed or was cancelled.
TAfterWrites UnpackAfterWrites(bool volumeCompressed, TPacketDecoder* decoder, bool& unpacked);

}  // namespace vt
