/*
 * Shared decoders of the UDF code, and the reader's construction. CrcTables builds its eight
 * tables once, on first use, and UdfCrc consumes them eight bytes at a step. IsValidUdfTag checks
 * a tag's checksum first and then compares UdfCrc of the body with the CRC the tag stores. The
 * CS0, entity identifier, charspec, timestamp and revision decoders stand alone and check their
 * span's size before reading.
 */
#include "disc/fs/dUDFRead.h"

#include <array>
#include <cstring>

#include "disc/fs/dUDFLayout.h"
#include "disc/model/kCdRead.h"
#include "foundation/kSysUtil.h"
#include "foundation/kUtf8.h"

namespace vt {

namespace {

// CRC-16 of ECMA-167 1/7.2.6 (polynomial 0x1021, most significant bit
// first), taken eight bytes at a step: table k gives the CRC of a byte
// followed by k zero bytes.
using TCrcTables = std::array<std::array<uint16_t, 256>, 8>;
const TCrcTables& CrcTables() {
  static const TCrcTables tables = [] {
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      // Shifts one byte through the polynomial bit by bit, giving the CRC of that single byte.
      for (int k = 0; k < 8; ++k) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[0][i] = c;
    }
    for (size_t k = 1; k < t.size(); ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = uint16_t(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  return tables;
}

}  // namespace

using namespace udf;

// --- Shared decoders -------------------------------------------------------------

uint16_t UdfCrc(ByteSpan data) {
  const TCrcTables& t = CrcTables();
  uint16_t crc = 0;
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The 16-bit running CRC overlaps the first two bytes. The high byte of x is then followed by
    // seven more bytes and takes table 7, and its low byte takes table 6.
    const uint16_t x = uint16_t(crc ^ (p[0] << 8 | p[1]));
    crc = uint16_t(t[7][x >> 8] ^ t[6][x & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                   t[0][p[7]]);
  }
  // Fewer than eight bytes are left, so they are folded in one at a time.
  for (; n > 0; --n, ++p) crc = uint16_t(t[0][(crc >> 8 ^ *p) & 0xFF] ^ (crc << 8));
  return crc;
}

bool IsValidUdfTag(ByteSpan d) {
  if (d.size() < 16 || TagId(d) == 0) return false;
  uint8_t sum = 0;
  // Byte 4 holds the checksum itself, so it is left out of the modulo-256 sum of the other fifteen
  // tag bytes.
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + d[i]);
  if (sum != d[4]) return false;
  const size_t crcLength = ReadLE16(d, 10);
  // The CRC length (bytes 10-11) must fit after the 16-byte tag within `d`. The CRC it is checked
  // against stands in bytes 8-9.
  if (!InBounds(d.size(), 16, crcLength)) return false;
  return UdfCrc(d.subspan(16, crcLength)) == ReadLE16(d, 8);
}

bool IsUdfFileEntryTag(uint16_t tagId) { return tagId == utFileEntry || tagId == utExtendedFileEntry; }

const TUdfEntryLayout& UdfEntryLayout(ByteSpan d) {
  return TagId(d) == utExtendedFileEntry ? kExtendedEntryLayout : kFileEntryLayout;
}

bool IsUdfAnchor(ByteSpan d) {
  return IsValidUdfTag(d) && (TagId(d) == utAnchor || TagId(d) == utAnchorAlternate);
}

// Bytes 12-15 of a tag give the block where the descriptor says it lies.
bool IsUdfFirstAnchor(ByteSpan d) { return IsUdfAnchor(d) && ReadLE32(d, 12) == 256; }

std::string UdfBlockSizeNotReadText(int32_t blockSize) {
  return "a UDF volume of " + std::to_string(blockSize) +
         "-byte blocks, which Vantorel does not read (it reads UDF volumes of 2048-byte blocks)";
}

std::string DecodeCs0(ByteSpan d) {
  std::string out;
  if (d.empty()) return out;
  if (d[0] == 8) {
    // With compression 8, each byte is one code point up to U+00FF.
    for (size_t i = 1; i < d.size() && d[i]; ++i) AppendUtf8(char32_t(d[i]), out);
  } else if (d[0] == 16) {
    size_t n = 1;
    while (n + 1 < d.size() && (d[n] || d[n + 1])) n += 2;
    out = DecodeUcs2BE(d.subspan(1, n - 1));
  }
  return out;
}

bool IsOstaCharspec(ByteSpan c) {
  static constexpr char kText[] = "OSTA Compressed Unicode";
  if (c.size() < 64 || c[0] != 0) return false;
  size_t n = 0;
  while (n < 63 && c[1 + n]) ++n;
  // Only a name of exactly the text's 23 characters matches. A longer name fails even when it
  // starts with them.
  return n == sizeof kText - 1 && std::memcmp(&c[1], kText, n) == 0;
}

std::string EntityIdText(ByteSpan regid) {
  std::string text;
  for (size_t i = 1; i < 24 && i < regid.size() && regid[i]; ++i) text.push_back(char(regid[i]));
  return text;
}

TRecordingDate UdfTimeToRecordDate(ByteSpan s) {
  TRecordingDate r{};
  if (s.size() < 12) return r;
  // The low byte of the year less 108 is the year less 1900, modulo 256.
  r.year = uint8_t(s[2] - 108);
  r.month = s[4];
  r.day = s[5];
  r.hour = s[6];
  r.minute = s[7];
  r.second = s[8];
  r.offset = 0;
  return r;
}

bool UdfTimeToFileTime(ByteSpan s, uint64_t& fileTime) {
  if (s.size() < 12) return false;
  // Takes the full 16-bit year from bytes 2-3 and ignores the type and time zone in bytes 0-1.
  const auto t = LocalTimeToFileTime(ReadLE16(s, 2), s[4], s[5], s[6], s[7], s[8]);
  if (t) fileTime = *t;
  return t.has_value();
}

bool UdfTimeToFileTimeOrNow(ByteSpan s, uint64_t& fileTime) {
  if (UdfTimeToFileTime(s, fileTime)) return true;
  // Succeeds whether or not the stamp could be read.
  fileTime = CurrentFileTime();
  return true;
}

std::string UdfRevisionText(uint16_t revision) {
  // Each byte written as two hexadecimal digits and read back as decimal.
  const auto decimal = [](uint8_t b) { return (b >> 4) > 9 || (b & 0x0F) > 9 ? -1 : (b >> 4) * 10 + (b & 0x0F); };
  const int major = decimal(uint8_t(revision >> 8)), minor = decimal(uint8_t(revision));
  if (major < 0 || minor < 0) return {};
  // For 0x0150, major is 1 and minor 50, giving "1.50". For 0x0102, minor 2 takes the leading
  // zero, giving "1.02".
  return std::to_string(major) + (minor > 9 ? "." : ".0") + std::to_string(minor);
}

// --- Construction ----------------------------------------------------------------

TUDFReader::TUDFReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities)
    : TFSReader(startSector, readMode, useDriveCapabilities) {
  // The logical block size is taken from the partition rather than kept at its default of 2048.
  LogicalBlockSize = Partition->BlockSize;
}

TUDFReader::~TUDFReader() = default;

}  // namespace vt
