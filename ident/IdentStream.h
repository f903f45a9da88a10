#pragma once
// The identifier's ways of reading a file: bounded reads of structures at
// known offsets, zero-terminated strings, and buffered text with byte-order
// mark detection. Reads go through pread(), so text reading and bounded
// reads can be mixed freely. Only regular files are opened: a FIFO or a
// device must neither block nor feed the rules forever.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ident {

using TBReadBuffer = std::vector<uint8_t>;

class TkTextStream;

class TkFileStream {
 public:
  explicit TkFileStream(const std::string& fileName);
  virtual ~TkFileStream();
  TkFileStream(const TkFileStream&) = delete;
  TkFileStream& operator=(const TkFileStream&) = delete;

  // Bytes read at the handle's position (0 on failure); the position moves.
  virtual int64_t Read(void* buffer, int64_t count);
  // origin: 0 from the start, 1 from the current position, 2 from the end.
  virtual int64_t Seek(int64_t offset, int origin);
  int64_t GetSize() const { return fHandle < 0 ? 0 : fFileSize; }
  bool IsOpen() const { return fHandle >= 0; }

  // A positioned read that leaves the handle's position alone.
  int64_t ReadFrom(void* buffer, int64_t count, int64_t position) const;

 protected:
  int fHandle = -1;
  int64_t fHandlePos = 0;
  int64_t fFileSize = 0;
};

class TkIdentStream : public TkFileStream {
 public:
  // The most one bounded read may ask for; a larger count read from a file is
  // refused rather than allocated.
  static constexpr int64_t kMaxReadCount = 64 << 20;

  explicit TkIdentStream(const std::string& fileName);
  ~TkIdentStream() override;

  // Positions are 64-bit; a negative position means: at the cursor.
  bool CanRead(int64_t count, int64_t position);
  bool ReadAt(void* buffer, int64_t count, int64_t position);
  bool ReadBytes(TBReadBuffer& buffer, int64_t count, int64_t position);
  bool ReadZString(std::string& s, int maxLen, int64_t position);
  bool Skip(int64_t count);
  void SetPosition(int64_t position);

  int64_t Size = 0;
  int64_t Position = 0;
  std::string Path;
  std::unique_ptr<TkTextStream> Text;
};

// Buffered character reader over the identifier's file. Every text is
// delivered as UTF-8 bytes: a UTF-16 little-endian file (FF FE) is converted;
// a UTF-8 file (EF BB BF) is checked, its invalid bytes replaced by "?".
class TkTextStream {
 public:
  enum : uint8_t { kDetect = 0, kAnsi = 1, kUtf8 = 2, kUtf16 = 3, kRaw = 4 };
  static constexpr int kBlockSize = 8192;

  explicit TkTextStream(TkIdentStream& owner);

  void Reset(uint8_t encoding, int64_t filePosition);
  uint8_t ReadChar();
  uint8_t ReadUpperChar();
  int64_t GetFilePosition() const { return FilePos - Filled + Index; }
  std::string ReadLine(int maxLen);
  bool FindChar(uint8_t c, bool ignoreCase);
  bool FindString(const std::string& text, bool ignoreCase);

  TkIdentStream& Owner;
  uint8_t Encoding = kDetect;
  TBReadBuffer Buffer;
  int32_t Filled = 0;
  int32_t Index = 0;
  int64_t FilePos = 0;
  bool AtEnd = false;

 private:
  bool Fill();
  void ConvertUtf16(int32_t count);
  void ConvertUtf8(int32_t count);
};

}  // namespace ident
