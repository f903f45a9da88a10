/*
 * Keeps two structures for the explorer window's path handling. TFolderTrack records each level of
 * a path with its folder id, packed as fixed-width decimal text in one string. SetFromFolder
 * rebuilds a track by walking parent links up from a folder and pushing the levels root first;
 * Find then looks a path up and cuts the track back to it. TFoldersList builds the path box's
 * roots from the volume registry. Each item encodes a kind digit, a drive letter or "?", and a
 * sanitized name, and every lookup method parses that encoding.
 */
#include "shell/explorer/dFldList.h"

#include <cctype>
#include <charconv>

#include "shell/explorer/VolTrackApi.h"

namespace vt {

namespace {

// Width of each id slot in ids_. Ids whose decimal text is longer are never stored, so slot i
// always starts at i * 8.
constexpr size_t kIdWidth = 8;

bool IdFits(TFolderId id) { return std::to_string(id).size() <= kIdWidth; }

// Left-pads with zeros: id 65537 becomes "00065537". It is only reached after IdFits, so the pad
// count cannot underflow.
std::string PaddedId(TFolderId id) {
  std::string text = std::to_string(id);
  return std::string(kIdWidth - text.size(), '0') + text;
}

bool SameTextNoCase(const std::string& a, const std::string& b) { return CompareNamesNoCase(a, b) == 0; }

std::string WithoutTrailingBackslash(std::string s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

}  // namespace

// Works byte by byte. Bytes of 0x80 and above pass through unchanged, so multibyte names keep
// their bytes.
std::string MakeSafeRootName(const std::string& name) {
  std::string safe = name;
  for (char& c : safe)
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return safe;
}

void TFolderTrack::Clear() {
  paths_.clear();
  ids_.clear();
}

// The path and its id are appended together or not at all, so paths_ and the slots of ids_ stay in
// step.
void TFolderTrack::Push(const std::string& path, TFolderId id) {
  if (!IdFits(id)) return;
  paths_.push_back(path);
  ids_ += PaddedId(id);
}

// A null other leaves this track as it was.
void TFolderTrack::Assign(const TFolderTrack* other) {
  if (!other) return;
  paths_ = other->paths_;
  ids_ = other->ids_;
}

// The first level whose path matches wins. A missing or unparsable slot gives kNoFolderId. A
// negative parsed value is returned without cutting the track.
TFolderId TFolderTrack::Find(const std::string& path) {
  size_t pos = 0;
  while (pos < paths_.size() && !SameTextNoCase(paths_[pos], path)) ++pos;
  if (pos == paths_.size() || ids_.size() < (pos + 1) * kIdWidth) return kNoFolderId;
  const char* first = ids_.data() + pos * kIdWidth;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, first + kIdWidth, value);
  // from_chars must consume all 8 characters: "00065537" parses to 65537.
  if (ec != std::errc() || end != first + kIdWidth || value > INT32_MAX || value < INT32_MIN) return kNoFolderId;
  if (value < 0) return TFolderId(value);
  // A match at level 1 of a 3-level track keeps 2 paths and 16 id characters.
  paths_.resize(pos + 1);
  ids_.resize((pos + 1) * kIdWidth);
  return TFolderId(value);
}

// A negative or too-wide id returns before Clear, so the old track survives.
void TFolderTrack::SetFromFolder(const TVolumeRegistry& registry, TFolderId id) {
  if (id < 0 || !IdFits(id)) return;
  Clear();
  std::vector<std::pair<std::string, TFolderId>> levels;
  // A damaged tree could link back on itself: a volume has at most 65536 folders.
  for (TFolderId f = id; f >= 0 && levels.size() <= 0x10000; f = registry.GetParentFolder(f))
    levels.emplace_back(registry.GetFolderPath(f), f);
  // The levels were collected deepest first. Pushing them in reverse puts the root first, so
  // Find's cut keeps the levels above the match.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) Push(it->first, it->second);
}

// Item i belongs to entry MakeEntryId(i), in registry order.
void TFoldersList::Refresh(const TVolumeRegistry& registry) {
  items_.clear();
  for (int32_t i = 0; i < registry.GetEntryCount(); ++i) {
    const TFolderId id = registry.MakeEntryId(i);
    const int32_t kind = registry.GetEntryKind(id);
    const bool drive = registry.GetEntryFlags(id) & efEntryDrive;
    const char letter = drive ? char(std::toupper(static_cast<unsigned char>(registry.GetEntryLetter(id)))) : '?';
    // Kinds outside 0..9 become 0, so the kind is always one character. Kind 3, letter 'e' and
    // name "DISC" give "3EDISC"; the same entry without a drive gives "3?DISC".
    items_.push_back(std::to_string(kind < 0 || kind > 9 ? 0 : kind) + letter + MakeSafeRootName(registry.GetEntryName(id)));
  }
}

// Index -1 is the list's top row and gets the "?ROOT" icon. Any other row's icon index is its
// stored kind digit.
int TFoldersList::GetImageIndex(int index) const {
  if (index == -1) return ShellIconsSmall().GetIconIndex("?ROOT");
  if (index < 0 || index >= GetCount() || items_[size_t(index)].empty()) return -1;
  return items_[size_t(index)][0] - '0';
}

// A drive entry gets its letter appended with no space: "3EDISC" shows as "DISC(E:)".
std::string TFoldersList::GetCaption(int index) const {
  if (index == -1) return ShellIconsSmall().GetTypeName(ShellIconsSmall().GetIconIndex("?ROOT"));
  if (index < 0 || index >= GetCount() || items_[size_t(index)].size() < 2) return {};
  const std::string& item = items_[size_t(index)];
  std::string caption = item.substr(2);
  if (item[1] != '?') caption += std::string("(") + item[1] + ":)";
  return caption;
}

// "3EDISC" gives "E:\\"; "3?DATA" gives "DATA\\".
std::string TFoldersList::GetRootPath(int index) const {
  if (index < 0 || index >= GetCount() || items_[size_t(index)].size() < 2) return {};
  const std::string& item = items_[size_t(index)];
  if (item[1] == '?') return item.substr(2) + "\\";
  return std::string(1, item[1]) + ":\\";
}

// Returns the first matching entry, or -1 for an empty path or no match. A drive entry matches on
// the path's first letter, ignoring case, when the path's second character is ':'.
int TFoldersList::IndexOfPath(const std::string& path) const {
  if (path.empty()) return -1;
  for (int i = 0; i < GetCount(); ++i) {
    const std::string& item = items_[size_t(i)];
    if (item.size() < 2) continue;
    if (item[1] == '?') {
      // An image root matches only as the whole leading element: "DATA" is not
      // the root of "DATA2\...".
      const std::string root = WithoutTrailingBackslash(GetRootPath(i));
      // One trailing backslash is trimmed from both sides, so "DATA" and "DATA\\" both match the
      // root "DATA".
      const std::string p = WithoutTrailingBackslash(path);
      if (!root.empty() && p.size() >= root.size() && SameTextNoCase(p.substr(0, root.size()), root) &&
          (p.size() == root.size() || p[root.size()] == '\\'))
        return i;
    } else if (path.size() >= 2 && path[1] == ':' &&
               std::toupper(static_cast<unsigned char>(path[0])) == item[1]) {
      return i;
    }
  }
  return -1;
}

}  // namespace vt
