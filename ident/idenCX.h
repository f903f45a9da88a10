#pragma once
// Rules for the first bytes D7 CD (placeable Windows metafiles) and D0 CF
// (compound files: Word, Excel and PowerPoint documents).
namespace ident {
class TFileIdentifier;
bool IdentifyPlaceableMetafile(TFileIdentifier& id);
bool IdentifyOle2(TFileIdentifier& id);
// Document code (kind shl 8 + version) of an application name; 0 for an
// empty name, -1 for an unknown one.
int AppNameCode(const char* appName);
}  // namespace ident
