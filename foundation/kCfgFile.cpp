#include "foundation/kCfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "foundation/kAppPaths.h"
#include "foundation/kNewFile.h"
#include "foundation/kPakedIO.h"
#include "foundation/kStreams.h"
#include "foundation/kSysUtil.h"
#include "platform/pInputFile.h"
#include "platform/pOwnFiles.h"

namespace vt {

// --- Comma text ----------------------------------------------------------------

std::string GetCommaText(const std::vector<std::string>& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& s = items[i];
    bool quote = false;
    for (unsigned char c : s)
      if (c <= ' ' || c == '"' || c == ',') quote = true;
    if (quote) {
      out += '"';
      for (char c : s) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += s;
    }
    if (i + 1 < items.size()) out += ',';
  }
  return out;
}

std::vector<std::string> SetCommaText(const std::string& text) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  const auto isBlank = [&](size_t i) {
    return i < n && uint8_t(text[i]) >= 1 && uint8_t(text[i]) <= ' ';
  };
  while (isBlank(p)) ++p;
  while (p < n && text[p] != '\0') {
    std::string s;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            s += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && uint8_t(text[p]) > ' ' && text[p] != ',') ++p;
      s = text.substr(start, p - start);
    }
    items.push_back(std::move(s));
    while (isBlank(p)) ++p;
    if (p < n && text[p] == ',') {
      if (p + 1 >= n) items.emplace_back();  // a trailing comma adds an empty item
      do {
        ++p;
      } while (isBlank(p));
    }
  }
  return items;
}

std::optional<int32_t> ParseInteger(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  if (p >= text.size()) return std::nullopt;
  if (text[p] == '$') {
    ++p;
    if (p >= text.size() || text.size() - p > 8) return std::nullopt;
    uint32_t v = 0;
    for (; p < text.size(); ++p) {
      const char c = text[p];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v << 4 | uint32_t(d);
    }
    // Hexadecimal covers all 32 bits: $FFFFFFFF is -1.
    return negative ? int32_t(0u - v) : int32_t(v);
  }
  int64_t v = 0;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return int32_t(v);
}

// --- Fatal report --------------------------------------------------------------

namespace {
TFatalErrorReporter& Reporter() {
  static TFatalErrorReporter r;
  return r;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string NoLineBreaks(std::string s) {
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}
}  // namespace

void SetFatalErrorReporter(TFatalErrorReporter reporter) { Reporter() = std::move(reporter); }

void ReportFatalError(const std::string& text, const std::string& caption) {
  if (Reporter())
    Reporter()(text, caption);
  else
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

// --- TConfigFile ---------------------------------------------------------------

TConfigFile::TConfigFile(std::string path, uint32_t sectionId, int32_t sectionParameter, std::string reach)
    : path_(std::move(path)), reach_(std::move(reach)), sectionId_(sectionId), sectionParameter_(sectionParameter) {
  if (reach_.empty()) reach_ = path_;
  // The link that was there at the start (a dotfile kept elsewhere) is the
  // one the save may follow; one that appears later is not.
  struct stat st {};
  if (!reach_.empty() && ::lstat(reach_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    startLink_ = true;
    linkDevice_ = st.st_dev;
    linkInode_ = st.st_ino;
  }
  loaded_ = LoadFromFile();
}

std::string TConfigFile::Shown(std::string text) const {
  if (reach_ == path_) return text;
  // The folder's part of each name: the file's own name is the same.
  const std::string from = reach_.substr(0, reach_.rfind('/') + 1), to = path_.substr(0, path_.rfind('/') + 1);
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool TConfigFile::LoadFromFile() {
  loadProblem_.clear();
  if (!FileOrFolderExists(reach_)) return false;
  lines_.clear();
  // Settings name libraries to load and folders to write: only the user's
  // own file is taken (one another user, or root, left in the folder is not).
  struct stat st {};
  if (::stat(reach_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid()) {
    loadProblem_ = path_ + " belongs to " + platform::UserName(st.st_uid) + ", not to " +
                   platform::UserName(::geteuid());
    return false;
  }
  std::string bytes;
  if (!platform::ReadBoundedFile(reach_, kMaxConfigFileBytes, "a settings file", bytes, loadProblem_)) {
    loadProblem_ = Shown(loadProblem_);
    return false;
  }
  try {
    if (LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) return true;
  } catch (const EStreamError&) {
    // A section that cannot be read as its header claims: the file is damaged.
  }
  lines_.clear();
  loadProblem_ = path_ + " is damaged or not a settings file";
  return false;
}

bool TConfigFile::LoadFromBytes(ByteSpan v) {
  lines_.clear();
  if (v.size() <= kSectionHeaderSize) return false;
  const TSectionHeader h = ParseSectionHeader(v);
  if (h.id != sectionId_ || uint64_t(h.size) != v.size() - 8 || h.parameter != sectionParameter_)
    return false;
  TSectionReader reader(v);
  if (!reader.Valid()) return false;
  std::string text(size_t(reader.DataSize()), '\0');
  reader.ReadData(text.data(), int64_t(text.size()));
  // Lines end at CR, at LF, or at a CR LF pair.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines_.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines_.push_back(text.substr(start));
  return true;
}

namespace {

// A settings file linked to something that is not a regular file (/dev/null
// is the usual way to keep no settings), or to nothing, is the user's choice
// and stays as it is: the settings of the run are not saved, and nothing is
// said about it.
bool LeftAlone(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

// What earlier versions named the temporary file of a save in progress.
bool IsLegacyTemporary(std::string_view name) {
  constexpr std::string_view kStem = ".VANTOREL.CFG.";
  return name.size() == kStem.size() + 6 && name.substr(0, kStem.size()) == kStem;
}

}  // namespace

bool TConfigFile::SavePathChanged(std::string& why) const {
  if (reach_.empty()) return false;
  const size_t slash = reach_.rfind('/');
  if (slash != std::string::npos && !platform::IsOwnFolder(reach_.substr(0, slash + 1), why)) {
    why = Shown(why);
    return true;
  }
  struct stat st {};
  if (::lstat(reach_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (startLink_ && st.st_dev == linkDevice_ && st.st_ino == linkInode_) return false;
  why = path_ + " became a symbolic link while Vantorel ran; it is not followed and stays as it is";
  return true;
}

bool TConfigFile::SaveToFile() {
  if (LeftAlone(reach_) || keepFile_) return false;
  if (lines_.size() > 1) {
    std::mt19937_64 rng(
        uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    for (size_t i = 0; i + 1 < lines_.size(); ++i) {
      const size_t j = std::uniform_int_distribution<size_t>(0, lines_.size() - i - 1)(rng);
      if (j != 0) std::swap(lines_[i], lines_[i + j]);
    }
  }
  if (lines_.empty()) return true;
  // The path is judged again as at the start: what changed meanwhile (a link
  // put in place of the file, the folder given to another user) is never
  // written through.
  if (std::string why; SavePathChanged(why)) {
    ReportFatalError("Unable to save configuration data.\n\r" + why + ".", "Fatal Error");
    return false;
  }
  bool ok = false;
  try {
    TSectionWriter section(sectionId_, sectionParameter_);
    for (const auto& line : lines_) {
      section.WriteData(line.data(), int64_t(line.size()));
      section.WriteData("\r\n", 2);
    }
    TMemoryStream out;
    section.SaveToStream(out);
    const size_t slash = reach_.rfind('/');
    if (slash != std::string::npos) ForceFolders(reach_.substr(0, slash + 1));
    ok = SaveFileAtomically(reach_, out.Memory(), size_t(out.Size()));
  } catch (const EStreamError&) {
    ok = false;
  }
  if (!ok)
    ReportFatalError("Unable to save configuration data.\n\rPossible disk is write-protected.",
                     "Fatal Error");
  return ok;
}

int TConfigFile::FindLine(const std::string& name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const size_t eq = lines_[i].find('=');
    if (eq != std::string::npos && SameText(lines_[i].substr(0, eq), name)) return int(i);
  }
  return -1;
}

bool TConfigFile::ReadString(const std::string& name, std::string& value) const {
  const int i = FindLine(name);
  value = i < 0 ? std::string() : lines_[size_t(i)].substr(lines_[size_t(i)].find('=') + 1);
  return !value.empty();
}

void TConfigFile::WriteString(const std::string& name, const std::string& value) {
  const int i = FindLine(name);
  if (value.empty()) {
    if (i >= 0) lines_.erase(lines_.begin() + i);
    return;
  }
  std::string line = NoLineBreaks(name) + "=" + NoLineBreaks(value);
  if (i >= 0)
    lines_[size_t(i)] = std::move(line);
  else
    lines_.push_back(std::move(line));
}

bool TConfigFile::ReadInteger(const std::string& name, int32_t& value) const {
  std::string text;
  if (!ReadString(name, text)) return false;
  const auto v = ParseInteger(text);
  if (!v) return false;
  value = *v;
  return true;
}

void TConfigFile::WriteInteger(const std::string& name, int32_t value) {
  WriteString(name, std::to_string(value));
}

int32_t TConfigFile::ReadIntegers(const std::string& name, int32_t* values, int32_t count) const {
  std::string text;
  if (!values || count <= 0 || !ReadString(name, text)) return 0;
  const auto items = SetCommaText(text);
  int32_t stored = 0;
  for (const auto& item : items) {
    if (stored >= count) break;
    const auto v = ParseInteger(item);
    if (!v) return 0;
    values[stored++] = *v;
  }
  return stored;
}

void TConfigFile::WriteIntegers(const std::string& name, const int32_t* values, int32_t count) {
  if (!values || count < 1) return;
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += std::to_string(values[i]);
  }
  WriteString(name, text);
}

bool TConfigFile::LoadProperty(TPublishedObject& control, const std::string& propertyName) {
  const auto kind = control.FindPublishedProperty(propertyName);
  if (!kind) return false;
  const std::string key = control.ComponentName() + "." + propertyName;
  switch (*kind) {
    case TPropertyKind::Ordinal: {
      int32_t v = 0;
      if (!ReadInteger(key, v)) return false;
      control.SetOrdinal(propertyName, v);
      return true;
    }
    case TPropertyKind::String: {
      std::string s;
      if (!ReadString(key, s)) return false;
      control.SetString(propertyName, s);
      return true;
    }
    case TPropertyKind::StringList: {
      std::string s;
      if (!ReadString(key, s)) return false;
      control.SetStrings(propertyName, SetCommaText(s));
      return true;
    }
  }
  return false;
}

void TConfigFile::SaveProperty(const TPublishedObject& control, const std::string& propertyName) {
  const auto kind = control.FindPublishedProperty(propertyName);
  if (!kind) return;
  const std::string key = control.ComponentName() + "." + propertyName;
  switch (*kind) {
    case TPropertyKind::Ordinal:
      WriteString(key, std::to_string(control.GetOrdinal(propertyName)));
      break;
    case TPropertyKind::String: WriteString(key, control.GetString(propertyName)); break;
    case TPropertyKind::StringList: {
      const auto items = control.GetStrings(propertyName);
      WriteString(key, items.empty() ? std::string() : GetCommaText(items));
      break;
    }
  }
}

// --- An unreadable file ----------------------------------------------------------

namespace {

// Renames a file of folder without replacing anything: false, with errno,
// when `to` is taken or the rename fails.
bool RenameNoReplace(const std::string& folder, const std::string& from, const std::string& to) {
  int error = 0;
  const TNewOutput::TPlaced placed = RenameEntry(TFolder::Open(folder), from, to, {}, &error);
  if (placed == TNewOutput::placed) return true;
  errno = placed == TNewOutput::taken ? EEXIST : error;
  return false;
}

}  // namespace

std::string KeepUnreadableConfigFile(TConfigFile& store) {
  // A link to a device or to nothing is a choice, not damage: left alone.
  if (store.LoadProblem().empty() || LeftAlone(store.Reach())) return {};
  const std::string said = "The settings file could not be read: " + store.LoadProblem() + ".";
  // A link to a file kept elsewhere (a dotfile) is the user's arrangement:
  // neither the link nor the file it names is moved, and the save, which
  // would write that file, is not made.
  struct stat st {};
  if (::lstat(store.Reach().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    store.KeepFileAsItIs();
    return said + "^^It is a link, left as it is with the file it names: every setting starts from its default, "
                  "and none is saved when Vantorel ends.";
  }
  int error = EEXIST;
  const size_t slash = store.Reach().rfind('/');
  const std::string folder = store.Reach().substr(0, slash + 1), name = store.Reach().substr(slash + 1);
  const std::string shown = store.Path().substr(0, store.Path().rfind('/') + 1);
  for (int n = 1; n <= 99 && error == EEXIST; ++n) {
    const std::string kept = name + ".bad" + (n == 1 ? std::string() : std::to_string(n));
    if (RenameNoReplace(folder, name, kept))
      return said + "^^It is kept as " + shown + kept + ", and every setting starts from its default.";
    error = errno;
  }
  store.KeepFileAsItIs();
  return said + "^^It could not be kept aside (" + std::strerror(error) +
         "), so it stays as it is: every setting starts from its default, and none is saved when Vantorel ends.";
}

// --- The global store ----------------------------------------------------------

TConfigFile* ConfigFile = nullptr;

namespace {
std::string& StartNote() {
  static std::string note;
  return note;
}
}  // namespace

void CreateConfigFile() {
  if (ConfigFile) return;
  // $VANTOREL_HOME, held since the start, is reached through its descriptor.
  const platform::TOwnFolder& home = platform::HomeFolder();
  const std::string reach = home.Valid() ? home.Reach("VANTOREL.CFG") : ConfigFilePath();
  // Saves that a kill cut short left their temporary files behind.
  RemoveStaleTemporaries(reach.substr(0, reach.rfind('/') + 1), IsLegacyTemporary);
  ConfigFile = new TConfigFile(ConfigFilePath(), kConfigSectionId, kConfigSectionParameter, reach);
  StartNote() = KeepUnreadableConfigFile(*ConfigFile);
}

const std::string& ConfigFileStartNote() { return StartNote(); }

void FreeConfigFile() {
  if (ConfigFile) ConfigFile->SaveToFile();
  delete ConfigFile;
  ConfigFile = nullptr;
}

}  // namespace vt
