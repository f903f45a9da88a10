#pragma once
// What the fuzz targets share: files in memory that the code under test
// opens by path, a private folder for files it must write, and the compact
// form of a disc image that the disc targets take as their input.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::fuzz {

// An anonymous file in memory, reached by path as /proc/self/fd/N. Each Set
// replaces its contents; no disc is written.
class TMemoryFile {
 public:
  TMemoryFile() : fd_(memfd_create("vt-fuzz", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  ~TMemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  bool Set(const uint8_t* data, size_t size) {
    return fd_ >= 0 && ftruncate(fd_, 0) == 0 && (size == 0 || pwrite(fd_, data, size, 0) == ssize_t(size));
  }
  // Empties the file and gives it `size` bytes of zeroes.
  bool Resize(size_t size) { return fd_ >= 0 && ftruncate(fd_, 0) == 0 && ftruncate(fd_, off_t(size)) == 0; }
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
    return size == 0 || pwrite(fd_, data, size, off_t(offset)) == ssize_t(size);
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A private folder for one fuzzing process, in memory when /dev/shm is there
// (saves there cost no disc flushes), removed when the process ends.
inline const std::filesystem::path& ScratchFolder() {
  // Never destroyed, so that the clean-up at exit still finds it.
  static const std::filesystem::path* folder = [] {
    const std::string base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string templ = base + "/vt-fuzz-XXXXXX";
    const char* made = mkdtemp(templ.data());
    auto* p = new std::filesystem::path(made ? made : base);
    if (made) std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return p;
  }();
  return *folder;
}

// The compact form of a disc image of 2048-byte sectors: most sectors of a
// small volume are zeroes, and the meaningful bytes of the others come first.
//   bytes 0-1   the image's length in sectors (little-endian)
//   then records: sector number (2 bytes), byte count n (2 bytes, at most
//   2048), n bytes from the start of that sector; the rest reads as zeroes.
// A record past the given length makes the image longer; no image is longer
// than kMaxSparseSectors sectors.
inline constexpr uint32_t kMaxSparseSectors = 4096;

// Lays the image the input describes into `file`; false when the input is
// too short to name a length.
inline bool DecodeSparseDisc(const uint8_t* data, size_t size, TMemoryFile& file) {
  if (size < 2) return false;
  uint32_t sectors = uint32_t(data[0] | data[1] << 8);
  struct Record {
    uint32_t sector;
    const uint8_t* bytes;
    size_t count;
  };
  std::vector<Record> records;
  for (size_t pos = 2; pos + 4 <= size;) {
    const uint32_t sector = uint32_t(data[pos] | data[pos + 1] << 8);
    const size_t count = std::min<size_t>({size_t(data[pos + 2] | data[pos + 3] << 8), 2048, size - pos - 4});
    pos += 4;
    if (sector < kMaxSparseSectors) {
      records.push_back({sector, data + pos, count});
      sectors = std::max(sectors, sector + 1);
    }
    pos += count;
  }
  sectors = std::clamp<uint32_t>(sectors, 1, kMaxSparseSectors);
  if (!file.Resize(size_t(sectors) * 2048)) return false;
  for (const Record& r : records)
    if (!file.WriteAt(uint64_t(r.sector) * 2048, r.bytes, r.count)) return false;
  return true;
}

// The compact form of a whole image (seed making): every sector that is not
// all zeroes, without its trailing zeroes.
inline std::vector<uint8_t> EncodeSparseDisc(const std::vector<uint8_t>& image) {
  const size_t sectors = std::min<size_t>((image.size() + 2047) / 2048, kMaxSparseSectors);
  std::vector<uint8_t> out = {uint8_t(sectors), uint8_t(sectors >> 8)};
  for (size_t s = 0; s < sectors; ++s) {
    const size_t begin = s * 2048, end = std::min(image.size(), begin + 2048);
    size_t used = end - begin;
    while (used > 0 && image[begin + used - 1] == 0) --used;
    if (used == 0) continue;
    out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8), uint8_t(used), uint8_t(used >> 8)});
    out.insert(out.end(), image.begin() + long(begin), image.begin() + long(begin + used));
  }
  return out;
}

}  // namespace vt::fuzz
