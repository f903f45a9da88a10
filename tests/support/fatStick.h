#pragma once
// A FAT stick as a destination: an image made by mkfs.vfat, mounted through
// fusefat (a FUSE file system: no kernel module, no loop device). FAT folds
// case ("README.TXT" and "readme.txt" are one name), has no unnamed files,
// no links and no FIFOs, and refuses a rename that must not replace: what
// the program meets on a USB stick. Where /dev/fuse or the tools are missing
// the stick says why, and the test skips with that reason. The stick has no
// volume label: fusefat would show one as a file in the root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

// A program of sbin, which a user's PATH may leave out; empty when missing.
inline std::string SbinTool(const std::string& name) {
  if (HaveTool(name)) return name;
  for (const char* folder : {"/usr/sbin/", "/sbin/"})
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
  return {};
}

// Whether a file system is mounted on `mnt`, a folder of `dir`.
inline bool MountedOn(const std::filesystem::path& dir, const std::filesystem::path& mnt) {
  struct stat a {}, b {};
  return ::stat(mnt.c_str(), &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

class FatStick {
 public:
  // With debugLog, fusefat runs in the foreground with -d and writes every
  // request it gets there ("opcode: FSYNC"): what reaches the daemon.
  explicit FatStick(int megabytes = 32, const std::filesystem::path& debugLog = {}) {
    namespace fs = std::filesystem;
    const std::string mkfs = SbinTool("mkfs.vfat");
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
    if (!debugLog.empty()) {
      daemon_ = StartLogged({"fusefat", "-d", "-o", "rw+", image.string(), (dir_ / "mnt").string()}, debugLog);
      if (daemon_ <= 0) {
        reason_ = "fusefat could not be started";
        return;
      }
    } else if (const CommandResult mount = Run({"fusefat", "-o", "rw+", image.string(), (dir_ / "mnt").string()});
               mount.exitCode != 0) {
      reason_ = "fusefat could not mount the stick: " + mount.err;
      return;
    }
    mounted_ = true;
    // The mount shows once the file system daemon answers.
    if (!WaitFor([this] { return MountedHere(); }, 30)) reason_ = "fusefat did not show its mount";
  }
  ~FatStick() {
    if (mounted_) Run({"fusermount", "-u", "-z", (dir_ / "mnt").string()});
    if (daemon_ > 0) {
      int status = 0;
      ::waitpid(daemon_, &status, 0);
    }
  }
  FatStick(const FatStick&) = delete;
  FatStick& operator=(const FatStick&) = delete;

  // Empty when the stick is mounted; else why not.
  const std::string& SkipReason() const { return reason_; }
  std::filesystem::path Root() const { return dir_ / "mnt"; }

 private:
  bool MountedHere() const { return MountedOn(dir_.path(), dir_ / "mnt"); }

  // Starts argv (searched on PATH) with its standard error going to log.
  static pid_t StartLogged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  TempDir dir_;
  bool mounted_ = false;
  pid_t daemon_ = -1;
  std::string reason_;
};

// An NTFS or exFAT drive as a destination, each mounted through FUSE as a
// user's is: ntfs-3g with windows_names (it answers EINVAL to a name
// Windows refuses: "*:<>?\\| and CON, AUX, ...), and exfat-fuse on a loop
// device (it answers ENOENT to such a name). Neither has unnamed files nor,
// through FUSE, a rename that refuses to replace. Where /dev/fuse, a loop
// device or the tools are missing the drive says why, and the test skips.
class WindowsDrive {
 public:
  enum Kind { ntfs, exfat };
  explicit WindowsDrive(Kind kind, int megabytes = 32) {
    namespace fs = std::filesystem;
    const char* const mkfs = kind == ntfs ? "mkntfs" : "mkfs.exfat";
    const char* const mounter = kind == ntfs ? "ntfs-3g" : "mount.exfat-fuse";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse is missing or not usable here: no drive can be mounted through FUSE";
      return;
    }
    const std::string make = SbinTool(mkfs), mount = SbinTool(mounter);
    if (make.empty() || mount.empty() || !HaveTool("fusermount")) {
      reason_ = std::string(mkfs) + " and " + mounter + " are not installed (scripts/install-deps.sh test)";
      return;
    }
    const fs::path image = dir_ / "drive.img";
    fs::create_directory(dir_ / "mnt");
    if (Run({"truncate", "-s", std::to_string(megabytes) + "M", image.string()}).exitCode != 0) {
      reason_ = "the drive's image could not be made";
      return;
    }
    const CommandResult made = kind == ntfs ? Run({make, "-F", "-f", "-q", image.string()}) : Run({make, image.string()});
    if (made.exitCode != 0) {
      reason_ = std::string(mkfs) + " could not make the drive's image: " + made.err;
      return;
    }
    std::string device = image.string();
    if (kind == exfat) {
      // exfat-fuse started by root takes a block device only.
      const CommandResult loop = Run({SbinTool("losetup"), "-f", "--show", image.string()});
      if (loop.exitCode != 0 || loop.out.empty()) {
        reason_ = "no loop device for the exFAT image here: " + loop.err;
        return;
      }
      loop_ = loop.out.substr(0, loop.out.find('\n'));
      device = loop_;
    }
    const CommandResult mounted = kind == ntfs ? Run({mount, "-o", "windows_names", device, (dir_ / "mnt").string()})
                                               : Run({mount, device, (dir_ / "mnt").string()});
    if (mounted.exitCode != 0) {
      reason_ = std::string(mounter) + " could not mount the drive: " + mounted.err;
      return;
    }
    mounted_ = true;
    if (!WaitFor([this] { return MountedHere(); }, 30)) reason_ = std::string(mounter) + " did not show its mount";
  }
  ~WindowsDrive() {
    if (mounted_) Run({"fusermount", "-u", "-z", (dir_ / "mnt").string()});
    if (!loop_.empty()) Run({SbinTool("losetup"), "-d", loop_});
  }
  WindowsDrive(const WindowsDrive&) = delete;
  WindowsDrive& operator=(const WindowsDrive&) = delete;

  const std::string& SkipReason() const { return reason_; }
  std::filesystem::path Root() const { return dir_ / "mnt"; }

 private:
  bool MountedHere() const { return MountedOn(dir_.path(), dir_ / "mnt"); }

  TempDir dir_;
  bool mounted_ = false;
  std::string loop_;
  std::string reason_;
};

}  // namespace vt::test

#define VT_REQUIRE_FAT_STICK(stick) \
  do {                              \
    if (!(stick).SkipReason().empty()) GTEST_SKIP() << (stick).SkipReason(); \
  } while (0)
