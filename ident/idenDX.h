#pragma once
// Rule for the first bytes FF D8: JPEG pictures with a JFIF or Exif segment.
namespace ident {
class TFileIdentifier;
bool IdentifyJpeg(TFileIdentifier& id);
}  // namespace ident
