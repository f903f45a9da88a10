#pragma once
// A small layer shaped like the Windows Audio Compression Manager (msacm32):
// the calls the audio encoder makes, over codecs of our own. It converts
// between PCM formats (channels, bits, sample rate), and between 16-bit PCM
// and CCITT A-law, CCITT mu-law and IMA ADPCM of the same rate and channels,
// as the codec drivers of that system do; a conversion that needs both goes
// through a PCM format that acmFormatSuggest proposes.
//
// Formats are WAVEFORMATEX byte blocks (little-endian): 0 format tag, 2
// channels, 4 samples per second, 8 average bytes per second, 12 block
// align, 14 bits per sample, 16 extra size, 18 extra bytes (IMA ADPCM: 2,
// the samples per block). Records keep the field order and sizes of the
// original; a field holding an address takes the platform's pointer size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt::platform {

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;
constexpr MMRESULT ACMERR_CANCELED = 515;

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;

constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr uint32_t ACM_FORMATDETAILSF_FORMAT = 0x00000001;
constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x00000020;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr uint32_t ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040;

constexpr size_t kWaveFormatSize = 18;  // WAVEFORMATEX without extra bytes

struct ACMFORMATTAGDETAILSA {
  uint32_t cbStruct = sizeof(ACMFORMATTAGDETAILSA);
  uint32_t dwFormatTagIndex = 0;
  uint32_t dwFormatTag = 0;
  uint32_t cbFormatSize = 0;
  uint32_t fdwSupport = 0;
  uint32_t cFormats = 0;
  char szFormatTag[48] = {};
};
static_assert(sizeof(ACMFORMATTAGDETAILSA) == 72);

struct ACMFORMATDETAILSA {
  uint32_t cbStruct = sizeof(ACMFORMATDETAILSA);
  uint32_t dwFormatIndex = 0;
  uint32_t dwFormatTag = 0;
  uint32_t fdwSupport = 0;
  void* pwfx = nullptr;
  uint32_t cbwfx = 0;
  char szFormat[128] = {};
};

struct ACMFORMATCHOOSEA {
  uint32_t cbStruct = sizeof(ACMFORMATCHOOSEA);
  uint32_t fdwStyle = 0;
  void* hwndOwner = nullptr;
  void* pwfx = nullptr;
  uint32_t cbwfx = 0;
  const char* pszTitle = nullptr;
  char szFormatTag[48] = {};
  char szFormat[128] = {};
  char* pszName = nullptr;
  uint32_t cchName = 0;
  uint32_t fdwEnum = 0;
  void* pwfxEnum = nullptr;
  void* hInstance = nullptr;
  const char* pszTemplateName = nullptr;
  intptr_t lCustData = 0;
  void* pfnHook = nullptr;
};

struct ACMSTREAMHEADER {
  uint32_t cbStruct = sizeof(ACMSTREAMHEADER);
  uint32_t fdwStatus = 0;
  uintptr_t dwUser = 0;
  uint8_t* pbSrc = nullptr;
  uint32_t cbSrcLength = 0;
  uint32_t cbSrcLengthUsed = 0;
  uintptr_t dwSrcUser = 0;
  uint8_t* pbDst = nullptr;
  uint32_t cbDstLength = 0;
  uint32_t cbDstLengthUsed = 0;
  uintptr_t dwDstUser = 0;
  uintptr_t dwReservedDriver[10] = {};
};

struct AcmStream;
using HACMSTREAM = AcmStream*;

MMRESULT acmMetrics(void* hao, uint32_t metric, void* output);
MMRESULT acmFormatTagDetailsA(void* had, ACMFORMATTAGDETAILSA* details, uint32_t flags);
MMRESULT acmFormatDetailsA(void* had, ACMFORMATDETAILSA* details, uint32_t flags);
MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* choose);
MMRESULT acmFormatSuggest(void* had, const void* source, void* destination, uint32_t destinationSize, uint32_t flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, void* had, const void* source, const void* destination, const void* filter,
                       uintptr_t callback, uintptr_t instance, uint32_t flags);
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags);

// The formats the layer offers, by tag, as the chooser lists them.
struct AcmFormatChoice {
  std::vector<uint8_t> format;  // WAVEFORMATEX with its extra bytes
  std::string text;             // "44,100 Hz; 16 Bit; Stereo"
};
struct AcmTagChoice {
  uint16_t tag = 0;
  std::string name;  // "PCM", "CCITT A-Law", ...
  std::vector<AcmFormatChoice> formats;
};
const std::vector<AcmTagChoice>& AcmFormatCatalog();

// The window in which the user picks a format (acmFormatChooseA): it gets
// the title, the owner window, the catalogue and the indices of the format
// to start on (-1 when none), and answers false for Cancel, or true with
// the indices picked. Installed by the program's windows layer; without one
// the chooser is not available.
struct AcmChooserRequest {
  std::string title;
  void* owner = nullptr;
  int tag = -1;
  int format = -1;
};
using AcmChooser = std::function<bool(AcmChooserRequest&)>;
void SetAcmChooser(AcmChooser chooser);

}  // namespace vt::platform
