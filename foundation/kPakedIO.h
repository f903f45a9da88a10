#pragma once
// The container of the program's own files: sections (a 16-byte header and a
// body that may be LZHUF-packed, with a CRC-32 register over parameter and
// body), and RIFF files of form "CDIM" holding sections back to back.
//
// Section header (little-endian): Id, Size (body length + 8), CRC (the
// CRC-32 register after Parameter and body, without the final inversion),
// Parameter (negative: packed body = 4-byte unpacked length + LZHUF stream).
// Every body is padded with zeros to a multiple of 4.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kBytes.h"
#include "foundation/kLZpack.h"
#include "foundation/kLZunpk.h"
#include "foundation/kStreams.h"

namespace vt {

class EFileError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

struct TSectionHeader {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t crc = 0;
  int32_t parameter = 0;
};
constexpr size_t kSectionHeaderSize = 16;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// The CRC-32 register update (reflected 0xEDB88320), without inversion.
uint32_t SectionCrc(uint32_t reg, const void* buffer, size_t length);
TSectionHeader MakeSectionHeader(uint32_t id, int32_t parameter);
TSectionHeader ParseSectionHeader(ByteSpan bytes);  // zeros when too short
void StoreSectionHeader(const TSectionHeader& h, uint8_t out[kSectionHeaderSize]);

// Builds one section in memory: create, write, save to a stream, free.
class TSectionWriter : public TMemoryStream {
 public:
  TSectionWriter(uint32_t id, int32_t parameter);
  void WriteData(const void* buffer, int64_t count);
  // Finishes the body, completes the header and writes both to stream.
  void SaveToStream(TStream& stream);
  const TSectionHeader& Header() const { return header_; }

 private:
  TSectionHeader header_;
  std::unique_ptr<TLZpacker> packer_;
};

// Reads one section that lies in memory the caller keeps alive. `section`
// spans the header and as much of the file as follows it; a Size beyond that
// is cut to what is there. A packed body whose unpacked length is more than
// 8 times its packed length (more than LZHUF can give) is refused: the
// reader is then not Valid and has no data.
class TSectionReader {
 public:
  explicit TSectionReader(ByteSpan section);
  TSectionReader(const TSectionReader&) = delete;
  TSectionReader& operator=(const TSectionReader&) = delete;

  bool Valid() const { return valid_; }
  const TSectionHeader& Header() const { return header_; }
  int64_t DataSize() const { return dataSize_; }
  bool Packed() const { return packed_; }

  // Copies body bytes; when fewer than count remain, the buffer is first
  // filled with zeros. Answers the number copied.
  int32_t ReadRaw(void* buffer, int32_t count);
  // The next count bytes of data (decoded for a packed section).
  void ReadData(void* buffer, int64_t count);
  // Position clamped to the data size.
  void Seek(int64_t position);
  void Rewind() { cur_ = 0; }

 private:
  TSectionHeader header_;
  ByteSpan body_;      // the body after the length field of a packed body
  size_t cur_ = 0;     // read offset into body_
  int64_t dataSize_ = 0;
  bool valid_ = false;
  bool packed_ = false;
  std::unique_ptr<TLZunPacker> unpacker_;

  TLZunPacker& Unpacker();
};

class TRiffFileWriter;

// A section's contents as a list of entries: strings while building (string
// form), or an offset table over a section read from a file (table form).
class TSectionCreator {
 public:
  TSectionCreator(uint32_t id, int32_t parameter);  // string form
  // Table form over a section in memory with count entries (all at offset 0).
  TSectionCreator(ByteSpan section, int32_t count);

  int32_t GetCount() const;
  void SetCount(int32_t count);
  void SetString(int32_t index, std::string text);
  std::string GetString(int32_t index);
  // Entry index of the string form in place, without a copy; false in the
  // table form or out of range.
  bool ViewString(int32_t index, std::string_view& text) const;
  void SetOffset(int32_t index, int32_t offset);
  int64_t GetOffset(int32_t index) const;
  int64_t GetLength(int32_t index) const;
  bool ReadStrings(int32_t index, int32_t count, std::vector<std::string>* list);
  bool WriteTo(TRiffFileWriter& writer);
  const TSectionHeader& Header() const { return header_; }
  bool IsTableForm() const { return reader_ != nullptr; }

 private:
  TSectionHeader header_;
  std::vector<std::string> strings_;
  std::unique_ptr<TSectionReader> reader_;
  std::vector<int32_t> offsets_;
};

// A read-only view of a whole file, read into memory (stable addresses for
// the stream's lifetime). Only a regular file of at most maxBytes is read;
// Problem() says why another is not open.
class TMappedFileStream : public TStream {
 public:
  // `acceptHead`, when given, sees the file's first bytes (up to 16) and its
  // size before the rest is read: a file it refuses is not read at all.
  using THeadCheck = std::function<bool(ByteSpan head, uint64_t size)>;
  explicit TMappedFileStream(const std::string& fileName, uint64_t maxBytes = UINT64_MAX,
                             const THeadCheck& acceptHead = {});
  bool IsOpen() const { return open_; }
  const std::string& Problem() const { return problem_; }
  bool IsMapped() const { return mapped_; }
  ByteSpan View() const { return mapped_ ? ByteSpan(data_) : ByteSpan(); }
  const std::string& FileName() const { return fileName_; }
  uint64_t LastWriteTime() const { return lastWrite_; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(data_.size()); }
  void SetSize(int64_t newSize) override;

 private:
  bool Load(uint64_t maxBytes, const THeadCheck& acceptHead);
  std::string fileName_;
  std::string problem_;
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
  bool open_ = false;
  bool mapped_ = false;
  uint64_t lastWrite_ = 0;
};

// Indexes a RIFF file of form "CDIM". A file that is too short, has the wrong
// magic, size or form, or whose last section runs past the end is invalid.
class TRiffFileReader : public TMappedFileStream {
 public:
  explicit TRiffFileReader(const std::string& fileName);
  bool Valid() const { return valid_; }
  // The first section of that id: its header and everything after it in the
  // file (empty when absent or not mapped).
  ByteSpan FindSection(uint32_t id) const;
  uint64_t GetFileTime() const { return LastWriteTime(); }
  size_t SectionCount() const { return ids_.size(); }
  uint32_t SectionId(size_t i) const { return ids_[i]; }

 private:
  void Index();
  bool valid_ = false;
  std::vector<uint32_t> ids_;
  std::vector<uint64_t> offsets_;
  std::vector<TSectionHeader> headers_;
};

// Writes a RIFF "CDIM" file. Sections are gathered in memory and the file is
// saved only by Commit, whole in place of the target (SaveFileAtomically), so
// a failed save leaves the old file intact. A writer freed without a Commit
// (a fault that unwinds the build half-way) writes nothing: the old file
// stays as it was. With replace false an entry of the target's name is never
// replaced: the save fails instead.
class TRiffFileWriter : public TMemoryStream {
 public:
  explicit TRiffFileWriter(const std::string& fileName, bool replace = true);
  // Saves the file; raises EFileError when it cannot be written. Idempotent.
  void Commit();
  // Drops what was gathered: nothing is written, the target stays as it was.
  void Discard() { committed_ = true; }

 private:
  std::string fileName_;
  bool replace_ = true;
  bool committed_ = false;
};

}  // namespace vt
