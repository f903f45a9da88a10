#pragma once
// Object and type identifiers of the Advanced Systems Format (ASF,
// revision 01.20.03, section 10), and the content
// description object.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ident {

using TGuid = std::array<uint8_t, 16>;

// A GUID's stored form: the first three fields little-endian, the rest as written.
TGuid GuidFromText(const char* text);

// Number of a GUID in the table sorted by text form (1-based), 0 when unknown.
int AsfGuidNumber(const uint8_t* guid);
// The table's GUIDs in text form, as written.
std::span<const char* const> AsfGuidTexts();

namespace asf {
extern const TGuid kHeaderObject;
extern const TGuid kContentDescription;
extern const TGuid kFileProperties;
extern const TGuid kStreamProperties;
extern const TGuid kVideoMedia;
extern const TGuid kAudioMedia;
}  // namespace asf

struct TAsfContentDescription {
  std::string Title, Author, Copyright, Description, Rating;
};

}  // namespace ident
