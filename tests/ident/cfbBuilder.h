/*
 * Builds an in-memory version-3 compound file for tests. The layout is a 512-byte header, then the
 * FAT sectors, directory, mini FAT, mini stream and big-stream sectors, in that order, each region
 * one consecutive chain. BuildCompoundFile puts every stream directly under the root entry.
 * Non-empty streams under 4096 bytes go into 64-byte mini sectors; all others get whole 512-byte
 * sectors. SummaryInformation returns the bytes of a one-section property set, which can be passed
 * as a stream's data to BuildCompoundFile.
 */
#pragma once
// A small writer of compound files ([MS-CFB] version 3, 512-byte sectors)
// for the tests: streams in the root storage, small ones in the mini stream.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ident/kAsfFileFormat.h"
#include "tests/ident/identTestUtil.h"

namespace identtest {

// One stream of the root storage; its name is widened byte by byte into UTF-16 in the directory
// entry.
struct CfbStream {
  std::string name;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> BuildCompoundFile(const std::string& rootClsid, const std::vector<CfbStream>& streams) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  const auto up = [](size_t n, size_t unit) { return (n + unit - 1) / unit; };
  // Four 128-byte directory entries fit in one sector, and the root takes one entry: 3 streams
  // need 4 entries and 1 sector, 4 streams need 5 entries and 2 sectors.
  const size_t dirSectors = up(streams.size() + 1, 4);
  std::vector<uint8_t> mini;
  std::vector<uint32_t> miniStart(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    // Streams of 4096 bytes or more go to regular sectors; empty ones get no sectors at all and
    // keep kEnd as their start.
    if (streams[i].data.size() >= 4096 || streams[i].data.empty()) continue;
    miniStart[i] = uint32_t(mini.size() / 64);
    Append(mini, streams[i].data);
    // Each small stream is padded to a 64-byte boundary so the next one starts on a fresh mini
    // sector: a 100-byte stream takes 2 mini sectors, 128 bytes.
    mini.resize(up(mini.size(), 64) * 64);
  }
  const size_t miniSectors = mini.size() / 64;
  // A mini FAT sector holds 128 four-byte entries; the mini stream itself is stored in ordinary
  // 512-byte sectors.
  const size_t miniFatSectors = up(miniSectors, 128);
  const size_t miniStreamSectors = up(mini.size(), 512);
  size_t bigSectors = 0;
  for (const auto& s : streams)
    if (s.data.size() >= 4096) bigSectors += up(s.data.size(), 512);
  const size_t other = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  // Each FAT sector holds 128 entries, one of them spent on itself, so 127 per sector cover the
  // rest: 200 other sectors need 2 FAT sectors, 202 in all, within the 256 entries.
  const size_t fatSectors = up(other, 127);
  const size_t total = fatSectors + other;

  std::vector<uint32_t> fat(fatSectors * 128, kFree);
  uint32_t next = 0;
  // FAT sectors come first, numbered from 0, which lets the header's DIFAT list and the FAT write
  // below use the FAT index divided by 128 as the sector number.
  for (size_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
  // Hands out count consecutive sectors from next, links each to the following one and ends with
  // kEnd; a count of zero takes nothing and returns kEnd. The order of the calls below therefore
  // fixes the layout.
  const auto chain = [&](size_t count) {
    const uint32_t start = count ? next : kEnd;
    for (size_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEnd;
    return start;
  };
  const uint32_t dirStart = chain(dirSectors);
  const uint32_t miniFatStart = chain(miniFatSectors);
  const uint32_t miniStreamStart = chain(miniStreamSectors);
  std::vector<uint32_t> bigStart(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].data.size() >= 4096) bigStart[i] = chain(up(streams[i].data.size(), 512));

  // Sector n starts at byte 512 + n*512, after the header; the vector starts zeroed, so padding
  // and unwritten bytes stay zero.
  std::vector<uint8_t> f(512 + total * 512, 0);
  PutBytes(f, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  // Header fields of [MS-CFB]: minor and major version, byte order mark, sector shift 9 (512
  // bytes) and mini sector shift 6 (64 bytes).
  PutLE16(f, 24, 0x3E);
  PutLE16(f, 26, 3);
  PutLE16(f, 28, 0xFFFE);
  PutLE16(f, 30, 9);
  PutLE16(f, 32, 6);
  // FAT sector count, first directory sector, mini stream cutoff 4096 matching the split above,
  // mini FAT start and count, and kEnd for the DIFAT chain because no DIFAT sector is used.
  PutLE32(f, 44, uint32_t(fatSectors));
  PutLE32(f, 48, dirStart);
  PutLE32(f, 56, 4096);
  PutLE32(f, 60, miniFatSectors ? miniFatStart : kEnd);
  PutLE32(f, 64, uint32_t(miniFatSectors));
  PutLE32(f, 68, kEnd);
  // The 109 DIFAT slots in the header name FAT sectors 0 through fatSectors-1 and mark the rest
  // free.
  for (int i = 0; i < 109; ++i) PutLE32(f, 76 + i * 4, i < int(fatSectors) ? uint32_t(i) : kFree);
  const auto at = [](uint32_t sector) { return 512 + size_t(sector) * 512; };
  for (size_t i = 0; i < fat.size(); ++i) PutLE32(f, at(uint32_t(i / 128)) + (i % 128) * 4, fat[i]);

  std::vector<uint32_t> miniFat(miniFatSectors * 128, kFree);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (miniStart[i] == kEnd) continue;
    const size_t n = up(streams[i].data.size(), 64);
    // Mini FAT entries are indexed by mini sector: a 130-byte stream starting at mini sector 3
    // links 3 to 4 to 5 and ends at 5.
    for (size_t k = 0; k < n; ++k) miniFat[miniStart[i] + k] = k + 1 < n ? uint32_t(miniStart[i] + k + 1) : kEnd;
  }
  for (size_t i = 0; i < miniFat.size(); ++i) PutLE32(f, at(miniFatStart + uint32_t(i / 128)) + (i % 128) * 4, miniFat[i]);
  // The mini stream's sectors are consecutive, so byte i lands in sector miniStreamStart + i/512;
  // big streams are copied the same way below.
  for (size_t i = 0; i < mini.size(); ++i) f[at(miniStreamStart + uint32_t(i / 512)) + i % 512] = mini[i];
  for (size_t i = 0; i < streams.size(); ++i)
    if (bigStart[i] != kEnd)
      for (size_t k = 0; k < streams[i].data.size(); ++k) f[at(bigStart[i] + uint32_t(k / 512)) + k % 512] = streams[i].data[k];

  // Writes one 128-byte directory entry: the name as UTF-16LE, its byte length including the
  // terminator, object type, colour, left sibling, right sibling, child, start sector at 116 and
  // size at 120.
  const auto entry = [&](size_t index, const std::string& name, uint8_t type, uint32_t start, uint64_t size) {
    const size_t e = at(dirStart + uint32_t(index / 4)) + (index % 4) * 128;
    for (size_t k = 0; k < name.size(); ++k) PutLE16(f, e + k * 2, uint8_t(name[k]));
    PutLE16(f, e + 64, uint32_t(name.size() * 2 + 2));
    f[e + 66] = type;
    f[e + 67] = 1;  // black
    PutLE32(f, e + 68, kNone);
    // The entries form a tree of black nodes chained through right siblings: the root's child is
    // entry 1, entry i points to i+1, and the last stream entry has no sibling.
    PutLE32(f, e + 72, index > 0 && index < streams.size() ? uint32_t(index + 1) : kNone);
    PutLE32(f, e + 76, index == 0 && !streams.empty() ? 1 : kNone);
    PutLE32(f, e + 116, start);
    PutLE64(f, e + 120, size);
  };
  // The root's start and size describe the whole padded mini stream, so its size is a multiple of
  // 64.
  entry(0, "Root Entry", 5, mini.empty() ? kEnd : miniStreamStart, mini.size());
  const auto clsid = ident::GuidFromText(rootClsid.c_str());
  PutBytes(f, at(dirStart) + 80, {clsid.begin(), clsid.end()});
  for (size_t i = 0; i < streams.size(); ++i)
    entry(i + 1, streams[i].name, 2, miniStart[i] != kEnd ? miniStart[i] : bigStart[i], streams[i].data.size());
  // Entries left over in the last directory sector stay zeroed and empty, with their sibling and
  // child links set to none.
  for (size_t i = streams.size() + 1; i < dirSectors * 4; ++i) {
    const size_t e = at(dirStart + uint32_t(i / 4)) + (i % 4) * 128;
    PutLE32(f, e + 68, kNone);
    PutLE32(f, e + 72, kNone);
    PutLE32(f, e + 76, kNone);
  }
  return f;
}

// A summary information property set with 8-bit text properties.
inline std::vector<uint8_t> SummaryInformation(const std::string& title, const std::string& author,
                                               const std::string& templ, const std::string& app) {
  // Pairs of property id and value bytes, in the order they are written to the section.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> props;
  std::vector<uint8_t> cp;
  // Property 1, the code page, is a VT_I2 value 1252 padded to 8 bytes; it is always present,
  // while each text property is added only when non-empty.
  PutLE32(cp, 0, 2);  // VT_I2
  PutLE16(cp, 4, 1252);
  cp.resize(8);
  props.push_back({1, cp});
  const auto text = [&](uint32_t pid, const std::string& s) {
    if (s.empty()) return;
    std::vector<uint8_t> v;
    PutLE32(v, 0, 30);  // VT_LPSTR
    // The VT_LPSTR count includes the terminator, and the value is padded to a multiple of 4 with
    // room for that zero: "abc" grows from 11 to 12 bytes, "abcd" from 12 to 16.
    PutLE32(v, 4, uint32_t(s.size() + 1));
    PutText(v, 8, s);
    v.resize((v.size() + 1 + 3) / 4 * 4);
    props.push_back({pid, v});
  };
  text(2, title);
  text(4, author);
  text(7, templ);
  text(18, app);
  // The section starts with its size and property count, then one id and offset pair per property;
  // offsets count from the section start, so with two properties the first value sits at byte 24.
  std::vector<uint8_t> section(8 + props.size() * 8);
  PutLE32(section, 4, uint32_t(props.size()));
  for (size_t i = 0; i < props.size(); ++i) {
    PutLE32(section, 8 + i * 8, props[i].first);
    PutLE32(section, 12 + i * 8, uint32_t(section.size()));
    Append(section, props[i].second);
  }
  PutLE32(section, 0, uint32_t(section.size()));
  std::vector<uint8_t> s;
  // Property set stream header: byte order mark, one section, its format id, and the section
  // offset 48, just past this header.
  PutLE16(s, 0, 0xFFFE);
  PutLE32(s, 24, 1);
  PutBytes(s, 28, {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9});
  PutLE32(s, 44, 48);
  Append(s, section);
  return s;
}

}  // namespace identtest
