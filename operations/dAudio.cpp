/*
 * Maps an encoder kind to a new encoder. Only the LAME, Blade and Vorbis kinds are given the owner
 * window.
 */
#include "operations/dAudio.h"

#include "operations/dBlade.h"
#include "operations/dLame.h"
#include "operations/dWaveACM.h"
#include "operations/dWaveInt.h"
#include "operations/dWaveOgg.h"
#include "operations/dWaveRaw.h"

namespace vt {

std::unique_ptr<TAudioEncoder> CreateAudioEncoder(int32_t kind, void* owner) {
  switch (kind) {
    case aeInternalWav:
      return std::make_unique<TWaveInt>();
    case aeLameMp3:
      return std::make_unique<TLameMP3>(owner);
    case aeBladeMp3:
      return std::make_unique<TBladeMP3>(owner);
    case aeOggVorbis:
      return std::make_unique<TWaveVorbis>(owner);
    case aeRawData:
      return std::make_unique<TWaveRaw>();
    case aeWindowsAcm:
      return std::make_unique<TWaveACM>();
    // Any value outside the enum, negatives included, gets the base encoder, whose IsReady answers
    // false.
    default:
      return std::make_unique<TAudioEncoder>();
  }
}

}  // namespace vt
