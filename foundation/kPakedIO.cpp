/*
 * Reads and writes CDIM files, which are RIFF containers of sections. Each section carries an id,
 * a size, a CRC and a signed parameter; a negative parameter marks a body packed by the LZ packer
 * behind a four-byte unpacked length. TSectionWriter builds one section's body in memory and emits
 * the header and padded body into a TRiffFileWriter. TRiffFileWriter gathers all sections in
 * memory, and Commit saves the whole file at once. TRiffFileReader loads a file whole through
 * TMappedFileStream and indexes its sections; TSectionReader reads one section's plain or unpacked
 * data, and TSectionCreator either holds strings to write or reads strings from a loaded section
 * at offsets its caller sets.
 */
#include "foundation/kPakedIO.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"
#include "platform/pInputFile.h"

namespace vt {

// zlib's crc32 inverts on entry and exit; the register itself runs between.
uint32_t SectionCrc(uint32_t reg, const void* buffer, size_t length) {
  const auto* p = static_cast<const Bytef*>(buffer);
  uLong crc = ~reg & 0xFFFFFFFFu;
  while (length > 0) {
    // zlib takes a uInt length, so the buffer is fed in pieces of at most 1 GiB, with the register
    // carried across pieces.
    const uInt n = uInt(std::min<size_t>(length, 1u << 30));
    crc = ::crc32(crc, p, n);
    p += n;
    length -= n;
  }
  return ~uint32_t(crc);
}

TSectionHeader MakeSectionHeader(uint32_t id, int32_t parameter) {
  TSectionHeader h;
  h.id = id;
  uint8_t p[4];
  WriteLE32(p, 0, uint32_t(parameter));
  // The register starts at all ones over the parameter's four little-endian bytes, and
  // SaveToStream continues it over the body, so the stored CRC covers parameter and body but not
  // id or size.
  h.crc = SectionCrc(0xFFFFFFFFu, p, 4);
  h.parameter = parameter;
  return h;
}

TSectionHeader ParseSectionHeader(ByteSpan b) {
  TSectionHeader h;
  // Shorter input yields the default header; callers check the span length themselves before
  // trusting it.
  if (b.size() < kSectionHeaderSize) return h;
  h.id = ReadLE32(b, 0);
  h.size = ReadLE32(b, 4);
  h.crc = ReadLE32(b, 8);
  h.parameter = int32_t(ReadLE32(b, 12));
  return h;
}

void StoreSectionHeader(const TSectionHeader& h, uint8_t out[kSectionHeaderSize]) {
  MutableByteSpan s(out, kSectionHeaderSize);
  WriteLE32(s, 0, h.id);
  WriteLE32(s, 4, h.size);
  WriteLE32(s, 8, h.crc);
  WriteLE32(s, 12, uint32_t(h.parameter));
}

// --- TSectionWriter ------------------------------------------------------------

TSectionWriter::TSectionWriter(uint32_t id, int32_t parameter)
    : header_(MakeSectionHeader(id, parameter)) {
  // A negative parameter marks a packed section: four bytes are reserved for the unpacked length
  // that SaveToStream fills in, and the packer's output goes through the base WriteBuffer straight
  // into this memory stream.
  if (parameter < 0) {
    const uint8_t placeholder[4] = {0, 0, 0, 0};
    WriteBuffer(placeholder, 4);
    packer_ = std::make_unique<TLZpacker>(
        [this](const void* b, int32_t n) { TMemoryStream::WriteBuffer(b, n); });
  }
}

// Zero or negative counts are ignored; for a packed section the data goes through the packer
// instead of straight into the body.
void TSectionWriter::WriteData(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (packer_)
    packer_->Write(buffer, count);
  else
    WriteBuffer(buffer, count);
}

void TSectionWriter::SaveToStream(TStream& stream) {
  if (packer_) {
    // Finish flushes the packer's last output; TotalIn, the count of bytes given to it, goes into
    // the placeholder at offset 0.
    packer_->Finish();
    const int64_t total = packer_->TotalIn();
    if (total > int64_t(UINT32_MAX)) throw EBadData("Section too large");
    WriteLE32(MutableByteSpan(memory_, size_t(size_)), 0, uint32_t(total));
  }
  SetPosition(size_);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  // The body is padded with zeros to a multiple of four, and the padding counts in the size and
  // the CRC: 13 body bytes get 3 zeros, size_ becomes 16 and the stored size 24, the extra 8 being
  // the CRC and parameter fields.
  if (size_ % 4) TMemoryStream::WriteBuffer(zeros, 4 - size_ % 4);
  if (size_ > int64_t(UINT32_MAX) - 8) throw EBadData("Section too large");
  header_.size = uint32_t(size_ + 8);
  // Continues the register begun over the parameter in MakeSectionHeader.
  header_.crc = SectionCrc(header_.crc, memory_, size_t(size_));
  uint8_t h[kSectionHeaderSize];
  StoreSectionHeader(header_, h);
  stream.WriteBuffer(h, kSectionHeaderSize);
  if (size_) stream.WriteBuffer(memory_, size_);
}

// --- TSectionReader ------------------------------------------------------------

TSectionReader::TSectionReader(ByteSpan section) {
  header_ = ParseSectionHeader(section);
  // On a short span or a stored size below 8, valid_ is not set and no data is kept; otherwise the
  // body is cut to what the span holds, so a header claiming more than is present is not read
  // past.
  if (section.size() < kSectionHeaderSize || header_.size < 8) return;
  const size_t available = section.size() - kSectionHeaderSize;
  size_t bodyLen = std::min<size_t>(header_.size - 8, available);
  ByteSpan body = section.subspan(kSectionHeaderSize, bodyLen);
  if (header_.parameter < 0) {
    if (bodyLen < 4) return;
    const uint32_t unpacked = ReadLE32(body, 0);
    body = body.subspan(4);
    // One bit per byte is the best LZHUF can do (a literal of a 1-bit code).
    if (uint64_t(unpacked) > uint64_t(body.size()) * 8) return;
    // Reaching here, a 100-byte packed body, for example, claimed at most 800 unpacked bytes; a
    // larger claim returned above with the reader invalid.
    body_ = body;
    dataSize_ = unpacked;
    packed_ = true;
  } else {
    // An unpacked body's data size includes any padding the writer added.
    body_ = body;
    dataSize_ = int64_t(body.size());
  }
  valid_ = true;
}

// Serves both the unpacker's input and the plain read path, copying from the body at cur_. When
// fewer bytes remain than asked, the whole buffer is zeroed first so the tail reads as zeros; the
// return is the count actually copied.
int32_t TSectionReader::ReadRaw(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const size_t remain = body_.size() - cur_;
  size_t n = size_t(count);
  if (remain < n) {
    std::memset(buffer, 0, n);
    n = remain;
  }
  if (n) std::memcpy(buffer, body_.data() + cur_, n);
  cur_ += n;
  return int32_t(n);
}

TLZunPacker& TSectionReader::Unpacker() {
  // Made when the data is first read: many sections are opened only to be
  // checked, or are read long after (the listings of a stored image).
  if (!unpacker_) {
    unpacker_ = std::make_unique<TLZunPacker>([this](void* b, int32_t n) { return ReadRaw(b, n); });
    // A restart of the unpacker calls this reader's Rewind so the raw input is read again from the
    // body's start.
    unpacker_->OnRestart = [this] { Rewind(); };
  }
  return *unpacker_;
}

void TSectionReader::ReadData(void* buffer, int64_t count) {
  if (count <= 0) return;
  if (packed_) {
    Unpacker().Read(buffer, count);
    return;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // ReadRaw takes an int32 count, so large reads go in pieces of at most INT32_MAX bytes; data
    // that runs short leaves zeros rather than failing.
    const int32_t n = int32_t(std::min<int64_t>(count, INT32_MAX));
    ReadRaw(p, n);
    p += n;
    count -= n;
  }
}

void TSectionReader::Seek(int64_t position) {
  // Positions are clamped to 0..DataSize; for a packed section they are unpacked positions and the
  // unpacker does the seeking.
  position = std::clamp<int64_t>(position, 0, dataSize_);
  if (packed_)
    Unpacker().Seek(position);
  else
    cur_ = size_t(position);
}

// --- TSectionCreator -----------------------------------------------------------

TSectionCreator::TSectionCreator(uint32_t id, int32_t parameter)
    : header_(MakeSectionHeader(id, parameter)) {}

// With a positive count the creator reads the section and keeps count offsets, all zero until
// SetOffset fills them; with count 0 or less it keeps only the header and acts as an empty string
// list.
TSectionCreator::TSectionCreator(ByteSpan section, int32_t count) {
  header_ = ParseSectionHeader(section);
  if (count > 0) {
    reader_ = std::make_unique<TSectionReader>(section);
    offsets_.assign(size_t(count), 0);
  }
}

int32_t TSectionCreator::GetCount() const {
  return int32_t(reader_ ? offsets_.size() : strings_.size());
}

// Loaded offsets are resized either way with new slots zero; the built string list only grows,
// never shrinking.
void TSectionCreator::SetCount(int32_t count) {
  if (count < 0) return;
  if (reader_) {
    offsets_.resize(size_t(count), 0);
  } else {
    strings_.reserve(size_t(count));
    while (strings_.size() < size_t(count)) strings_.emplace_back();
  }
}

void TSectionCreator::SetString(int32_t index, std::string text) {
  if (reader_ || index < 0) return;
  // An index at or past the end appends one string at the end rather than at that index.
  if (size_t(index) >= strings_.size())
    strings_.push_back(std::move(text));
  else
    strings_[size_t(index)] = std::move(text);
}

bool TSectionCreator::ViewString(int32_t index, std::string_view& text) const {
  if (reader_ || index < 0 || size_t(index) >= strings_.size()) return false;
  text = strings_[size_t(index)];
  return true;
}

// Any failure, including an index out of range, gives an empty string.
std::string TSectionCreator::GetString(int32_t index) {
  std::vector<std::string> one;
  if (!ReadStrings(index, 1, &one) || one.empty()) return {};
  return one[0];
}

void TSectionCreator::SetOffset(int32_t index, int32_t offset) {
  if (reader_ && index >= 0 && size_t(index) < offsets_.size()) offsets_[size_t(index)] = offset;
}

// Index may equal the count, giving the end of the data; out of range gives -1. Built mode sums
// the lengths before the index: strings "ab" and "cde" have offsets 0, 2 and 5.
int64_t TSectionCreator::GetOffset(int32_t index) const {
  const int32_t count = GetCount();
  if (index < 0 || index > count) return -1;
  if (reader_) return index == count ? reader_->DataSize() : offsets_[size_t(index)];
  int64_t sum = 0;
  for (int32_t i = 0; i < index; ++i) sum += int64_t(strings_[size_t(i)].size());
  return sum;
}

int64_t TSectionCreator::GetLength(int32_t index) const {
  if (index < 0 || index >= GetCount()) return 0;
  // Computed from consecutive offsets, so unordered offsets give a negative length, which
  // ReadStrings rejects.
  if (reader_) return GetOffset(index + 1) - GetOffset(index);
  return int64_t(strings_[size_t(index)].size());
}

bool TSectionCreator::ReadStrings(int32_t index, int32_t count, std::vector<std::string>* list) {
  // Results are appended to list, which is not cleared; the sum is widened so index + count cannot
  // overflow.
  if (!list || index < 0 || count <= 0 || int64_t(index) + count > GetCount()) return false;
  if (!reader_) {
    for (int32_t i = index; i < index + count; ++i) list->push_back(strings_[size_t(i)]);
    return true;
  }
  // Offsets come from a file: check them before they size anything.
  const int64_t first = GetOffset(index);
  const int64_t end = GetOffset(index + count);
  const int64_t dataSize = reader_->DataSize();
  if (first < 0 || end < first || end > dataSize) return false;
  for (int32_t i = index; i < index + count; ++i) {
    const int64_t len = GetLength(i);
    if (len < 0 || GetOffset(i) < first || GetOffset(i) + len > end) return false;
  }
  // The whole covered range is read in one seek and one read, then sliced per string.
  std::string bytes(size_t(end - first), '\0');
  reader_->Seek(first);
  reader_->ReadData(bytes.data(), int64_t(bytes.size()));
  for (int32_t i = index; i < index + count; ++i)
    list->push_back(bytes.substr(size_t(GetOffset(i) - first), size_t(GetLength(i))));
  return true;
}

bool TSectionCreator::WriteTo(TRiffFileWriter& writer) {
  try {
    // The section is rebuilt with the same id and parameter, so a packed section is packed again;
    // only EStreamError is caught and turned into false.
    TSectionWriter w(header_.id, header_.parameter);
    if (reader_) {
      const int64_t size = reader_->DataSize();
      reader_->Seek(0);
      std::vector<uint8_t> chunk(65536);
      for (int64_t done = 0; done < size;) {
        const int64_t n = std::min<int64_t>(size - done, int64_t(chunk.size()));
        reader_->ReadData(chunk.data(), n);
        w.WriteData(chunk.data(), n);
        done += n;
      }
    } else {
      // Strings are joined with no separators or lengths, so the section holds no boundaries
      // between them.
      for (const auto& s : strings_)
        if (!s.empty()) w.WriteData(s.data(), int64_t(s.size()));
    }
    w.SaveToStream(writer);
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

// --- TMappedFileStream ---------------------------------------------------------

TMappedFileStream::TMappedFileStream(const std::string& fileName, uint64_t maxBytes, const THeadCheck& acceptHead)
    : fileName_(fileName) {
  // The whole file is read into memory; open_ and mapped_ both hold whether that load succeeded.
  open_ = Load(maxBytes, acceptHead);
  mapped_ = open_;
}

bool TMappedFileStream::Load(uint64_t maxBytes, const THeadCheck& acceptHead) {
  // Opened without waiting: a FIFO or a device named as a file is refused at
  // once, and a file larger than its kind can be is not read at all.
  const platform::TInputFile in = platform::OpenInputFile(fileName_, problem_);
  if (!in.fd) return false;
  struct stat st {};
  ::fstat(in.fd.Get(), &st);
  // The modification time is taken before any check, so it is set even when the load later fails.
  lastWrite_ = UnixTimeToFileTime(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
  bool ok = in.size <= maxBytes;
  if (!ok) problem_ = fileName_ + " is too large";
  if (ok && acceptHead) {
    uint8_t head[16] = {};
    // pread reads the head at offset 0 without moving the descriptor, so the full read below still
    // starts at the beginning; a file under 16 bytes gives a shorter head.
    const ssize_t n = ::pread(in.fd.Get(), head, sizeof head, 0);
    ok = n >= 0 && acceptHead(ByteSpan(head, size_t(n)), in.size);
    if (!ok) problem_ = fileName_ + " is not a file of this kind";
  }
  std::vector<uint8_t> data;
  try {
    // A failed allocation for a huge size becomes a problem message rather than an exception.
    if (ok) data.resize(size_t(in.size));
  } catch (const std::bad_alloc&) {
    problem_ = fileName_ + ": not enough memory to read it";
    ok = false;
  }
  for (size_t got = 0; ok && got < data.size();) {
    const ssize_t n = ::read(in.fd.Get(), data.data() + got, data.size() - got);
    // EINTR is retried; a zero read before the buffer is full means the file ended before the size
    // taken at open.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problem_ = fileName_ + (n < 0 ? ": " + std::string(std::strerror(errno)) : ": it ended early");
      ok = false;
    } else {
      got += size_t(n);
    }
  }
  // data_ is replaced only on success; problem_ holds the message of the first failing step, since
  // later steps are skipped once ok is false.
  if (ok) data_ = std::move(data);
  return ok;
}

int64_t TMappedFileStream::Read(void* buffer, int64_t count) {
  // Seek does not clamp, so a position before the start or past the end reads nothing.
  if (count <= 0 || pos_ < 0 || pos_ >= int64_t(data_.size())) return 0;
  const int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

// The stream only reads: Write stores nothing and SetSize throws.
int64_t TMappedFileStream::Write(const void*, int64_t) { return 0; }

int64_t TMappedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: pos_ = offset; break;
    case TSeekOrigin::soCurrent: pos_ += offset; break;
    case TSeekOrigin::soEnd: pos_ = int64_t(data_.size()) + offset; break;
  }
  return pos_;
}

void TMappedFileStream::SetSize(int64_t) { throw EStreamError("Stream is read-only"); }

// --- TRiffFileReader -----------------------------------------------------------

namespace {
constexpr uint32_t kRiff = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kCdim = FourCC('C', 'D', 'I', 'M');

// A file is read whole only when its first bytes say it is a RIFF "CDIM"
// file of its size: a large file of anything else (a disc image named .CDI)
// is refused without being read. A RIFF file says its size in 32 bits.
bool IsRiffHead(ByteSpan head, uint64_t size) {
  // The RIFF size counts everything after its first 8 bytes, so the declared size plus 8 must
  // equal the file size exactly.
  return head.size() >= 12 && ReadLE32(head, 0) == kRiff && uint64_t(ReadLE32(head, 4)) + 8 == size &&
         ReadLE32(head, 8) == kCdim;
}

}  // namespace

// UINT32_MAX + 8 is the largest file a 32-bit RIFF size can describe.
TRiffFileReader::TRiffFileReader(const std::string& fileName)
    : TMappedFileStream(fileName, uint64_t(UINT32_MAX) + 8, IsRiffHead) {
  if (IsMapped()) Index();
}

void TRiffFileReader::Index() {
  const ByteSpan v = View();
  const uint64_t fileSize = v.size();
  // 28 bytes is the 12-byte RIFF header plus one 16-byte section header.
  if (fileSize < 28 || ReadLE32(v, 0) != kRiff || uint64_t(ReadLE32(v, 4)) != fileSize - 8 ||
      ReadLE32(v, 8) != kCdim)
    return;
  uint64_t offset = 12;
  for (;;) {
    const TSectionHeader h = ParseSectionHeader(v.subspan(size_t(offset)));
    // next skips the 8 bytes of id and size plus the stored size, which counts CRC, parameter and
    // body; a section of size 24 at offset 12 ends at 44.
    const uint64_t next = offset + uint64_t(h.size) + 8;
    // A section that overruns the file discards the whole index, leaving valid_ unset and
    // FindSection finding nothing.
    if (h.size < 8 || next > fileSize) {
      ids_.clear();
      offsets_.clear();
      headers_.clear();
      return;
    }
    ids_.push_back(h.id);
    offsets_.push_back(offset);
    headers_.push_back(h);
    // Fewer than 16 trailing bytes cannot hold another header and are ignored; a 44-byte file in
    // the example above stops here.
    if (fileSize - next < kSectionHeaderSize) break;
    offset = next;
  }
  valid_ = true;
}

ByteSpan TRiffFileReader::FindSection(uint32_t id) const {
  if (!IsMapped()) return {};
  for (size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == id) return View().subspan(size_t(offsets_[i]));
  return {};
}

// --- TRiffFileWriter -----------------------------------------------------------

TRiffFileWriter::TRiffFileWriter(const std::string& fileName, bool replace)
    : fileName_(fileName), replace_(replace) {
  // The RIFF size is written as 4, covering only the CDIM tag, and Commit patches it with the real
  // size.
  uint8_t h[12];
  MutableByteSpan s(h, 12);
  WriteLE32(s, 0, kRiff);
  WriteLE32(s, 4, 4);
  WriteLE32(s, 8, kCdim);
  WriteBuffer(h, 12);
}

void TRiffFileWriter::Commit() {
  if (committed_) return;
  // committed_ is set before the size check and the save, so a later call does nothing even when
  // this one throws.
  committed_ = true;
  if (size_ - 8 > int64_t(UINT32_MAX)) throw EFileError("File too large: " + fileName_);
  WriteLE32(MutableByteSpan(memory_, size_t(size_)), 4, uint32_t(size_ - 8));
  int err = 0;
  // The file is built whole in memory and saved in one step, with replace_ passed through; err
  // carries the error number into the message.
  if (!SaveFileAtomically(fileName_, memory_, size_t(size_), &err, replace_))
    throw EFileError("Cannot create file \"" + fileName_ + "\". " + std::strerror(err));
}

}  // namespace vt
