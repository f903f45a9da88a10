#include "operations/dAudio.h"

#include "operations/dWaveACM.h"
#include "operations/dWaveInt.h"
#include "operations/dWaveRaw.h"

namespace vt {

std::unique_ptr<TAudioEncoder> CreateAudioEncoder(int32_t kind) {
  switch (kind) {
    case aeInternalWav:
      return std::make_unique<TWaveInt>();
    case aeRawData:
      return std::make_unique<TWaveRaw>();
    case aeWindowsAcm:
      return std::make_unique<TWaveACM>();
    default:
      return std::make_unique<TAudioEncoder>();
  }
}

}  // namespace vt
