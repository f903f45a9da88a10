#pragma once
// The store of every persistent setting: lines "name=value" (names compared
// without regard to case), kept in memory for the run, read from the
// configuration file at start and written back at the end. The file is one
// packed section (id 314159265, parameter -100) holding the lines, each ended
// by CR LF, in an order shuffled at every save.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kBytes.h"

namespace vt {

constexpr uint32_t kConfigSectionId = 314159265;
constexpr int32_t kConfigSectionParameter = -100;
// A settings file is some kilobytes of packed text. A larger one is no
// settings file and is not read: a file of 1.5 GB took half a minute and
// as much memory before the first window.
constexpr uint64_t kMaxConfigFileBytes = 4 << 20;

// Comma text of the class library: items separated by commas (and blanks when
// reading); an item with a blank, a control character, a comma or a double
// quote is written in double quotes with its quotes doubled; a list of one
// empty item is written "".
std::string GetCommaText(const std::vector<std::string>& items);
std::vector<std::string> SetCommaText(const std::string& text);

// Integer text: optional blanks and sign, then decimal digits or "$" and
// hexadecimal digits; 32 bits.
std::optional<int32_t> ParseInteger(const std::string& text);

// The published properties of a control, as the store sees them. The window
// toolkit implements it over its controls; headless code can too.
enum class TPropertyKind { Ordinal, String, StringList };
class TPublishedObject {
 public:
  virtual ~TPublishedObject() = default;
  virtual std::string ComponentName() const = 0;
  // The kind of the published property of that name, or none.
  virtual std::optional<TPropertyKind> FindPublishedProperty(const std::string& name) const = 0;
  virtual int64_t GetOrdinal(const std::string& name) const = 0;
  virtual void SetOrdinal(const std::string& name, int64_t value) = 0;
  virtual std::string GetString(const std::string& name) const = 0;
  virtual void SetString(const std::string& name, const std::string& value) = 0;
  virtual std::vector<std::string> GetStrings(const std::string& name) const = 0;
  virtual void SetStrings(const std::string& name, const std::vector<std::string>& value) = 0;
};

// Shows the fatal report of a failed save (text, caption). Until the window
// toolkit installs its message box, the report goes to standard error.
using TFatalErrorReporter = std::function<void(const std::string& text, const std::string& caption)>;
void SetFatalErrorReporter(TFatalErrorReporter reporter);
void ReportFatalError(const std::string& text, const std::string& caption);

class TConfigFile {
 public:
  // `reach`, when given, is the path the file is read and written by (one
  // through the descriptor of a folder held open, platform::TOwnFolder);
  // `path` is then the one messages name.
  TConfigFile(std::string path, uint32_t sectionId = kConfigSectionId,
              int32_t sectionParameter = kConfigSectionParameter, std::string reach = {});
  // Saves nothing: the settings are written only by SaveToFile, which the
  // program's end calls (FreeConfigFile). A store freed while a fault
  // unwinds leaves the file as it was.
  ~TConfigFile() = default;
  TConfigFile(const TConfigFile&) = delete;
  TConfigFile& operator=(const TConfigFile&) = delete;

  // A missing file gives false and no problem; one that exists but cannot be
  // read (not a regular file, too large, another user's, foreign or
  // damaged) gives false and LoadProblem() says why.
  bool LoadFromFile();
  const std::string& LoadProblem() const { return loadProblem_; }
  // An unreadable file that could not be kept aside is not saved over: the
  // run's settings are then lost rather than the file.
  void KeepFileAsItIs() { keepFile_ = true; }
  // Loads the lines from the bytes of a configuration file; false (and an
  // empty store) for a foreign or damaged one.
  bool LoadFromBytes(ByteSpan file);
  // Writes the lines, in a new order, in place of the file; a settings file
  // linked to anything but a regular file is left alone (false, and nothing
  // said). A linked regular file is written where the link points, when the
  // link is the one that was there at the start: a link that appeared since,
  // or a folder that is no longer the user's own, is not written through
  // (false, and said).
  bool SaveToFile();
  void Clear() { lines_.clear(); }
  bool Loaded() const { return loaded_; }
  const std::string& Path() const { return path_; }
  const std::string& Reach() const { return reach_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  bool ReadString(const std::string& name, std::string& value) const;
  // An empty value removes the line; CR and LF in a value become blanks, so a
  // value can never break the line format.
  void WriteString(const std::string& name, const std::string& value);
  bool ReadInteger(const std::string& name, int32_t& value) const;
  void WriteInteger(const std::string& name, int32_t value);
  int32_t ReadIntegers(const std::string& name, int32_t* values, int32_t count) const;
  void WriteIntegers(const std::string& name, const int32_t* values, int32_t count);

  bool LoadProperty(TPublishedObject& control, const std::string& propertyName);
  void SaveProperty(const TPublishedObject& control, const std::string& propertyName);

 private:
  int FindLine(const std::string& name) const;
  // Why the save must not write the path as it is now (see SaveToFile).
  bool SavePathChanged(std::string& why) const;
  // A text that names the file as it is reached, naming it as it is shown.
  std::string Shown(std::string text) const;

  std::string path_;
  std::string reach_;
  uint32_t sectionId_;
  int32_t sectionParameter_;
  bool loaded_ = false;
  bool keepFile_ = false;
  bool startLink_ = false;
  dev_t linkDevice_ = 0;
  ino_t linkInode_ = 0;
  std::string loadProblem_;
  std::vector<std::string> lines_;
};

// Moves a settings file that exists but cannot be read aside, beside the new
// one ("VANTOREL.CFG.bad", or ".bad2" and on when that name is taken), so that
// the save at the end of the run never destroys it; what to tell the user,
// once, at start, or empty when the file was read or there was none. A link
// to something that is no regular file (/dev/null) is the user's way to keep
// no settings: it stays, unsaid. A link to an unreadable file stays too, and
// is not saved over.
std::string KeepUnreadableConfigFile(TConfigFile& store);

// The one store of the run, created when the program starts (before any
// window) at ConfigFilePath(), and saved and freed when it ends.
// CreateConfigFile keeps an unreadable file aside; ConfigFileStartNote()
// says so until the start-up has shown it.
extern TConfigFile* ConfigFile;
void CreateConfigFile();
const std::string& ConfigFileStartNote();
void FreeConfigFile();

}  // namespace vt
