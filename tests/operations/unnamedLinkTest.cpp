// A copy on a kernel that will not link an unnamed file by its descriptor
// alone (before Linux 6.10, without a privilege): the files are named
// through /proc/self/fd instead, and the descriptor is not asked again. Where
// neither way links, every file fails with its reason and none is named. The
// refusals are a seccomp filter's, in a child process: the choice of way
// lasts as long as the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kProgressApi.h"
#include "operations/dCdData.h"
#include "operations/dCopFil.h"
#include "operations/kWorkerHost.h"
#include "tests/support/emulatedVolume.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

// linkat calls the filter refused, each answered ENOENT by the handler.
std::atomic<int> refusedLinks{0};

void AnswerNoEntry(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  uc->uc_mcontext.gregs[REG_RAX] = -ENOENT;
#elif defined(__aarch64__)
  uc->uc_mcontext.regs[0] = uint64_t(-ENOENT);
#endif
  refusedLinks.fetch_add(1);
}

// Refuses linkat from now on in this process and the threads it starts:
// only the calls that name the file by descriptor (AT_EMPTY_PATH), or all.
// The call is trapped, not run, and answers ENOENT as such a kernel does.
bool RefuseLinks(bool onlyByDescriptor) {
  if (kArch == 0) return false;
  struct sigaction action {};
  action.sa_sigaction = AnswerNoEntry;
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  constexpr uint32_t kFlags = offsetof(seccomp_data, args) + 4 * sizeof(uint64_t);  // low half (little-endian)
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (onlyByDescriptor) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  const sock_fprog filter{uint16_t(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// What the copy in the child process did.
struct TChildCopy {
  bool filtered = false;
  size_t named = 0;
  int32_t notWritten = 0;
  std::vector<std::string> results;
  std::vector<std::string> said;  // the log and the questions
  int refused = 0;
};

void Put(std::string& out, const std::string& field) { out += std::to_string(field.size()) + ":" + field; }

std::string Take(const std::string& in, size_t& at) {
  const size_t colon = in.find(':', at);
  if (colon == std::string::npos) return {};
  const size_t size = std::stoul(in.substr(at, colon - at));
  at = colon + 1 + size;
  return in.substr(colon + 1, size);
}

// Copies the whole root of the disc to out in a child process whose links
// are refused as RefuseLinks says.
TChildCopy CopyInChild(test::EmulatedVolume& cd, const fs::path& out, bool onlyByDescriptor) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string report;
    const bool filtered = RefuseLinks(onlyByDescriptor);
    Put(report, filtered ? "1" : "0");
    if (filtered) {
      TSimpleWorkerHost host(&cd.volume);
      TCDFileDataReader data(cd.reader);
      THeadlessProgressRunner runner;
      SetProgressRunner(&runner);
      TScriptedMessageService boxes;
      const TCopyRequest req = cd.CopyRequest(data, host, out.string(), cd.RootEntries());
      std::vector<std::string> results;
      int32_t notWritten = 0;
      const size_t named = CopySelectedObjects(req, results, &notWritten);
      SetProgressRunner(nullptr);
      Put(report, std::to_string(named));
      Put(report, std::to_string(notWritten));
      Put(report, std::to_string(refusedLinks.load()));
      Put(report, std::to_string(results.size()));
      for (const auto& r : results) Put(report, r);
      std::vector<std::string> said = runner.lastLog;
      for (const auto& a : boxes.asked) said.push_back(a.request.msg);
      Put(report, std::to_string(said.size()));
      for (const auto& s : said) Put(report, s);
    }
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(2);
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
  TChildCopy copy;
  size_t at = 0;
  copy.filtered = Take(report, at) == "1";
  if (!copy.filtered) return copy;
  copy.named = std::stoul(Take(report, at));
  copy.notWritten = std::stoi(Take(report, at));
  copy.refused = std::stoi(Take(report, at));
  for (size_t n = std::stoul(Take(report, at)); n > 0; --n) copy.results.push_back(Take(report, at));
  for (size_t n = std::stoul(Take(report, at)); n > 0; --n) copy.said.push_back(Take(report, at));
  return copy;
}

class UnnamedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    // Small files the writer gathers, one read into its place there, one
    // larger than a writer's block, in folders of both lanes.
    const std::vector<std::pair<std::string, size_t>> sizes = {
        {"a.txt", 3},           {"b.bin", 5000},          {"c.bin", 40000},        {"d.bin", 300000},
        {"Docs/e.txt", 1200},   {"Docs/Sub/f.bin", 70000}, {"Zeta/g.txt", 0},      {"Zeta/h.bin", 9000}};
    for (const auto& [name, size] : sizes) {
      fs::create_directories((dir / "src" / name).parent_path());
      const std::string bytes = test::Pattern(size, int(name.size()));
      test::WriteTextFile(dir / "src" / name, bytes);
      source[name] = bytes;
    }
    for (const char* folder : {"Docs/", "Docs/Sub/", "Zeta/"}) source[folder] = "";
    iso = (dir / "disc.iso").string();
    ASSERT_TRUE(test::IsoImage(dir / "src", iso).Joliet().Made());
    fs::create_directory(dir / "out");
  }

  test::TempDir dir;
  std::string iso;
  std::map<std::string, std::string> source;
};

TEST_F(UnnamedLink, ARefusedDescriptorNamesEveryFileThroughProc) {
  test::EmulatedVolume cd(iso);
  ASSERT_NO_FATAL_FAILURE(cd.Open());
  const TChildCopy copy = CopyInChild(cd, dir / "out", true);
  if (!copy.filtered) GTEST_SKIP() << "this system installs no seccomp filter";
  EXPECT_EQ(copy.named, 8u);
  EXPECT_EQ(copy.notWritten, 0);
  EXPECT_EQ(copy.results.size(), 8u);
  EXPECT_EQ(copy.said, std::vector<std::string>{});
  // Refused once, or once in each of the writer's two lanes when both ask
  // at the same time, and then never asked again.
  EXPECT_GE(copy.refused, 1);
  EXPECT_LE(copy.refused, 2);
  EXPECT_TRUE(test::TreeContents(dir / "out") == source) << "a file missing, in part, or one more";
}

TEST_F(UnnamedLink, NoWayToLinkFailsEveryFileAndNamesNone) {
  test::EmulatedVolume cd(iso);
  ASSERT_NO_FATAL_FAILURE(cd.Open());
  const TChildCopy copy = CopyInChild(cd, dir / "out", false);
  if (!copy.filtered) GTEST_SKIP() << "this system installs no seccomp filter";
  EXPECT_EQ(copy.named, 0u);
  EXPECT_EQ(copy.notWritten, 8);
  EXPECT_EQ(copy.results, std::vector<std::string>{});
  // Each file is said once, in the order read, and nothing else is.
  const char* const order[] = {"a.txt", "b.bin", "c.bin", "d.bin", "Docs/e.txt", "Docs/Sub/f.bin", "Zeta/g.txt",
                               "Zeta/h.bin"};
  ASSERT_EQ(copy.said.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    std::string shown = std::string("\\") + order[i];
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(copy.said[i].rfind(shown + " was not written: ", 0), 0u) << copy.said[i];
  }
  EXPECT_GE(copy.refused, 8);
  std::map<std::string, std::string> folders;
  for (const auto& [path, bytes] : source)
    if (path.back() == '/') folders[path] = bytes;
  EXPECT_TRUE(test::TreeContents(dir / "out") == folders) << "a file named";
}

}  // namespace
}  // namespace vt
