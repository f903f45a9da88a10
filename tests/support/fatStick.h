#pragma once
// A FAT stick as a destination: an image made by mkfs.vfat, mounted through
// fusefat (a FUSE file system: no kernel module, no loop device). FAT folds
// case ("README.TXT" and "readme.txt" are one name), has no unnamed files,
// no links and no FIFOs, and refuses a rename that must not replace: what
// the program meets on a USB stick. Where /dev/fuse or the tools are missing
// the stick says why, and the test skips with that reason. The stick has no
// volume label: fusefat would show one as a file in the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/testEnv.h"

namespace vt::test {

class FatStick {
 public:
  explicit FatStick(int megabytes = 32) {
    namespace fs = std::filesystem;
    const std::string mkfs = Tool("mkfs.vfat");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse is missing or not usable here: no FAT file system can be mounted through FUSE";
      return;
    }
    if (mkfs.empty() || !HaveTool("fusefat") || !HaveTool("fusermount")) {
      reason_ = "fusefat and dosfstools are not installed (scripts/install-deps.sh test)";
      return;
    }
    const fs::path image = dir_ / "stick.img";
    fs::create_directory(dir_ / "mnt");
    if (Run({"truncate", "-s", std::to_string(megabytes) + "M", image.string()}).exitCode != 0 ||
        Run({mkfs, image.string()}).exitCode != 0) {
      reason_ = "mkfs.vfat could not make the stick's image";
      return;
    }
    const CommandResult mount = Run({"fusefat", "-o", "rw+", image.string(), (dir_ / "mnt").string()});
    if (mount.exitCode != 0) {
      reason_ = "fusefat could not mount the stick: " + mount.err;
      return;
    }
    mounted_ = true;
    // The mount shows once the file system daemon answers.
    if (!WaitFor([this] { return MountedHere(); }, 30)) reason_ = "fusefat did not show its mount";
  }
  ~FatStick() {
    if (mounted_) Run({"fusermount", "-u", "-z", (dir_ / "mnt").string()});
  }
  FatStick(const FatStick&) = delete;
  FatStick& operator=(const FatStick&) = delete;

  // Empty when the stick is mounted; else why not.
  const std::string& SkipReason() const { return reason_; }
  std::filesystem::path Root() const { return dir_ / "mnt"; }

 private:
  // A program of sbin, which a user's PATH may leave out.
  static std::string Tool(const std::string& name) {
    if (HaveTool(name)) return name;
    for (const char* folder : {"/usr/sbin/", "/sbin/"})
      if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
    return {};
  }
  bool MountedHere() const {
    struct stat a {}, b {};
    return ::stat((dir_ / "mnt").c_str(), &a) == 0 && ::stat(dir_.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }

  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace vt::test

#define VT_REQUIRE_FAT_STICK(stick) \
  do {                              \
    if (!(stick).SkipReason().empty()) GTEST_SKIP() << (stick).SkipReason(); \
  } while (0)
