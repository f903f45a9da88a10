#pragma once
// Real drives behind a real kernel: Debian's kernel booted in QEMU (TCG)
// with an initramfs of busybox, the build's discprobe and its libraries
// (tests/support/make-guest-initramfs.sh), and QEMU's CD drives, an MMC
// implementation we did not write. The guest runs a script and writes what
// the host reads to its second serial port, in sections:
//   @@begin NAME / its standard output / @@stderr / its standard error / @@status N
// The host may eject a disc through the monitor socket when the guest asks
// ("@@eject NAME" on a line of its own), or change it for another image
// ("@@change NAME KEY", KEY one of the images given to Media), and answers
// "go" on the console once the monitor took it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

extern char** environ;

namespace vt::test {

// What the guest said of one step.
struct GuestStep {
  std::string out, err;
  int status = -1;
};

// The kernel to boot and its modules: the newest that Debian's kernel
// package installed. Empty when there is none.
struct GuestKernel {
  std::filesystem::path image, modules;
  static GuestKernel Find() {
    GuestKernel found;
    std::error_code ec;
    std::string best;
    for (const auto& e : std::filesystem::directory_iterator("/boot", ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("vmlinuz-", 0) != 0) continue;
      const std::string version = name.substr(8);
      if (!std::filesystem::exists("/lib/modules/" + version + "/modules.dep") || version < best) continue;
      best = version;
      found.image = e.path();
      found.modules = "/lib/modules/" + version;
    }
    return found;
  }
};

// Why QEMU cannot start here at all; empty when it can.
inline std::string GuestUnavailable() {
  if (!HaveTool("qemu-system-x86_64")) return "qemu-system-x86_64 is not installed";
  if (!HaveTool("busybox") || !std::filesystem::exists("/bin/busybox")) return "busybox is not installed";
  if (GuestKernel::Find().image.empty()) return "no kernel image with its modules in /boot and /lib/modules";
  return {};
}

// One CD drive of the guest.
struct GuestDrive {
  std::string id;    // the drive's name for the monitor ("cd0")
  std::string bus;   // "ide.0", "ide.1" (PIIX IDE, ATAPI) or "scsi" (virtio-scsi)
  std::string disc;  // the image file; empty for an empty drive
  int scsiId = -1;   // on virtio-scsi, its target; -1 the next free one
};

// One virtio-blk disk of the guest, found there by its serial number in
// /sys/block/vd*/serial. An image may be a disk and a CD drive's disc at
// once (neither locks it): what the guest writes to the disk, the drive
// reads, the host's page cache holding it for both.
struct GuestDisk {
  std::string serial;
  std::string file;
  bool readOnly = false;
};

class Guest {
 public:
  Guest(const TempDir& dir, std::vector<GuestDrive> drives, std::vector<GuestDisk> disks = {},
        std::filesystem::path data = {})
      : dir_(dir), drives_(std::move(drives)), disks_(std::move(disks)), data_(std::move(data)) {}

  // An image the guest may change a drive's disc for, by its key.
  void Media(const std::string& key, const std::string& image) { media_[key] = image; }

  // Boots the guest with the script, waits for it to power off (at most
  // `seconds`), ejecting discs when it asks. False when it did not end so.
  bool Run(const std::string& script, double seconds) {
    const GuestKernel kernel = GuestKernel::Find();
    WriteTextFile(dir_ / "guest.sh", script);
    std::vector<std::string> make = {(SourceDir() / "tests/support/make-guest-initramfs.sh").string(),
                                     BuildDir().string(), kernel.modules.string(), (dir_ / "guest.sh").string(),
                                     (dir_ / "initrd").string()};
    if (!data_.empty()) make.push_back(data_.string());
    const auto made = test::Run(make);
    if (made.exitCode != 0) {
      log_ = "the initramfs was not made: " + made.err;
      return false;
    }
    const std::string out = (dir_ / "serial1").string(), monitor = (dir_ / "monitor").string();
    std::vector<std::string> argv = {
        "qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "512", "-nographic", "-nodefaults",
        "-no-reboot", "-kernel", kernel.image.string(), "-initrd", (dir_ / "initrd").string(), "-append",
        "console=ttyS0 quiet loglevel=3 panic=-1 vt.drives=" + std::to_string(drives_.size()),
        "-serial", "stdio", "-chardev", "file,id=out,path=" + out, "-serial", "chardev:out",
        "-monitor", "unix:" + monitor + ",server,nowait", "-net", "none",
        "-trace", "enable=ide_atapi_cmd_error", "-trace", "enable=scsi_req_build_sense",
        "-D", (dir_ / "trace").string()};
    bool scsi = false;
    for (const GuestDrive& d : drives_) {
      if (d.bus == "scsi" && !scsi) {
        argv.insert(argv.end(), {"-device", "virtio-scsi-pci,id=scsi"});
        scsi = true;
      }
      const std::string target = d.scsiId >= 0 ? ",scsi-id=" + std::to_string(d.scsiId) : "";
      argv.insert(argv.end(), {"-drive", "if=none,id=" + d.id + ",media=cdrom" +
                                             (d.disc.empty() ? "" : ",format=raw,file.locking=off,file=" + d.disc),
                               "-device", d.bus == "scsi" ? "scsi-cd,drive=" + d.id + ",bus=scsi.0" + target
                                                          : "ide-cd,drive=" + d.id + ",bus=" + d.bus});
    }
    for (const GuestDisk& d : disks_)
      argv.insert(argv.end(), {"-drive", "if=none,id=" + d.serial + ",format=raw,file.locking=off,file=" + d.file +
                                             (d.readOnly ? ",readonly=on" : ""),
                               "-device", "virtio-blk-pci,drive=" + d.serial + ",serial=" + d.serial});
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    const int console = ::open((dir_ / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, console, 1);
    posix_spawn_file_actions_adddup2(&actions, console, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(console);
    if (spawned != 0) {
      ::close(input[1]);
      return false;
    }
    int status = 0;
    bool ended = false;
    size_t asked = 0;
    WaitFor(
        [&] {
          if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
          // An eject or a change the guest asks for, in order, each answered
          // once the monitor took it.
          const std::string said = ReadText(out);
          for (size_t at = said.find("@@", asked); at != std::string::npos; at = said.find("@@", at + 1)) {
            const size_t end = said.find('\n', at);
            if (end == std::string::npos) break;
            const std::string line = said.substr(at, end - at);
            asked = end;
            std::string command;
            if (line.rfind("@@eject ", 0) == 0) {
              command = "eject -f " + line.substr(8);
            } else if (line.rfind("@@change ", 0) == 0) {
              const std::string rest = line.substr(9);
              const size_t blank = rest.find(' ');
              const auto image = media_.find(blank == std::string::npos ? "" : rest.substr(blank + 1));
              if (image != media_.end()) command = "change " + rest.substr(0, blank) + " -f " + image->second;
            }
            if (command.empty()) continue;
            Monitor(monitor, command);
            const ssize_t w = ::write(input[1], "go\n", 3);
            (void)w;
          }
          return false;
        },
        seconds, 100);
    ::close(input[1]);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    log_ = ReadText(dir_ / "console");
    Parse(ReadText(out));
    return ended;
  }

  const std::map<std::string, GuestStep>& Steps() const { return steps_; }
  const GuestStep& Step(const std::string& name) const {
    static const GuestStep none;
    const auto found = steps_.find(name);
    return found == steps_.end() ? none : found->second;
  }
  // The console (kernel messages) and QEMU's own words, for a failure's message.
  const std::string& Log() const { return log_; }
  // The commands the drives refused as illegal requests (sense key 5), by
  // QEMU's trace: ATAPI and SCSI.
  int IllegalRequests() const {
    std::istringstream in(ReadText(dir_ / "trace"));
    int count = 0;
    for (std::string line; std::getline(in, line);)
      if ((line.find("ide_atapi_cmd_error") != std::string::npos && line.find("sense=0x5 ") != std::string::npos) ||
          (line.find("scsi_req_build_sense") != std::string::npos && line.find("key 0x05") != std::string::npos))
        ++count;
    return count;
  }

 private:
  static std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // One command to the monitor; its answer is not needed.
  static void Monitor(const std::string& socketPath, const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    const std::string line = command + "\n";
    const ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    // The monitor answers with its prompt once the command ran.
    std::string answer;
    char buf[256];
    WaitFor(
        [&] {
          const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) answer.append(buf, size_t(n));
          size_t prompts = 0;
          for (size_t at = answer.find("(qemu)"); at != std::string::npos; at = answer.find("(qemu)", at + 1)) ++prompts;
          return prompts >= 2;
        },
        20, 20);
    ::close(fd);
  }

  void Parse(const std::string& text) {
    std::istringstream in(text);
    std::string line, name;
    GuestStep step;
    bool inErr = false;
    while (std::getline(in, line)) {
      if (line.rfind("@@begin ", 0) == 0) {
        name = line.substr(8);
        step = {};
        inErr = false;
      } else if (line == "@@stderr") {
        inErr = true;
      } else if (line.rfind("@@status ", 0) == 0) {
        step.status = std::atoi(line.c_str() + 9);
        if (!name.empty()) steps_[name] = step;
        name.clear();
      } else if (!name.empty()) {
        (inErr ? step.err : step.out) += line + "\n";
      }
    }
  }

  const TempDir& dir_;
  std::vector<GuestDrive> drives_;
  std::map<std::string, std::string> media_;
  std::vector<GuestDisk> disks_;
  std::filesystem::path data_;
  std::map<std::string, GuestStep> steps_;
  std::string log_;
};

}  // namespace vt::test
