#pragma once
// libvorna.so: turns one compressed file of a packet-written UDF disc (as the
// writing software stored it) into the plain file.
//
// The compressed file is a container: a 131-byte header, a table of 44-byte
// block records, and the blocks, each a zlib stream (RFC 1950) of at most
// 131072 bytes of output, or stored as it is. Every consistency test has a
// number (a "check"); a check set is a 32-bit set with bit n for check n. The
// caller names the checks it tolerates, the library answers with those that
// failed.
//
// This header is plain C so the program can bind the library with dlsym and
// share the declarations; it needs nothing but <stdbool.h> and <stdint.h>.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VORNA_BUILDING_LIBRARY)
#define VORNA_EXPORT __attribute__((visibility("default")))
#else
#define VORNA_EXPORT
#endif

// The check numbers.
enum TVornaCheck {
  vcOpenCompressed = 0,     // the compressed file cannot be opened
  vcCreateOutput = 1,       // the output file cannot be created
  vcOtherError = 2,         // any other error
  vcHeaderRead = 3,         // the 131-byte header cannot be read whole
  vcSignature = 4,          // the signature letters differ
  vcTableRead = 5,          // the block table cannot be read whole
  vcFileShorter = 6,        // the file is shorter than the container size
  vcFileLonger = 7,         // the file is longer than the container size
  vcTableEndBeyondFile = 8, // the table end is not below the container size
  vcTableEndTooLarge = 9,   // the table end is above 32 MB
  vcTableEmpty = 10,        // the table holds no record
  vcOutputPosition = 11,    // the output position is not the block's output offset
  vcStoredLength = 12,      // the adjusted stored length is not in 1..131072
  vcDecodedLength = 13,     // the decoded length is not in 0..131072
  vcSourceRange = 14,       // the block's bytes lie outside table end..container size
  vcSourceRead = 15,        // the block's bytes cannot be read whole
  vcWriteCount = 16,        // the bytes written differ from the decoded length
  vcInflate = 17,           // the zlib stream cannot be inflated
  vcProgressStop = 18,      // the progress callback asked to stop
  // The table is damaged: the records decode to more than the file's bytes
  // can give (1032 bytes for each, the most deflate makes of one). Tolerated,
  // output stops at that limit.
  vcTableDamaged = 19
};

// One block record of the table, parsed from its 44 bytes in the file (all
// little-endian): 0 not read (u32), 4 compressed (u32), 8 output offset (s64),
// 16 decoded length (s64), 24 source offset (s64), 32 stored length (s64),
// 40 length adjustment (u32).
typedef struct TCompressedBlockEntry {
  uint32_t compressed;        // non-zero: a zlib stream; 0: stored as it is
  uint32_t lengthAdjustment;  // subtracted from the stored length
  int64_t outputOffset;       // the block's offset in the plain file
  int64_t decodedLength;      // plain bytes, at most 131072
  int64_t sourceOffset;       // offset of the block's bytes in the compressed file
  int64_t storedLength;       // bytes to read, before the adjustment
} TCompressedBlockEntry;

// Progress: a percentage from 0 to 100; false asks to stop.
typedef bool (*TDecodeProgressProc)(int32_t percent);

// The callers' entry. On entry *checks holds the checks to tolerate, on return
// the checks that failed. True: the whole table was processed (tolerated
// failures are in *checks). False: decoding stopped; *checks holds the checks
// failed so far plus the reason ({0} or {1} alone when a file could not be
// opened or created); the output file has then been deleted, unless it could
// not be created. Nothing is thrown.
VORNA_EXPORT bool Entry07(TDecodeProgressProc progress, const char* compressedPath,
                          const char* outputPath, uint32_t* checks);

// Records a check's outcome: true when passed; a failure is added to the
// failure set of the current decode and answers false. Inside a decode a
// failure that is not tolerated stops it.
VORNA_EXPORT bool Entry01(uint8_t check, bool passed);

// Reads and checks the header and the block table of the compressed file open
// at descriptor `compressed`, starting a decode: on entry *checks holds the
// checks to tolerate, on return the checks that failed. False when a check that
// is not tolerated failed (it is in *checks).
VORNA_EXPORT bool Entry06(int compressed, int output, uint32_t* checks);

// Decodes one block record into the output descriptor, at the output's current
// position, with the state that Entry06 set up. False at the end of the table
// (both offsets 0) or when a check that is not tolerated failed; *checks then
// holds the failures of the decode so far.
VORNA_EXPORT bool Entry03(int compressed, int output, const TCompressedBlockEntry* record,
                          uint32_t* checks);

// Kept for the library's table of entry points; they do nothing.
VORNA_EXPORT void Entry02(void);
VORNA_EXPORT void Entry04(void);
VORNA_EXPORT void Entry05(void);
VORNA_EXPORT void Entry08(void);
VORNA_EXPORT void Entry09(void);
VORNA_EXPORT void Entry0A(void);

typedef bool (*TVornaDecodeProc)(TDecodeProgressProc, const char*, const char*, uint32_t*);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The decoder's steps for C++ code linked with the library's objects (the
// tests); the entry points above are shells around them. The steps live in
// vornaState.cpp (the checks), vornaContainer.cpp (header and table) and
// vornaDecode.cpp (the blocks and the whole file).
#include <exception>

#include "vorna/vornaStream.h"

namespace vorna {

// A failed check that is not tolerated; it stops the decode.
class EVornaError : public std::exception {
 public:
  explicit EVornaError(uint8_t c) : check(c) {}
  const char* what() const noexcept override { return ""; }
  uint8_t check;
};

// Starts a decode: the tolerated set, and an empty failure set.
void StartDecode(uint32_t tolerated);
// Passed: true. Failed: recorded, then false when tolerated, else EVornaError.
bool Check(uint8_t check, bool passed);
// Reads and checks the header and the table (throws EVornaError).
void ReadContainer(TVornaStream& compressed);
// Decodes one block; false at the end of the table (throws EVornaError).
bool DecodeBlock(TVornaStream& compressed, TVornaStream& output, const TCompressedBlockEntry& record);
// The container, then every block in order, with progress after each block
// (throws EVornaError and whatever the streams or the callback throw).
void DecodeAll(TDecodeProgressProc progress, TVornaStream& compressed, TVornaStream& output);
// The whole decode behind Entry07.
bool Decode(TDecodeProgressProc progress, const char* compressedPath, const char* outputPath,
            uint32_t& checks) noexcept;

// The failure set of the running decode.
uint32_t Failures();
// position * 100 / total, within 0..100.
int32_t ProgressPercent(int64_t position, int64_t total);

}  // namespace vorna
#endif
