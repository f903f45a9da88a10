#pragma once
// The encoder library interface: five entry points, bound by name, that the
// program's LAME, Blade and Ogg Vorbis encoders drive (liblame_enc.so or
// liblameenc.so, libbladeenc.so, libvorb_enc.so). Shared by the libraries and
// the program, so both sides agree on every byte of the records.
//
// Records keep the field order and sizes of the interface: a 265-byte version
// record and a 331-byte configuration record whose first word names its kind.
// A text of a configuration record is not an address but an offset into the
// text area that follows the record (a zero-terminated text inside the area),
// so the record handed over is always the 331 bytes plus that area.
//
// Every entry point uses the C calling convention and answers 0 for success.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BE_BUILDING_LIBRARY)
#define BE_EXPORT __attribute__((visibility("default")))
#else
#define BE_EXPORT
#endif

enum {
  beOk = 0,
  beErrInvalidFormat = 1,            /* a configuration kind the library does not encode */
  beErrInvalidFormatParameters = 2,  /* values the engine refuses */
  beErrNoMoreHandles = 3,
  beErrInvalidHandle = 4,
  beErrBufferTooSmall = 5            /* more samples than asked for, or output that does not fit */
};

/* Configuration kinds (the record's first word). */
enum { beConfigMp3 = 0, beConfigLame = 256, beConfigVorbis = 512 };

/* Modes of the MP3 records. */
enum { beModeStereo = 0, beModeJointStereo = 1, beModeForcedJointStereo = 2, beModeMono = 3 };

/* LAME quality presets (offset 32 of the LAME record). */
enum { beQualityNormal = 0, beQualityLow = 1, beQualityHigh = 2, beQualityVoice = 3 };

#define BE_CONFIG_BYTES 331
#define BE_VERSION_BYTES 265
/* Six texts of up to 255 bytes, each with its terminating zero. */
#define BE_TEXT_AREA_BYTES 1536
#define BE_HOME_PAGE_BYTES 129

#pragma pack(push, 1)

typedef struct TBeVersion {
  uint8_t dllMajor;     /* 0 */
  uint8_t dllMinor;     /* 1 */
  uint8_t engineMajor;  /* 2 */
  uint8_t engineMinor;  /* 3 */
  uint8_t day;          /* 4: build date */
  uint8_t month;        /* 5 */
  uint16_t year;        /* 6 */
  char homePage[BE_HOME_PAGE_BYTES]; /* 8 */
  uint8_t alphaLevel;   /* 137 */
  uint8_t betaLevel;    /* 138 */
  uint8_t mmxEnabled;   /* 139 */
  uint8_t reserved[125]; /* 140 */
} TBeVersion;

/* Kind 256: MPEG Layer-3 through LAME. Flags are -1 (all bits) when set. */
typedef struct TBeLameConfig {
  uint32_t kind;          /* 0: 256 */
  uint32_t version;       /* 4: 1 */
  uint32_t size;          /* 8: 331 */
  uint32_t sampleRate;    /* 12: input, 44100 */
  uint32_t outputRate;    /* 16: 0 = the encoder's choice */
  int32_t mode;           /* 20: beMode... */
  uint32_t bitrate;       /* 24: kbps (the lowest with VBR) */
  uint32_t maxBitrate;    /* 28: kbps, VBR only */
  int32_t quality;        /* 32: beQuality... */
  uint32_t mpegVersion;   /* 36: 1 = MPEG-1 */
  uint32_t psychoModel;   /* 40 */
  uint32_t emphasis;      /* 44: 0 = none */
  int32_t privateFlag;    /* 48 */
  int32_t crc;            /* 52 */
  int32_t copyright;      /* 56 */
  int32_t original;       /* 60 */
  int32_t writeVbrHeader; /* 64 */
  int32_t enableVbr;      /* 68 */
  int32_t vbrQuality;     /* 72: 0 (best) to 9 */
  uint8_t reserved[255];  /* 76 */
} TBeLameConfig;

/* Kind 0: MPEG Layer-3, the Blade form. */
typedef struct TBeMp3Config {
  uint32_t kind;          /* 0: 0 */
  uint32_t sampleRate;    /* 4: 44100 */
  uint8_t mode;           /* 8: beModeStereo or beModeMono */
  uint16_t bitrate;       /* 9: kbps */
  int32_t privateFlag;    /* 11 */
  int32_t crc;            /* 15 */
  int32_t copyright;      /* 19 */
  int32_t original;       /* 23 */
  uint8_t reserved[304];  /* 27 */
} TBeMp3Config;

/* Kind 512: Ogg Vorbis. The texts are offsets into the text area. */
typedef struct TBeVorbisConfig {
  uint32_t kind;          /* 0: 512 */
  uint32_t version;       /* 4: 2 */
  uint32_t channels;      /* 8: 2 */
  uint32_t sampleRate;    /* 12: 44100 */
  uint32_t title;         /* 16 */
  uint32_t trackVersion;  /* 20 */
  uint32_t album;         /* 24 */
  uint32_t artist;        /* 28 */
  uint8_t reserved1[8];   /* 32 */
  uint32_t genre;         /* 40: the genre's name */
  uint32_t date;          /* 44 */
  uint8_t reserved2[12];  /* 48 */
  int32_t minBitrate;     /* 60: -1 = none */
  int32_t maxBitrate;     /* 64: -1 = none */
  uint32_t bitrate;       /* 68: nominal, kbps */
  uint8_t reserved3[259]; /* 72 */
} TBeVorbisConfig;

typedef union TBeConfig {
  uint32_t kind;
  TBeLameConfig lame;
  TBeMp3Config mp3;
  TBeVorbisConfig vorbis;
  uint8_t bytes[BE_CONFIG_BYTES];
} TBeConfig;

/* What beInitStream receives: the record, then the text area. */
typedef struct TBeConfigBlock {
  TBeConfig config;
  char texts[BE_TEXT_AREA_BYTES];
} TBeConfigBlock;

#pragma pack(pop)

#ifdef __cplusplus
#define BE_STATIC_ASSERT static_assert
#else
#define BE_STATIC_ASSERT _Static_assert
#endif
BE_STATIC_ASSERT(sizeof(TBeVersion) == BE_VERSION_BYTES, "version record");
BE_STATIC_ASSERT(offsetof(TBeVersion, homePage) == 8, "version home page");
BE_STATIC_ASSERT(offsetof(TBeVersion, reserved) == 140, "version reserved");
BE_STATIC_ASSERT(sizeof(TBeLameConfig) == BE_CONFIG_BYTES, "LAME record");
BE_STATIC_ASSERT(offsetof(TBeLameConfig, quality) == 32, "LAME quality");
BE_STATIC_ASSERT(offsetof(TBeLameConfig, privateFlag) == 48, "LAME flags");
BE_STATIC_ASSERT(offsetof(TBeLameConfig, vbrQuality) == 72, "LAME VBR quality");
BE_STATIC_ASSERT(offsetof(TBeLameConfig, reserved) == 76, "LAME reserved");
BE_STATIC_ASSERT(sizeof(TBeMp3Config) == BE_CONFIG_BYTES, "Blade record");
BE_STATIC_ASSERT(offsetof(TBeMp3Config, bitrate) == 9, "Blade bitrate");
BE_STATIC_ASSERT(offsetof(TBeMp3Config, privateFlag) == 11, "Blade flags");
BE_STATIC_ASSERT(offsetof(TBeMp3Config, reserved) == 27, "Blade reserved");
BE_STATIC_ASSERT(sizeof(TBeVorbisConfig) == BE_CONFIG_BYTES, "Vorbis record");
BE_STATIC_ASSERT(offsetof(TBeVorbisConfig, title) == 16, "Vorbis title");
BE_STATIC_ASSERT(offsetof(TBeVorbisConfig, genre) == 40, "Vorbis genre");
BE_STATIC_ASSERT(offsetof(TBeVorbisConfig, date) == 44, "Vorbis date");
BE_STATIC_ASSERT(offsetof(TBeVorbisConfig, minBitrate) == 60, "Vorbis bitrate limits");
BE_STATIC_ASSERT(offsetof(TBeVorbisConfig, bitrate) == 68, "Vorbis bitrate");
BE_STATIC_ASSERT(sizeof(TBeConfig) == BE_CONFIG_BYTES, "configuration record");
BE_STATIC_ASSERT(offsetof(TBeConfigBlock, texts) == BE_CONFIG_BYTES, "text area follows the record");

/* The entry points. A stream handle is never 0. */
BE_EXPORT void beVersion(TBeVersion* version);
BE_EXPORT uint32_t beInitStream(const TBeConfigBlock* config, uint32_t* samples, uint32_t* outputBytes,
                                uint32_t* stream);
/* samples: 16-bit samples (both channels counted), at most the count beInitStream asked for. */
BE_EXPORT uint32_t beEncodeChunk(uint32_t stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                                 uint32_t* written);
BE_EXPORT uint32_t beDeinitStream(uint32_t stream, uint8_t* output, uint32_t* written);
BE_EXPORT uint32_t beCloseStream(uint32_t stream);

typedef void (*TBeVersionProc)(TBeVersion*);
typedef uint32_t (*TBeInitStreamProc)(const TBeConfigBlock*, uint32_t*, uint32_t*, uint32_t*);
typedef uint32_t (*TBeEncodeChunkProc)(uint32_t, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef uint32_t (*TBeDeinitStreamProc)(uint32_t, uint8_t*, uint32_t*);
typedef uint32_t (*TBeCloseStreamProc)(uint32_t);

#ifdef __cplusplus
}  /* extern "C" */
#endif
