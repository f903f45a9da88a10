// Prints, per file, the identifier library's full and quick answers as the
// program gets them through its binding of libident.so (beside this tool's
// folder, in the build tree's top folder):
//   path, then for the full identification: result, state, reliability,
//   extension, description, declared length, proposed name; then for the
//   quick identification of the first 2048 bytes: result, state,
//   reliability, extension, description. Fields are separated by tabs.
// Usage: identinfo [-t seconds] [-f list-file | file...]
// A file that takes longer than the limit (default 10 s) ends the run with
// its path on standard error and exit code 3.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "disc/model/IdentAPI.h"
#include "platform/pUniqueFd.h"

namespace {

const char* gCurrent = "";

void OnTimeout(int) {
  const char msg[] = "identinfo: time limit exceeded on ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, gCurrent, std::strlen(gCurrent));
  (void)!write(2, "\n", 1);
  _exit(3);
}

std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void Report(const std::string& path) {
  gCurrent = path.c_str();
  const std::filesystem::path p(path);

  ident::TIdentifierInfo info;
  std::memset(&info, 0, sizeof info);
  ident::SetText(info.Folder, p.parent_path().string());
  ident::SetText(info.FileName, p.filename().string());
  const bool full = vt::IdentifyFile(info);
  const std::string proposed = ident::GetText(info.ProposedName);

  std::vector<uint8_t> head(2048, 0);
  int64_t size = 0;
  if (const vt::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); fd) {
    const ssize_t n = ::pread(fd.Get(), head.data(), head.size(), 0);
    size = n > 0 ? n : 0;
  }
  ident::TIdentifierQuickInfo quick;
  std::memset(&quick, 0, sizeof quick);
  quick.Data = head.data();
  quick.Count = 2048;
  quick.FileSize = size;
  const bool q = vt::IdentifyBuffer(quick);

  std::printf("%s\t%d\t%d\t%d\t%s\t%s\t%lld\t%s\t%d\t%d\t%d\t%s\t%s\n", Clean(path).c_str(), full ? 1 : 0, info.State,
              info.Reliability, Clean(ExtensionOf(proposed)).c_str(), Clean(ident::GetText(info.Description)).c_str(),
              static_cast<long long>(info.DataLength), Clean(proposed).c_str(), q ? 1 : 0, quick.State,
              quick.Reliability, Clean(ident::GetText(quick.Extension)).c_str(),
              Clean(ident::GetText(quick.Description)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned limit = 10;
  std::vector<std::string> files;
  std::string list;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-t" && i + 1 < argc) {
      limit = unsigned(std::stoul(argv[++i]));
    } else if (a == "-f" && i + 1 < argc) {
      list = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  if (!list.empty()) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files.push_back(line);
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  vt::SetIdentifierLibraryPath(self.parent_path().parent_path() / "libident.so");
  if (vt::GetIdentifierVersion() == 0) {
    std::fprintf(stderr, "identinfo: libident.so not found beside %s\n", self.parent_path().parent_path().c_str());
    return 2;
  }
  signal(SIGALRM, OnTimeout);
  for (const auto& f : files) {
    alarm(limit);
    Report(f);
  }
  alarm(0);
  vt::UnloadIdentifier();
  return 0;
}
