#pragma once
// Our own read-only reader of compound files ([MS-CFB]: header, FAT, DIFAT,
// mini FAT and mini stream, directory entries) and of property sets
// ([MS-OLEPS]: code page and text properties), in place of the system's
// structured storage. Every chain is followed with a loop check.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ident {

class TkIdentStream;

struct TOle2Entry {
  std::string Name;  // UTF-8
  uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
  uint32_t Left = 0xFFFFFFFF, Right = 0xFFFFFFFF, Child = 0xFFFFFFFF;
  std::array<uint8_t, 16> Clsid{};
  uint32_t Start = 0;
  uint64_t Size = 0;
};

class TOle2Storage {
 public:
  // The most of one stream that is read into memory.
  static constexpr uint64_t kMaxStreamRead = 16 << 20;

  explicit TOle2Storage(TkIdentStream& file);
  bool IsOpen() const { return fOpen; }
  const TOle2Entry& Root() const { return fEntries[0]; }
  const std::vector<TOle2Entry>& Entries() const { return fEntries; }

  // A stream of the root storage by name (compared without regard to case),
  // -1 when there is none.
  int FindRootStream(const std::string& name) const;
  // Up to `count` bytes of a stream from `offset`.
  bool ReadStream(int entry, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) const;

 private:
  bool ReadHeader();
  bool ReadChain(const std::vector<uint32_t>& fat, uint32_t start, size_t limit, std::vector<uint32_t>& chain) const;
  bool ReadSector(uint32_t sector, uint8_t* out) const;

  TkIdentStream& fFile;
  bool fOpen = false;
  uint32_t fSectorSize = 512, fMiniSectorSize = 64, fMiniCutoff = 4096;
  std::vector<uint32_t> fFat, fMiniFat, fMiniStreamChain;
  std::vector<TOle2Entry> fEntries;
};

// The summary information property set of a compound file.
struct TOle2Summary {
  std::string Title, Author, Template, AppName;
};

bool ReadSummaryInformation(const TOle2Storage& storage, TOle2Summary& summary);

}  // namespace ident
