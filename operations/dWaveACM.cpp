/*
 * Converts CD audio into a wave file in a codec format chosen through ACM, and keeps that format
 * in the configuration as little-endian packed 32-bit words. TWaveACM holds three format buffers:
 * the CD-audio source, the target loaded from the configuration or picked in the chooser, and a
 * PCM middle format used when ACM cannot convert source to target directly. BeginStream builds one
 * or two TConversionACM stages, each a prepared ACM stream with a source buffer that carries
 * unconverted bytes over to the next call. WriteChunk pushes every chunk through the stages to the
 * file, and EndStream flushes what the codecs still hold. WriteHeader goes before the data and
 * leaves the fact and data sizes open; WriteTrailer fills them after EndStream and needs at least
 * one byte of data written.
 */
#include "operations/dWaveACM.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/kBytes.h"
#include "foundation/kCfgFile.h"
#include "disc/model/kDepot.h"
#include "operations/kCopFil.h"

namespace vt {

using namespace platform;

namespace {

constexpr const char* kChooserTitle = "ACM Encoder";
// A stored format is a few words; a larger count is damage, not a format.
constexpr int32_t kMaxStoredWords = 1024;

// WAVEFORMATEX of CD audio into the first 18 bytes of `format`.
void SetCdFormat(std::vector<uint8_t>& format) {
  // The whole buffer is zeroed first so that bytes past the 18-byte header, the codec's extra
  // data, keep nothing of an earlier format.
  std::fill(format.begin(), format.end(), 0);
  WriteCdAudioFormat(format);
}

// wFormatTag is the first little-endian 16-bit field of a WAVEFORMATEX; a buffer too short to hold
// it gives tag 0.
uint16_t TagOf(const std::vector<uint8_t>& format) { return format.size() >= 2 ? ReadLE16(format, 0) : 0; }

std::string TagName(uint16_t tag) {
  ACMFORMATTAGDETAILSA details;
  details.dwFormatTag = tag;
  // An empty name means ACM knows no codec for the tag, and the constructor counts that as not
  // ready.
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR) return {};
  return std::string(details.szFormatTag, strnlen(details.szFormatTag, sizeof details.szFormatTag));
}

std::string FormatDescription(std::vector<uint8_t>& format) {
  if (format.size() < kWaveFormatSize) return {};
  ACMFORMATDETAILSA details;
  details.dwFormatTag = TagOf(format);
  details.pwfx = format.data();
  // ACM is given the 18-byte header plus cbSize (offset 16) extra bytes, capped to the buffer:
  // cbSize 40 in a 50-byte buffer gives 50, not 58.
  details.cbwfx = uint32_t(std::min<size_t>(size_t(ReadLE16(format, 16)) + kWaveFormatSize, format.size()));
  if (acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) != MMSYSERR_NOERROR) return {};
  return std::string(details.szFormat, strnlen(details.szFormat, sizeof details.szFormat));
}

}  // namespace

// ---- TConversionACM ------------------------------------------------------------------------

int64_t TConversionACM::Open(const uint8_t* srcFormat, const uint8_t* dstFormat, uint32_t srcBytes) {
  // An object is reused across tracks, so any earlier stream and its prepared header are released
  // first.
  Close();
  if (acmStreamOpen(&stream_, nullptr, srcFormat, dstFormat, nullptr, 0, 0,
                    NonRealtime ? ACM_STREAMOPENF_NONREALTIME : 0) != MMSYSERR_NOERROR) {
    stream_ = nullptr;
    return -1;
  }
  pending_ = 0;
  uint32_t size = 0;
  // The answer is the number of destination bytes that srcBytes of source may produce, which the
  // caller uses to size the output buffer; when this fails the stream stays open until Close.
  if (acmStreamSize(stream_, srcBytes, &size, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR || size == 0) return -1;
  return size;
}

bool TConversionACM::Prepare(uint8_t* srcBuffer, uint32_t srcSize, uint32_t dstSize, uint8_t* dstBuffer) {
  prepared_ = false;
  pending_ = 0;
  srcSize_ = dstSize_ = 0;
  if (!stream_ || !srcBuffer || !dstBuffer || srcSize == 0 || dstSize == 0) return false;
  srcSize_ = srcSize;
  dstSize_ = dstSize;
  // The header is reset before ACM prepares it against these two buffers, which must outlive the
  // stream until Close.
  header_ = ACMSTREAMHEADER();
  header_.pbSrc = srcBuffer;
  header_.cbSrcLength = srcSize;
  header_.pbDst = dstBuffer;
  header_.cbDstLength = dstSize;
  if (acmStreamPrepareHeader(stream_, &header_, 0) != MMSYSERR_NOERROR) return false;
  prepared_ = true;
  return true;
}

bool TConversionACM::Convert(uint32_t length, uint32_t flags) {
  header_.cbSrcLengthUsed = 0;
  // This overwrites the prepared source length, which Close puts back before unpreparing.
  header_.cbSrcLength = length;
  return acmStreamConvert(stream_, &header_, flags) == MMSYSERR_NOERROR;
}

int64_t TConversionACM::Feed(const uint8_t* data, uint32_t bytes) {
  // The new bytes must be strictly fewer than the source buffer, and the result is the number of
  // output bytes, left at the front of the destination buffer.
  if (!prepared_ || !data || bytes >= srcSize_) return -1;
  // Output is gathered here because up to two conversions happen and each writes from the start of
  // the destination buffer.
  work_.assign(dstSize_, 0);
  uint32_t out = 0;
  // Converts what sits at the front of the source buffer; the part not
  // taken (less than a block) moves to the front and stays pending.
  const auto convertFront = [&](uint32_t length) {
    if (!Convert(length, ACM_STREAMCONVERTF_BLOCKALIGN)) return false;
    const uint32_t used = std::min(header_.cbSrcLengthUsed, length);
    const uint32_t made = header_.cbDstLengthUsed;
    // The check rejects output that would overflow the gathered bytes.
    if (made > dstSize_ - out) return false;
    std::memmove(header_.pbSrc, header_.pbSrc + used, length - used);
    // Example: 600 bytes converted in 512-byte blocks uses 512, so 88 bytes move to the front and
    // stay pending.
    pending_ = length - used;
    std::memcpy(work_.data() + out, header_.pbDst, made);
    out += made;
    return true;
  };
  // Example: srcSize 4096, 100 bytes pending and 4000 new bytes make 4100 bytes, so the pending
  // bytes are converted before the new ones are appended.
  if (pending_ + bytes > srcSize_ && !convertFront(pending_)) return -1;
  // A source that still does not fit would lose samples: a failure, not a
  // shorter track.
  if (pending_ + bytes > srcSize_) return -1;
  std::memcpy(header_.pbSrc + pending_, data, bytes);
  if (!convertFront(pending_ + bytes)) return -1;
  // The gathered output goes back to the destination buffer, which the caller reads as midBuffer_
  // or outBuffer_.
  std::memcpy(header_.pbDst, work_.data(), out);
  return out;
}

int64_t TConversionACM::Flush() {
  if (!prepared_ || !stream_) return -1;
  // The end is converted even with nothing pending: a codec may still hold
  // output of what it has taken (a rate converter's filter, some
  // milliseconds of the track's end), which only the end flag gives.
  if (!Convert(pending_, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END)) return -1;
  // Pending is lowered by what the end conversion took, never below zero.
  pending_ -= std::min(header_.cbSrcLengthUsed, pending_);
  return header_.cbDstLengthUsed;
}

void TConversionACM::Close() {
  if (prepared_) {
    // ACM only unprepares a header whose lengths match the ones it was prepared with.
    header_.cbSrcLength = srcSize_;
    header_.cbDstLength = dstSize_;
    acmStreamUnprepareHeader(stream_, &header_, 0);
    prepared_ = false;
  }
  if (stream_) acmStreamClose(stream_, 0);
  stream_ = nullptr;
}

std::vector<int32_t> StoredFormatWords(const std::vector<uint8_t>& format) {
  // Bytes pack little-endian, four to a word, with the last word zero-padded: 01 02 03 04 05 gives
  // 0x04030201 and 0x00000005.
  std::vector<int32_t> words((format.size() + 3) / 4, 0);
  for (size_t i = 0; i < format.size(); ++i)
    words[i / 4] = int32_t(uint32_t(words[i / 4]) | uint32_t(format[i]) << (8 * (i % 4)));
  return words;
}

std::vector<TAcmStoredFormat> AcmChooserFormats() {
  uint32_t formatBytes = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes) != MMSYSERR_NOERROR) return {};
  formatBytes = std::max<uint32_t>(formatBytes, kWaveFormatSize);
  std::vector<TAcmStoredFormat> formats;
  for (const AcmTagChoice& tag : AcmFormatCatalog())
    for (const AcmFormatChoice& choice : tag.formats) {
      // Formats larger than ACM's maximum are skipped; the others are padded to the maximum so
      // every stored format has the same word count.
      if (choice.format.size() > formatBytes) continue;
      std::vector<uint8_t> buffer(formatBytes, 0);
      std::copy(choice.format.begin(), choice.format.end(), buffer.begin());
      formats.push_back({StoredFormatWords(buffer), tag.name + "  " + choice.text});
    }
  return formats;
}

uint32_t FactSamples(uint32_t dataBytes, uint32_t avgBytesPerSecond, uint32_t samplesPerSecond) {
  if (avgBytesPerSecond == 0) return 0;
  const double samples = double(dataBytes) / double(avgBytesPerSecond) * double(samplesPerSecond);
  // Example: 176400 bytes at 176400 bytes per second and 44100 Hz give 44100 samples; counts too
  // large for 32 bits saturate to 0xFFFFFFFF.
  return samples >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(std::trunc(samples));
}

// ---- TWaveACM ------------------------------------------------------------------------------

TWaveACM::TWaveACM() {
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes_) != MMSYSERR_NOERROR || formatBytes_ == 0) {
    // With formatBytes_ at 0 the buffers stay empty and the other methods return early.
    formatBytes_ = 0;
    return;
  }
  formatBytes_ = std::max<uint32_t>(formatBytes_, kWaveFormatSize);
  sourceFormat_.assign(formatBytes_, 0);
  targetFormat_.assign(formatBytes_, 0);
  midFormat_.assign(formatBytes_, 0);

  int32_t words = 0;
  // A count of zero or above kMaxStoredWords is treated as damage, so the CD format is used
  // instead.
  if (ConfigFile && ConfigFile->ReadInteger(kAcmFormatNumKey, words) && words > 0 && words <= kMaxStoredWords) {
    std::vector<int32_t> stored(size_t(words), 0);
    if (ConfigFile->ReadIntegers(kAcmFormatInfKey, stored.data(), words) == words) {
      const size_t n = std::min<size_t>(size_t(words) * 4, formatBytes_);
      // The unpacking reverses StoredFormatWords; bytes past formatBytes_ are dropped.
      for (size_t i = 0; i < n; ++i) targetFormat_[i] = uint8_t(uint32_t(stored[i / 4]) >> (8 * (i % 4)));
      MakeTexts();
      // A stored format is only taken when ACM can both name and describe it, that is, when its
      // codec is installed.
      ready_ = !tagText_.empty() && !detailsText_.empty();
    }
  }
  if (!ready_) {
    SetCdFormat(targetFormat_);
    MakeTexts();
    ready_ = !tagText_.empty() && !detailsText_.empty();
  }
  if (ready_) {
    SetCdFormat(sourceFormat_);
    // The source is always CD audio, and it too must be known to ACM.
    ready_ = !TagName(TagOf(sourceFormat_)).empty() && !FormatDescription(sourceFormat_).empty();
  }
  // Two stages are used only for a non-PCM target that ACM cannot open directly from CD audio.
  if (ready_ && TagOf(targetFormat_) != WAVE_FORMAT_PCM) twoStep_ = !QueryOneStep();
}

TWaveACM::~TWaveACM() { EndStream(-1); }

void TWaveACM::MakeTexts() {
  tagText_ = TagName(TagOf(targetFormat_)).substr(0, 48);
  detailsText_ = FormatDescription(targetFormat_).substr(0, 128);
}

bool TWaveACM::QueryOneStep() {
  return acmStreamOpen(nullptr, nullptr, sourceFormat_.data(), targetFormat_.data(), nullptr, 0, 0,
                       ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
}

void TWaveACM::SaveSettings() {
  if (targetFormat_.empty() || !ready_ || formatBytes_ == 0 || !ConfigFile) return;
  const std::vector<int32_t> words = StoredFormatWords(targetFormat_);
  const auto n = int32_t(words.size());
  ConfigFile->WriteIntegers(kAcmFormatInfKey, words.data(), n);
  ConfigFile->WriteInteger(kAcmFormatNumKey, n);
}

void TWaveACM::ShowOptions(void* owner) {
  if (targetFormat_.empty()) return;
  // The backup lets a cancelled or unchanged choice restore the previous target, since the chooser
  // works in place in targetFormat_.
  const std::vector<uint8_t> backup = targetFormat_;
  ACMFORMATCHOOSEA choose;
  choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  choose.hwndOwner = owner;
  choose.pwfx = targetFormat_.data();
  choose.cbwfx = formatBytes_;
  choose.pszTitle = kChooserTitle;
  if (acmFormatChooseA(&choose) == MMSYSERR_NOERROR &&
      !std::equal(backup.begin(), backup.begin() + long(kWaveFormatSize), targetFormat_.begin())) {
    ready_ = true;
    twoStep_ = TagOf(targetFormat_) == WAVE_FORMAT_PCM ? false : !QueryOneStep();
    detailsText_ = std::string(choose.szFormat, strnlen(choose.szFormat, sizeof choose.szFormat));
    tagText_ = TagName(TagOf(targetFormat_));
  } else if (ready_) {
    targetFormat_ = backup;
  }
}

bool TWaveACM::WriteHeader(int fd) {
  // The chunks are reset so that WriteTrailer patches only positions recorded by this header.
  factChunk_ = dataChunk_ = TRiffChunk{};
  if (fd < 0 || targetFormat_.empty() || formatBytes_ == 0) return false;
  if (!Written(WriteWaveStart(fd, targetFormat_.data(), formatBytes_))) return false;
  std::memcpy(factChunk_.Id, "fact", 4);
  factChunk_.Size = 4;
  const uint8_t zero[4] = {};
  // Four zero bytes stand in the fact chunk until WriteTrailer writes the sample count; Data is
  // cleared after the call so it never points at this local array.
  factChunk_.Data = zero;
  const bool factWritten = AppendRiffChunk(fd, factChunk_);
  factChunk_.Data = nullptr;
  if (!Written(factWritten)) return false;
  std::memcpy(dataChunk_.Id, "data", 4);
  return Written(AppendRiffChunk(fd, dataChunk_));
}

bool TWaveACM::WriteTrailer(int fd) {
  if (fd < 0 || targetFormat_.empty() || formatBytes_ == 0 || dataBytes_ == 0) return false;
  // The fact chunk counts the samples of a compressed stream, which its bytes do not tell.
  uint8_t samples[4];
  // WAVEFORMATEX holds nAvgBytesPerSec at offset 8 and nSamplesPerSec at offset 4.
  WriteLE32(samples, 0, FactSamples(dataBytes_, ReadLE32(targetFormat_, 8), ReadLE32(targetFormat_, 4)));
  // Position + 8 skips the fact chunk's id and size fields to reach its data.
  const bool factWritten = WriteBufferAt(fd, int64_t(factChunk_.Position) + 8, samples, sizeof samples);
  return Written(WriteWaveSizes(fd, dataChunk_.Position, dataBytes_) && factWritten);
}

bool TWaveACM::BeginStream(int fd, uint32_t maxChunkBytes) {
  dataBytes_ = outSize_ = midSize_ = 0;
  if (sourceFormat_.empty() || targetFormat_.empty() || midFormat_.empty() || !ready_ || formatBytes_ == 0 ||
      maxChunkBytes == 0 || fd < 0)
    return false;
  EndStream(-1);
  final_ = std::make_unique<TConversionACM>();
  final_->NonRealtime = highQuality_;
  // Buffers hold twice the largest chunk so a full chunk plus the carried remainder fits, since
  // Feed takes fewer bytes than the buffer: 65536 gives 131072.
  const uint64_t b64 = uint64_t(maxChunkBytes) * 2;
  if (b64 > 0x7FFFFFFF) return false;
  const auto b = uint32_t(b64);
  bool ok = false;
  if (twoStep_) {
    std::fill(midFormat_.begin(), midFormat_.end(), 0);
    // Only the PCM tag is set, and ACM fills in a PCM format that it can convert to the target.
    WriteLE16(midFormat_, 0, WAVE_FORMAT_PCM);
    ok = acmFormatSuggest(nullptr, targetFormat_.data(), midFormat_.data(), formatBytes_,
                          ACM_FORMATSUGGESTF_WFORMATTAG) == MMSYSERR_NOERROR &&
         acmStreamOpen(nullptr, nullptr, midFormat_.data(), targetFormat_.data(), nullptr, 0, 0,
                       ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
    if (ok) {
      stageBuffer1_.assign(b, 0);
      first_ = std::make_unique<TConversionACM>();
      first_->NonRealtime = highQuality_;
      const int64_t mid = first_->Open(sourceFormat_.data(), midFormat_.data(), b);
      // The middle size is kept to 0x3FFFFFFF so that doubling it for the second stage still fits.
      ok = mid > 0 && mid <= 0x3FFFFFFF;
      if (ok) {
        midSize_ = uint32_t(mid);
        midBuffer_.assign(midSize_, 0);
        ok = first_->Prepare(stageBuffer1_.data(), b, midSize_, midBuffer_.data());
      }
      if (ok) {
        // The second stage's source buffer is twice the first stage's largest output, for the same
        // carry-over reason.
        stageBuffer2_.assign(size_t(midSize_) * 2, 0);
        const int64_t out = final_->Open(midFormat_.data(), targetFormat_.data(), midSize_ * 2);
        ok = out > 0 && out <= 0x7FFFFFFF;
        if (ok) {
          outSize_ = uint32_t(out);
          outBuffer_.assign(outSize_, 0);
          ok = final_->Prepare(stageBuffer2_.data(), midSize_ * 2, outSize_, outBuffer_.data());
        }
      }
    }
  } else {
    stageBuffer2_.assign(b, 0);
    const int64_t out = final_->Open(sourceFormat_.data(), targetFormat_.data(), b);
    ok = out > 0 && out <= 0x7FFFFFFF;
    if (ok) {
      outSize_ = uint32_t(out);
      outBuffer_.assign(outSize_, 0);
      ok = final_->Prepare(stageBuffer2_.data(), b, outSize_, outBuffer_.data());
    }
  }
  // A stage that failed releases everything, so WriteChunk then refuses.
  if (!ok) EndStream(-1);
  return ok;
}

bool TWaveACM::WriteOut(int fd, int64_t bytes) {
  // A conversion that produced nothing yet is a success, not an error.
  if (bytes <= 0) return bytes == 0;
  if (fd < 0 || !Written(WriteBufferToFile(fd, outBuffer_.data(), bytes))) return false;
  // dataBytes_ counts the target bytes written, for the sizes and fact count in WriteTrailer.
  dataBytes_ += uint32_t(bytes);
  return true;
}

bool TWaveACM::WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) {
  if (!final_) return false;
  int64_t n = -1;
  if (twoStep_) {
    if (!first_) return false;
    const int64_t m = first_->Feed(buffer, bytes);
    // The first stage's output, PCM in the middle format, becomes the second stage's input.
    if (m != -1) n = final_->Feed(midBuffer_.data(), uint32_t(m));
  } else {
    n = final_->Feed(buffer, bytes);
  }
  return n != -1 && WriteOut(fd, n);
}

bool TWaveACM::EndStream(int fd) {
  // What the codecs still hold is converted with the end flag and written;
  // a conversion that fails there loses the end of the track.
  bool ok = true;
  // With no file (fd below zero), as in the destructor and in BeginStream, the stages are dropped
  // without writing their remainders.
  if (final_ && fd >= 0) {
    if (twoStep_ && first_) {
      const int64_t m = first_->Flush();
      ok = m >= 0;
      if (m > 0) {
        // The first stage's last output still passes through the second stage before that stage is
        // flushed in turn.
        const int64_t n = final_->Feed(midBuffer_.data(), uint32_t(m));
        ok = n >= 0 && WriteOut(fd, n);
      }
    }
    const int64_t n = final_->Flush();
    ok = ok && n >= 0 && WriteOut(fd, n);
  }
  final_.reset();
  first_.reset();
  stageBuffer1_.clear();
  stageBuffer2_.clear();
  midBuffer_.clear();
  outBuffer_.clear();
  outSize_ = midSize_ = 0;
  return ok;
}

}  // namespace vt
