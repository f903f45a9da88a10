#pragma once
// MPEG audio (fall-back chain): two consecutive valid frames, and the name
// from an ID3 version 1 tag.
namespace ident {
class TFileIdentifier;
bool IdentifyMpegAudio(TFileIdentifier& id);
}  // namespace ident
