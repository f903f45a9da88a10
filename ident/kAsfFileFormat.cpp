/*
 * Turns ASF identifiers from their text form into the 16 bytes stored in files, and numbers each
 * known identifier by its place in the table sorted by text. GuidFromText does the byte
 * reordering. SortedGuids builds the sorted, converted table once, on its first use. AsfGuidNumber
 * finds a stored GUID in that table by a linear search. The named constants in asf are built with
 * the same conversion, so they compare byte for byte with GUIDs read from a file.
 */
#include "ident/kAsfFileFormat.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace ident {

namespace {

// Every object, stream type and other identifier of the published ASF format
// that can appear in a file's header: the object walk stops at an unknown
// one, so the header objects and header-extension objects must all be here.
constexpr const char* kAsfGuids[] = {
    // Top-level objects (10.1)
    "75B22630-668E-11CF-A6D9-00AA0062CE6C", "75B22636-668E-11CF-A6D9-00AA0062CE6C",
    "33000890-E5B1-11CF-89F4-00A0C90349CB", "D6E229D3-35DA-11D1-9034-00A0C90349BE",
    "FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", "3CB73FD0-0C4A-4803-953D-EDF7B6228F0C",
    // Header objects (10.2)
    "8CABDCA1-A947-11CF-8EE4-00C00C205365", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
    "5FBF03B5-A92E-11CF-8EE3-00C00C205365", "86D15240-311D-11D0-A3A4-00A0C90348F6",
    "1EFB1A30-0B62-11D0-A39B-00A0C90348F6", "F487CD01-A951-11CF-8EE6-00C00C205365",
    "D6E229DC-35DA-11D1-9034-00A0C90349BE", "75B22635-668E-11CF-A6D9-00AA0062CE6C",
    "75B22633-668E-11CF-A6D9-00AA0062CE6C", "D2D0A440-E307-11D2-97F0-00A0C95EA850",
    "2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", "7BF875CE-468D-11D1-8D82-006097C9A2B2",
    "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", "298AE614-2622-4C17-B935-DAE07EE9289C",
    "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", "1806D474-CADF-4509-A4BA-9AABCB96AAE8",
    // Header extension objects (10.3)
    "14E6A5CB-C672-4332-8399-A96952065B5A", "A08649CF-4775-4670-8A16-6E35357566CD",
    "D1465A40-5A79-4338-B71B-E36B8FD6C249", "D4FED15B-88D3-454F-81F0-ED5C45999E24",
    "A69609E6-517B-11D2-B6AF-00C04FD908E9", "7C4346A9-EFE0-4BFC-B229-393EDE415C85",
    "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", "44231C94-9498-49D1-A141-1D134E457054",
    "D6E229DF-35DA-11D1-9034-00A0C90349BE", "6B203BAD-3F11-48E4-ACA8-D7613DE2CFA7",
    "F55E496D-9797-4B5D-8C8B-604DFE9BFB24", "26F18B5D-4584-47EC-9F5F-0E651F0452C9",
    "43058533-6981-49E6-9B74-AD12CB86D58C",
    // Stream properties object stream types (10.4)
    "F8699E40-5B4D-11CF-A8FD-00805F5C442B", "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B",
    "59DACFC0-59E6-11D0-A3AC-00A0C90348F6", "B61BE100-5B4E-11CF-A8FD-00805F5C442B",
    "35907DE0-E415-11CF-A917-00805F5C442B", "91BD222C-F21C-497A-8B6D-5AA86BFC0185",
    "3AFB65E2-47EF-40F2-AC2C-70A90D71D343",
    // Web stream type-specific data (10.4.1)
    "776257D4-C627-41CB-8F81-7AC7FF1C40CC", "DA1E6B13-8359-4050-B398-388E965BF00C",
    // Stream properties object error correction types (10.5)
    "20FB5700-5B55-11CF-A8FD-00805F5C442B", "BFC3CD50-618F-11CF-8BB2-00AA00B4E220",
    // Reserved fields of header objects (10.6 to 10.9)
    "ABD3D211-A9BA-11CF-8EE6-00C00C205365", "86D15241-311D-11D0-A3A4-00A0C90348F6",
    "4B1ACBE3-100B-11D0-A39B-00A0C90348F6", "4CFEDB20-75F6-11CF-9C0F-00A0C90349CB",
    // Mutual exclusion types (10.10)
    "D6E22A00-35DA-11D1-9034-00A0C90349BE", "D6E22A01-35DA-11D1-9034-00A0C90349BE",
    "D6E22A02-35DA-11D1-9034-00A0C90349BE",
    // Bandwidth sharing types (10.11)
    "AF6060AA-5197-11D2-B6AF-00C04FD908E9", "AF6060AB-5197-11D2-B6AF-00C04FD908E9",
    // Payload extension systems (10.13)
    "399595EC-8667-4E2D-8FDB-98814CE76C1E", "E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B",
    "D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC", "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8",
    "C6BD9450-867F-4907-83A3-C77921B733AD", "6698B84E-0AFA-4330-AEB2-1C0A98D7A44D",
    "00E1AF06-7BEC-11D1-A582-00C04FC29CFB",
};

// Any character that is not a hex digit counts as 0, so a malformed text still yields 16 bytes and
// raises no error.
int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Built on the first call as a function-local static. The texts are sorted as strings (uppercase
// hex, byte-wise) before conversion, so the numbers from AsfGuidNumber follow text order, not
// table order. Adding a GUID to kAsfGuids can therefore shift the numbers of others.
const std::vector<TGuid>& SortedGuids() {
  static const std::vector<TGuid> sorted = [] {
    std::vector<std::string_view> texts(std::begin(kAsfGuids), std::end(kAsfGuids));
    std::sort(texts.begin(), texts.end());
    std::vector<TGuid> v;
    for (auto t : texts) v.push_back(GuidFromText(t.data()));
    return v;
  }();
  return sorted;
}

}  // namespace

// Dashes are skipped and at most 32 hex digits are packed, two per byte. A shorter text leaves the
// remaining bytes zero. The return reverses bytes 0-3, swaps 4-5 and 6-7, and keeps 8-15 as
// written. For example "75B22630-668E-11CF-A6D9-…" becomes 30 26 B2 75, 8E 66, CF 11, A6 D9 ….
TGuid GuidFromText(const char* text) {
  uint8_t raw[16] = {};
  int n = 0;
  for (const char* p = text; *p && n < 32; ++p) {
    if (*p == '-') continue;
    // For an even n the byte is still 0, so the digit lands in the low nibble; the odd digit that
    // follows shifts it high. "7" then "5" gives 0x75.
    raw[n / 2] = uint8_t(raw[n / 2] << 4 | HexNibble(*p));
    ++n;
  }
  return {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
          raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

// `guid` must point at 16 readable bytes. The result is the sorted index plus 1, so 0 is free to
// mean unknown.
int AsfGuidNumber(const uint8_t* guid) {
  const auto& v = SortedGuids();
  for (size_t i = 0; i < v.size(); ++i)
    if (std::memcmp(v[i].data(), guid, 16) == 0) return int(i) + 1;
  return 0;
}

// Returns the table unsorted, in written order. An index here is not the number AsfGuidNumber
// gives.
std::span<const char* const> AsfGuidTexts() { return kAsfGuids; }

namespace asf {
// Stored byte order, as from GuidFromText, so these can be compared with memcmp against header
// bytes.
const TGuid kHeaderObject = GuidFromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const TGuid kContentDescription = GuidFromText("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const TGuid kFileProperties = GuidFromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const TGuid kStreamProperties = GuidFromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const TGuid kVideoMedia = GuidFromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const TGuid kAudioMedia = GuidFromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
}  // namespace asf

}  // namespace ident
