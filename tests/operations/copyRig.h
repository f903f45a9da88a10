#pragma once
// A copy-worker rig: a genisoimage disc with files of the sizes that matter,
// read through a scripted reader that can fail sectors or lose the disc, and
// the volume, host and collection the worker needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operations/dCopFil.h"
#include "operations/kCopFil.h"
#include "tests/disc/sourceDisc.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

namespace fs = std::filesystem;

// File data straight from the image, 16 sectors per read; before every read
// it acts as the host's busy callback does. Sectors can fail a number of
// times, and the disc can vanish before a given read.
class ScriptedReader : public TFileDataReader {
 public:
  ScriptedReader(const std::vector<uint8_t>& image, TWorkerHost& host) : image_(image), host_(host) {}
  std::map<uint32_t, int> failures;  // sector -> reads that fail
  int removeAtRead = -1;
  std::function<void(int)> beforeRead;
  int reads = 0;
  bool ready = true;

  TDriveResult CopyFileData(const TDirRecordEx& f, int64_t offset, const TChunkSink& out, const TChunkProc& onChunk,
                            const TBlockLender*, TReadAhead*) override {
    return Read(f, offset, f.Size - offset, out, onChunk);
  }
  bool IsDriveReady() override { return ready; }

 private:
  template <class Sink>
  TDriveResult Read(const TDirRecordEx& f, int64_t offset, int64_t size, Sink sink, const TChunkProc& onChunk) {
    constexpr int64_t kChunk = 16 * 2048;
    for (int64_t done = 0; done < size;) {
      if (beforeRead) beforeRead(reads);
      if (reads++ == removeAtRead) {
        ready = false;
        if (host_.OnDiscRemoved) host_.OnDiscRemoved();
      }
      if (host_.OnBusyProgress) host_.OnBusyProgress();
      if (host_.CancelRequested) return dr::kStop;
      if (!ready) return 2;
      const int64_t pos = offset + done;
      const int64_t n = std::min(kChunk - pos % kChunk, size - done);
      const uint32_t first = ExtentSector(f.Flags) + uint32_t(pos / 2048);
      for (uint32_t s = first; s <= first + uint32_t((n - 1) / 2048); ++s) {
        auto it = failures.find(s);
        if (it != failures.end() && it->second > 0) {
          --it->second;
          return 67;
        }
      }
      if (!sink(&image_[size_t(ExtentSector(f.Flags)) * 2048 + size_t(pos)], n, TBlockHold())) return dr::kWriteFailed;
      if (onChunk) onChunk(n);
      done += n;
    }
    return 0;
  }
  const std::vector<uint8_t>& image_;
  TWorkerHost& host_;
};

struct Rig {
  test::TempDir dir;
  std::vector<uint8_t> image;
  std::unique_ptr<test::IsoDisc> disc;
  TVolume volume;
  TSimpleWorkerHost host;
  std::unique_ptr<ScriptedReader> reader;
  TFileCollection root;
  THeadlessProgressRunner runner;
  THeadlessProgressForm* form = nullptr;

  // The disc's files (name, size) unless a test gives its own.
  static std::vector<std::pair<std::string, size_t>> UsualFiles() {
    return {{"empty.bin", 0},
            {"exact.bin", 65536},
            {"over.bin", 65537},
            {"big.bin", 300000},
            {"a b c/with blanks.txt", 10},
            {"Docs/Sub/Deep/deep.txt", 5000},
            {"Docs/hidden.txt", 3},
            {"Docs/Sub/s.bin", 100000},
            {"Zeta/z.txt", 1}};
  }

  // headless: the worker runs without windows; otherwise the caller has
  // installed the real progress dialog.
  explicit Rig(bool headless = true, const std::vector<std::pair<std::string, size_t>>& files = UsualFiles()) {
    for (const auto& [name, size] : files) {
      fs::create_directories((dir / "src" / name).parent_path());
      std::string data(size, 'x');
      for (size_t i = 0; i < size; ++i) data[i] = char((i * 31 + name.size()) % 251);
      test::WriteTextFile(dir / "src" / name, data);
      const fs::path p = dir / "src" / name;
      const timespec t[2] = {{1000000000, 0}, {1000000000 + 86400 * int(name.size()), 0}};
      ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    }
    test::IsoImage(dir / "src", dir / "disc.iso").Joliet().Hidden("hidden.txt").Make();
    image = test::ReadFileBytes(dir / "disc.iso");
    disc = std::make_unique<test::IsoDisc>(image);
    EXPECT_EQ(volume.BuildFromDisc(*disc), TVolumeBuild::Built);
    host.SetVolume(&volume);
    reader = std::make_unique<ScriptedReader>(image, host);
    EXPECT_TRUE(volume.FillCollection(&root, 1 << 16, nullptr, nullptr, nullptr));
    fs::create_directory(dir / "out");
    if (headless) {
      runner.onProcessMessages = [&](THeadlessProgressForm& f) { form = &f; };
      SetProgressRunner(&runner);
    }
  }
  ~Rig() { SetProgressRunner(nullptr); }

  std::vector<std::string> Copy(std::vector<int32_t> indices = {}) {
    if (indices.empty()) {
      for (int32_t i = 0; i < root.FolderCount(); ++i) indices.push_back(-1 - i);
      for (int32_t i = 0; i < root.FileCount(); ++i) indices.push_back(i);
    }
    TCopyRequest req;
    req.volume = &volume;
    req.reader = reader.get();
    req.host = &host;
    req.destination = (dir / "out").string();
    req.source = &root;
    req.indices = indices;
    std::vector<std::string> results = {"stale"};
    CopySelectedObjects(req, results);
    EXPECT_FALSE(host.CancelRequested);
    EXPECT_FALSE(host.OnBusyProgress);
    return results;
  }
  // Relative path -> contents of every file below a folder.
  std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& top) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(top))
      out[fs::relative(e.path(), top).string()] = e.is_directory() ? std::vector<uint8_t>{'/'} : test::ReadFileBytes(e.path());
    return out;
  }
  int32_t FileIndex(const std::string& name) {
    for (int32_t i = 0; i < root.FileCount(); ++i)
      if (root.GetName(i) == name) return i;
    return -1;
  }
  uint32_t FirstSector(const std::string& name) { return ExtentSector(root.GetFlags(FileIndex(name))); }
};

}  // namespace vt::test
