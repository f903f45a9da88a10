/*
 * Works out the program's folders from environment variables: a set $VANTOREL_HOME takes the place
 * of the XDG folders, and every folder text returned ends in "/". MakeHomeAbsolute and
 * HoldHomeFolder rewrite $VANTOREL_HOME, and ConfigFolder and DefaultImagesFolder read it on each
 * call, so they answer the rewritten path.
 */
#include "foundation/kAppPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"
#include "platform/pOwnFiles.h"

namespace vt {

namespace {
std::string Env(const char* name) {
  // An unset variable and an empty one both give an empty text, so callers treat them alike.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under $HOME.
std::string XdgFolder(const char* var, const char* fallback) {
  std::string v = Env(var);
  // A relative value is ignored: XDG_CONFIG_HOME="cfg" gives $HOME/.config/.
  if (!v.empty() && v[0] == '/') return AddTrailingSlash(v);
  std::string home = Env("HOME");
  // With no HOME the fallback lies under /tmp/.
  if (home.empty()) home = "/tmp";
  return AddTrailingSlash(home) + fallback;
}
}  // namespace

std::string ConfigFolder() {
  const std::string home = Env("VANTOREL_HOME");
  if (!home.empty()) return AddTrailingSlash(home);
  return XdgFolder("XDG_CONFIG_HOME", ".config/") + "vantorel/";
}

std::string ConfigFilePath() { return ConfigFolder() + "VANTOREL.CFG"; }

std::string DefaultImagesFolder() {
  const std::string home = Env("VANTOREL_HOME");
  if (!home.empty()) return AddTrailingSlash(home) + "images/";
  return XdgFolder("XDG_DATA_HOME", ".local/share/") + "vantorel/images/";
}

std::string SystemTempFolder() {
  const std::string t = Env("TMPDIR");
  return AddTrailingSlash(!t.empty() && t[0] == '/' ? t : "/tmp");
}

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink does not add a terminating zero, so the length it returns is used; failure gives
  // "./".
  if (n <= 0) return "./";
  std::string path(buf.data(), size_t(n));
  const size_t slash = path.rfind('/');
  // "/usr/bin/vantorel" gives "/usr/bin/".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string LibraryPath(const std::string& named) {
  // "libx.so" becomes the executable's folder plus "libx.so"; "./libx.so" is returned unchanged.
  if (named.empty() || named.find('/') != std::string::npos) return named;
  return ExecutableFolder() + named;
}

std::string ForeignFoldersProblem() {
  std::string why;
  for (const std::string& folder : {ConfigFolder(), DefaultImagesFolder()})
    if (!platform::IsOwnFolder(folder, why)) return why;
  return {};
}

void MakeHomeAbsolute() {
  const std::string home = Env("VANTOREL_HOME");
  if (home.empty() || home[0] == '/') return;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(home, ec).lexically_normal();
  // When the path cannot be made absolute, the variable stays relative.
  if (!ec) ::setenv("VANTOREL_HOME", absolute.c_str(), 1);
}

bool HoldHomeFolder(std::string& why) {
  why.clear();
  const std::string home = Env("VANTOREL_HOME");
  if (home.empty()) return true;
  platform::TOwnFolder held = platform::HoldOwnFolder(home, true, why);
  if (!held.Valid()) return false;
  ::setenv("VANTOREL_HOME", held.path.c_str(), 1);
  platform::SetHomeFolder(std::move(held));
  return true;
}

bool ForceFolders(const std::string& folder) { return MakeFolders(folder, 0755); }

}  // namespace vt
