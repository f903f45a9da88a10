/*
 * Implements the ACM-shaped calls over the codecs in acm. Format blocks are parsed into Format and
 * checked against the canonical block that Make builds for their tag, rate and channels. KindOf
 * then pairs the two formats into one of three conversion kinds. acmStreamOpen stores both formats
 * and the kind in a heap AcmStream, which HACMSTREAM points to. acmStreamSize sizes buffers from
 * that stream's granule arithmetic, and acmStreamConvert runs Convert over a header that
 * acmStreamPrepareHeader must first have marked and whose lengths it recorded. The format
 * catalogue and the installed chooser are function-local statics used by the format and chooser
 * calls.
 */
#include "platform/acm/pAcm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/acm/pAcmCodecs.h"

namespace vt::platform {

namespace {

using namespace acm;

// The only rates accepted for A-law, mu-law and IMA ADPCM, and the rates the catalogue lists for
// every tag; PCM may take any rate from kMinPcmRate to kMaxPcmRate.
constexpr uint32_t kCodecRates[] = {8000, 11025, 22050, 44100};
constexpr uint32_t kMinPcmRate = 1000, kMaxPcmRate = 192000;
// IMA ADPCM is the only format here with extra bytes (the two-byte samples per block), so this is
// the longest format block the layer writes: 20 bytes.
constexpr size_t kImaFormatSize = kWaveFormatSize + 2;

// Little-endian readers and writers, so format blocks read and write the same on any host byte
// order.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A WAVEFORMATEX as read from its bytes.
struct Format {
  // Fields Parse does not read (extraSize and samplesPerBlock outside IMA ADPCM) stay zero, so
  // equality with a Make result ignores the extra-size field of other tags.
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, extraSize = 0, samplesPerBlock = 0;
  uint32_t rate = 0, avgBytes = 0;

  bool operator==(const Format&) const = default;
};

bool IsCodecRate(uint32_t rate) { return std::find(std::begin(kCodecRates), std::end(kCodecRates), rate) != std::end(kCodecRates); }

// Bytes per block grow with the rate: 22050 Hz stereo gives 512 per channel, 1024 in all.
uint16_t ImaBlockAlign(uint32_t rate, uint32_t channels) {
  const uint32_t perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
  return uint16_t(perChannel * channels);
}

// The formats each codec of the layer takes, built from rate and channels
// (and bits for PCM).
Format Make(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits) {
  // Unused fields stay zero so the result compares whole with a parsed block. IMA ADPCM example:
  // 22050 Hz mono gives block align 512, 1017 samples per block, and 22050 * 512 / 1017 = 11100
  // bytes per second after truncation; the 64-bit product keeps that multiplication from
  // overflowing.
  Format f;
  f.tag = tag;
  f.rate = rate;
  f.channels = channels;
  switch (tag) {
    case WAVE_FORMAT_PCM:
      f.bits = bits;
      f.blockAlign = uint16_t(channels * bits / 8);
      f.avgBytes = rate * f.blockAlign;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      f.bits = 8;
      f.blockAlign = channels;
      f.avgBytes = rate * channels;
      break;
    case WAVE_FORMAT_IMA_ADPCM:
      f.bits = 4;
      f.blockAlign = ImaBlockAlign(rate, channels);
      f.extraSize = 2;
      f.samplesPerBlock = uint16_t(ImaSamplesPerBlock(f.blockAlign, channels));
      f.avgBytes = uint32_t(uint64_t(rate) * f.blockAlign / f.samplesPerBlock);
      break;
    default: break;
  }
  return f;
}

// A format the layer can convert from or to; nullopt otherwise.
std::optional<Format> Parse(const void* data) {
  // Reads the sixteen fixed bytes; the extra-size field and the bytes after it are read only for
  // IMA ADPCM, which needs at least two extra bytes.
  if (!data) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(data);
  Format f;
  f.tag = Get16(p);
  f.channels = Get16(p + 2);
  f.rate = Get32(p + 4);
  f.avgBytes = Get32(p + 8);
  f.blockAlign = Get16(p + 12);
  f.bits = Get16(p + 14);
  // Only mono or stereo: ReadPcm's two-sample buffer and the two ImaState entries of the block
  // codecs depend on this.
  if (f.channels < 1 || f.channels > 2) return std::nullopt;
  switch (f.tag) {
    case WAVE_FORMAT_PCM:
      // PCM takes 8 or 16 bits at any rate in range; its block align and byte rate are still
      // checked below.
      if ((f.bits != 8 && f.bits != 16) || f.rate < kMinPcmRate || f.rate > kMaxPcmRate) return std::nullopt;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (!IsCodecRate(f.rate)) return std::nullopt;
      break;
    case WAVE_FORMAT_IMA_ADPCM:
      if (!IsCodecRate(f.rate) || Get16(p + 16) < 2) return std::nullopt;
      f.extraSize = 2;
      f.samplesPerBlock = Get16(p + 18);
      break;
    default: return std::nullopt;
  }
  // Only self-consistent blocks: a wrong block align or byte rate would
  // make a file no player reads right.
  if (!(Make(f.tag, f.rate, f.channels, f.bits) == f)) return std::nullopt;
  return f;
}

// 18 bytes, or 20 for IMA ADPCM.
size_t FormatSize(const Format& f) { return kWaveFormatSize + f.extraSize; }

// The buffer must hold FormatSize(f) bytes; the extra-size field is always written, the samples
// per block only when there are extra bytes.
void Write(const Format& f, uint8_t* p) {
  Put16(p, f.tag);
  Put16(p + 2, f.channels);
  Put32(p + 4, f.rate);
  Put32(p + 8, f.avgBytes);
  Put16(p + 12, f.blockAlign);
  Put16(p + 14, f.bits);
  Put16(p + 16, f.extraSize);
  if (f.extraSize >= 2) Put16(p + 18, f.samplesPerBlock);
}

// Empty for a tag outside the four the catalogue lists.
std::string TagName(uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_ALAW: return "CCITT A-Law";
    case WAVE_FORMAT_MULAW: return "CCITT u-Law";
    case WAVE_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    default: return {};
  }
}

std::string FormatText(const Format& f) {
  std::string rate = std::to_string(f.rate);
  // A thousands comma for display: 44100 becomes "44,100", 8000 becomes "8,000"; accepted rates
  // stay below a million, so one comma is enough.
  if (rate.size() > 3) rate.insert(rate.size() - 3, ",");
  return rate + " Hz; " + std::to_string(f.bits) + " Bit; " + (f.channels == 1 ? "Mono" : "Stereo");
}

// Zero-fills the fixed field and copies at most size - 1 bytes, so the text is always terminated
// and a longer one is cut; size must be at least 1.
void CopyText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

enum class Kind { PcmToPcm, Encode, Decode };

// One conversion the layer can run, or nullopt: PCM to PCM of any rate,
// channels and bits; 16-bit PCM to and from a codec of the same rate and
// channels.
std::optional<Kind> KindOf(const Format& src, const Format& dst) {
  // Two PCM formats pair whatever their rates, channels or bits differ in; the resampler, ReadPcm
  // and WritePcm bridge the differences.
  if (src.tag == WAVE_FORMAT_PCM && dst.tag == WAVE_FORMAT_PCM) return Kind::PcmToPcm;
  const bool same = src.rate == dst.rate && src.channels == dst.channels;
  // Encode and Decode change only the coding, never rate or channels, and the PCM side must be
  // 16-bit. Two codec formats never pair, since neither side is PCM.
  if (src.tag == WAVE_FORMAT_PCM && src.bits == 16 && same) return Kind::Encode;
  if (dst.tag == WAVE_FORMAT_PCM && dst.bits == 16 && same) return Kind::Decode;
  return std::nullopt;
}

// Empty until SetAcmChooser installs one; acmFormatChooseA answers MMSYSERR_NOTSUPPORTED while it
// is.
AcmChooser& Chooser() {
  static AcmChooser chooser;
  return chooser;
}

}  // namespace

// One open conversion.
struct AcmStream {
  // Formats as parsed when the stream opened; every size computation below reads them.
  Format src, dst;
  Kind kind = Kind::PcmToPcm;
  // Set only for PcmToPcm, and only that kind's branches dereference it.
  std::unique_ptr<Resampler> resampler;
  // Carries each channel's ADPCM step index from one encoded block to the next.
  ImaEncoder ima;
  // Scratch buffers reused by every Convert call: work holds input samples, out the resampler's
  // output.
  std::vector<int16_t> work, out;

  // Source bytes taken as one unit, and its most output bytes.
  uint32_t SourceGranule() const {
    // One IMA ADPCM block's worth of 16-bit PCM frames, so 1017 samples mono make a 2034-byte
    // granule. Every other kind takes one source block: a frame, or for IMA decode one ADPCM
    // block.
    if (kind == Kind::Encode && dst.tag == WAVE_FORMAT_IMA_ADPCM) return uint32_t(dst.samplesPerBlock) * src.blockAlign;
    return src.blockAlign;
  }
  // The most output bytes of converting `srcBytes` now.
  uint64_t ExactOutput(uint64_t srcBytes) const {
    switch (kind) {
      case Kind::PcmToPcm:
        // Only whole source frames count; the resampler answers how many output frames they may
        // add now.
        return uint64_t(resampler->MaxOutput(size_t(srcBytes / src.blockAlign))) * dst.blockAlign;
      case Kind::Encode:
        if (dst.tag == WAVE_FORMAT_IMA_ADPCM)
          return (srcBytes / src.blockAlign + dst.samplesPerBlock - 1) / dst.samplesPerBlock * dst.blockAlign;
        // A-law and mu-law write one byte for each two-byte sample.
        return srcBytes / 2;
      case Kind::Decode:
        // Only whole ADPCM blocks decode, each to samplesPerBlock frames of 16-bit PCM; A-law and
        // mu-law double the bytes.
        if (src.tag == WAVE_FORMAT_IMA_ADPCM) return srcBytes / src.blockAlign * src.samplesPerBlock * dst.blockAlign;
        return srcBytes * 2;
    }
    return 0;
  }
  // The output room that acmStreamSize promises for `srcBytes`.
  uint64_t OutputFor(uint64_t srcBytes) const {
    // One granule beyond the whole ones, for the padded last one: 100 A-law mono bytes give 101
    // granules and promise 202 PCM bytes.
    const uint64_t granules = srcBytes / SourceGranule() + 1;  // and a padded last one
    switch (kind) {
      case Kind::PcmToPcm:
        return uint64_t(resampler->MaxOutput(size_t(srcBytes / src.blockAlign))) * dst.blockAlign;
      case Kind::Encode:
        // A-law and mu-law encode round down and add one destination block of headroom.
        return dst.tag == WAVE_FORMAT_IMA_ADPCM ? granules * dst.blockAlign : (srcBytes / 2) + dst.blockAlign;
      case Kind::Decode:
        return src.tag == WAVE_FORMAT_IMA_ADPCM ? granules * src.samplesPerBlock * dst.blockAlign
                                                : granules * dst.blockAlign;
    }
    return 0;
  }
};

namespace {

// 16-bit frames of a PCM source with the destination's channel count.
void ReadPcm(const AcmStream& s, const uint8_t* p, size_t frames, std::vector<int16_t>& out) {
  // Every sample is made signed 16-bit first (8-bit PCM is unsigned around 128), then the channel
  // counts are matched: stereo to mono averages the pair, mono to stereo repeats the sample.
  // WritePcm applies the destination's bits afterwards.
  out.clear();
  for (size_t i = 0; i < frames; ++i) {
    int v[2];
    for (uint16_t c = 0; c < s.src.channels; ++c) {
      v[c] = s.src.bits == 16 ? int16_t(Get16(p)) : (int(*p) - 128) << 8;
      p += s.src.bits / 8;
    }
    if (s.src.channels == s.dst.channels) {
      for (uint16_t c = 0; c < s.dst.channels; ++c) out.push_back(int16_t(v[c]));
    } else if (s.dst.channels == 1) {
      out.push_back(int16_t((v[0] + v[1]) / 2));
    } else {
      out.push_back(int16_t(v[0]));
      out.push_back(int16_t(v[0]));
    }
  }
}

// p must hold samples.size() * bits / 8 bytes.
void WritePcm(const std::vector<int16_t>& samples, uint16_t bits, uint8_t* p) {
  for (int16_t v : samples) {
    if (bits == 16) {
      Put16(p, uint16_t(v));
      p += 2;
    } else {
      // Rounded, not truncated: truncation would add half a step of offset.
      *p++ = uint8_t(std::min((int(v) + 128) >> 8, 127) + 128);
    }
  }
}

// Converts whole source granules while their output fits; with `end` the
// last partial granule too (an IMA ADPCM block is padded with its last
// sample). Answers the bytes used and written.
void Convert(AcmStream& s, const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength, bool end,
             uint32_t& used, uint32_t& written) {
  // Each pass converts one batch at src + used into dst + written and stops when source or room
  // runs out; a pass that takes a partial granule or flushes the resampler is the last.
  used = written = 0;
  const uint32_t granule = s.SourceGranule();
  const bool imaOut = s.kind == Kind::Encode && s.dst.tag == WAVE_FORMAT_IMA_ADPCM;
  while (true) {
    const uint32_t left = srcLength - used, space = dstLength - written;
    // As many whole granules as fit (one IMA ADPCM block at a time).
    uint32_t count = left / granule;
    // IMA encode builds one block per pass, each from exactly one granule.
    if (imaOut) count = std::min<uint32_t>(count, 1);
    while (count && s.ExactOutput(uint64_t(count) * granule) > space) count = s.kind == Kind::PcmToPcm ? count / 2 : count - 1;
    uint32_t take = count * granule;
    // A whole granule is waiting but not even one fits: the rest is left for a call with more
    // room.
    if (take == 0 && left >= granule) break;  // no room
    // At the end, IMA encode takes every whole frame left; the block is padded below.
    if (take == 0 && end && imaOut) take = left - left % s.src.blockAlign;
    // Otherwise an empty batch ends the call, except at the end of PcmToPcm, where take 0 means
    // flush the resampler.
    if (take == 0 && !(end && s.kind == Kind::PcmToPcm)) break;
    // Checks the partial and flush batches, which the shrinking loop did not size.
    if (s.ExactOutput(take) > space) break;
    const uint8_t* in = src + used;
    uint8_t* out = dst + written;
    switch (s.kind) {
      case Kind::PcmToPcm: {
        ReadPcm(s, in, take / s.src.blockAlign, s.work);
        s.out.clear();
        if (!s.work.empty()) s.resampler->Push(s.work.data(), s.work.size() / s.dst.channels, s.out);
        // take is 0 only at the end here; Finish drains what the resampler still holds.
        if (take == 0) s.resampler->Finish(s.out);
        WritePcm(s.out, s.dst.bits, out);
        // Counts the bytes actually produced, which may be fewer than ExactOutput allowed.
        written += uint32_t(s.out.size() * s.dst.bits / 8);
        break;
      }
      case Kind::Encode: {
        const size_t frames = take / s.src.blockAlign;
        if (s.dst.tag == WAVE_FORMAT_IMA_ADPCM) {
          // Fills a whole block; frames past the source's end repeat its last frame, channel by
          // channel. Example: with 1017 samples per block and 300 frames left, indices 300 to 1016
          // all take frame 299.
          s.work.assign(size_t(s.dst.samplesPerBlock) * s.dst.channels, 0);
          for (size_t i = 0; i < size_t(s.dst.samplesPerBlock) * s.dst.channels; ++i) {
            const size_t from = std::min(i / s.dst.channels, frames - 1) * s.dst.channels + i % s.dst.channels;
            s.work[i] = int16_t(Get16(in + 2 * from));
          }
          s.ima.EncodeBlock(s.work.data(), s.dst.channels, s.dst.samplesPerBlock, out);
          written += s.dst.blockAlign;
        } else {
          for (size_t i = 0; i < frames * s.src.channels; ++i) {
            const auto v = int16_t(Get16(in + 2 * i));
            out[i] = s.dst.tag == WAVE_FORMAT_ALAW ? LinearToAlaw(v) : LinearToMulaw(v);
          }
          // One code byte per sample.
          written += uint32_t(frames * s.src.channels);
        }
        break;
      }
      case Kind::Decode: {
        if (s.src.tag == WAVE_FORMAT_IMA_ADPCM) {
          s.work.resize(size_t(s.src.samplesPerBlock) * s.src.channels);
          // A block whose header fails to decode comes out as silence instead of failing the call.
          if (!ImaDecodeBlock(in, s.src.channels, s.src.samplesPerBlock, s.work.data()))
            std::fill(s.work.begin(), s.work.end(), 0);
          WritePcm(s.work, 16, out);
          written += uint32_t(s.work.size() * 2);
        } else {
          for (uint32_t i = 0; i < take; ++i) {
            const int16_t v = s.src.tag == WAVE_FORMAT_ALAW ? AlawToLinear(in[i]) : MulawToLinear(in[i]);
            Put16(out + 2 * i, uint16_t(v));
          }
          // Each code byte becomes one two-byte sample.
          written += take * 2;
        }
        break;
      }
    }
    used += take;
    // A partial or flushing batch was the final one; a full batch may be followed by more.
    if (take == 0 || take % granule != 0) break;
  }
}

}  // namespace

const std::vector<AcmTagChoice>& AcmFormatCatalog() {
  // Built once, on first use: 16 PCM formats (4 rates, 8 and 16 bits, mono and stereo) and 8 for
  // each codec, ordered by rate, then bits, then channels. The bits value 0 is ignored by Make for
  // codec tags.
  static const std::vector<AcmTagChoice> catalog = [] {
    std::vector<AcmTagChoice> tags;
    for (uint16_t tag : {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_IMA_ADPCM}) {
      AcmTagChoice t{tag, TagName(tag), {}};
      for (uint32_t rate : kCodecRates)
        for (uint16_t bits : tag == WAVE_FORMAT_PCM ? std::vector<uint16_t>{8, 16} : std::vector<uint16_t>{0})
          for (uint16_t channels : {1, 2}) {
            const Format f = Make(tag, rate, channels, bits);
            AcmFormatChoice c;
            c.format.resize(FormatSize(f));
            Write(f, c.format.data());
            c.text = FormatText(f);
            t.formats.push_back(std::move(c));
          }
      tags.push_back(std::move(t));
    }
    return tags;
  }();
  return catalog;
}

// Replaces any earlier chooser; an empty function switches acmFormatChooseA off again.
void SetAcmChooser(AcmChooser chooser) { Chooser() = std::move(chooser); }

MMRESULT acmMetrics(void* hao, uint32_t metric, void* output) {
  // Only the handle-less form is served; any driver handle is refused.
  if (hao) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  // The IMA ADPCM block is the longest the layer accepts or writes, so a buffer of this many bytes
  // holds any of its formats.
  const uint32_t largest = uint32_t(kImaFormatSize);
  std::memcpy(output, &largest, sizeof largest);
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsA(void* had, ACMFORMATTAGDETAILSA* details, uint32_t flags) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (!details || details->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
  if (flags != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_INVALFLAG;
  // All formats of one tag share one size, so the first gives cbFormatSize. A tag not in the
  // catalogue answers ACMERR_NOTPOSSIBLE.
  for (const AcmTagChoice& t : AcmFormatCatalog()) {
    if (t.tag != details->dwFormatTag) continue;
    details->cbFormatSize = uint32_t(t.formats.front().format.size());
    details->cFormats = uint32_t(t.formats.size());
    details->fdwSupport = 0;
    CopyText(details->szFormatTag, sizeof details->szFormatTag, t.name);
    return MMSYSERR_NOERROR;
  }
  return ACMERR_NOTPOSSIBLE;
}

MMRESULT acmFormatDetailsA(void* had, ACMFORMATDETAILSA* details, uint32_t flags) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (!details || details->cbStruct < sizeof(ACMFORMATDETAILSA) || !details->pwfx ||
      details->cbwfx < kWaveFormatSize)
    return MMSYSERR_INVALPARAM;
  if (flags != ACM_FORMATDETAILSF_FORMAT) return MMSYSERR_INVALFLAG;
  // The format must pass Parse and match the tag asked about, and the caller's size must cover its
  // extra bytes.
  const auto f = Parse(details->pwfx);
  if (!f || f->tag != details->dwFormatTag || details->cbwfx < FormatSize(*f)) return ACMERR_NOTPOSSIBLE;
  CopyText(details->szFormat, sizeof details->szFormat, FormatText(*f));
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(void* had, const void* source, void* destination, uint32_t destinationSize,
                          uint32_t flags) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (!destination || destinationSize < kWaveFormatSize) return MMSYSERR_INVALPARAM;
  const auto src = Parse(source);
  if (!src) return ACMERR_NOTPOSSIBLE;
  const auto* d = static_cast<const uint8_t*>(destination);
  // Each field comes from the caller's destination block only when its flag is set; otherwise the
  // tag is PCM, channels and rate follow the source, and bits are 16.
  const uint16_t tag = flags & ACM_FORMATSUGGESTF_WFORMATTAG ? Get16(d) : WAVE_FORMAT_PCM;
  const uint16_t channels = flags & ACM_FORMATSUGGESTF_NCHANNELS ? Get16(d + 2) : src->channels;
  const uint32_t rate = flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC ? Get32(d + 4) : src->rate;
  uint16_t bits = flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE ? Get16(d + 14) : 16;
  // PCM from PCM keeps the source's bits unless bits are asked for, so an 8-bit source suggests
  // 8-bit.
  if (tag == WAVE_FORMAT_PCM && src->tag == WAVE_FORMAT_PCM && !(flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
    bits = src->bits;
  const Format suggested = Make(tag, rate, channels, bits);
  // Round-trips the suggestion through bytes so it passes the same checks as a caller's format;
  // the zero-filled buffer covers the IMA extra bytes Parse reads. Example: IMA ADPCM 22050 Hz
  // mono with no flags suggests PCM 22050 Hz mono 16-bit, block align 2, 44100 bytes per second.
  std::vector<uint8_t> bytes(kImaFormatSize);
  Write(suggested, bytes.data());
  const auto dst = Parse(bytes.data());
  if (!dst || !KindOf(*src, *dst)) return ACMERR_NOTPOSSIBLE;
  // The caller's buffer must also take the extra bytes of an IMA ADPCM suggestion.
  if (destinationSize < FormatSize(*dst)) return ACMERR_NOTPOSSIBLE;
  std::memcpy(destination, bytes.data(), FormatSize(*dst));
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void* had, const void* source, const void* destination, const void* filter,
                       uintptr_t callback, uintptr_t instance, uint32_t flags) {
  (void)instance;
  if (had) return MMSYSERR_INVALHANDLE;
  if (filter || callback) return MMSYSERR_NOTSUPPORTED;
  const bool query = flags & ACM_STREAMOPENF_QUERY;
  // Cleared first, so any later failure leaves the caller's handle null.
  if (stream) *stream = nullptr;
  if (!query && !stream) return MMSYSERR_INVALPARAM;
  const auto src = Parse(source), dst = Parse(destination);
  if (!src || !dst) return ACMERR_NOTPOSSIBLE;
  const auto kind = KindOf(*src, *dst);
  if (!kind) return ACMERR_NOTPOSSIBLE;
  // A query only checks that both formats parse and pair; nothing is allocated.
  if (query) return MMSYSERR_NOERROR;
  // An allocation failure answers MMSYSERR_NOMEM instead of throwing.
  auto s = std::unique_ptr<AcmStream>(new (std::nothrow) AcmStream);
  if (!s) return MMSYSERR_NOMEM;
  s->src = *src;
  s->dst = *dst;
  s->kind = *kind;
  // A conversion that need not keep pace with playback takes the time to
  // filter before it lowers the rate.
  if (s->kind == Kind::PcmToPcm)
    s->resampler = std::make_unique<Resampler>(src->rate, dst->rate, dst->channels,
                                               (flags & ACM_STREAMOPENF_NONREALTIME) != 0);
  *stream = s.release();
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  if (flags == ACM_STREAMSIZEF_SOURCE) {
    // Worst-case room from OutputFor; empty input, or a size past 32 bits, answers
    // ACMERR_NOTPOSSIBLE.
    const uint64_t size = stream->OutputFor(input);
    if (input == 0 || size > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *output = uint32_t(size);
    return MMSYSERR_NOERROR;
  }
  if (flags == ACM_STREAMSIZEF_DESTINATION) {
    // The source whose output surely fits: granules, shrunk until they do.
    uint64_t granules = input / std::max<uint32_t>(1, stream->dst.blockAlign) + 1;
    while (granules && stream->OutputFor(granules * stream->SourceGranule()) > input) --granules;
    // granules reaches 0 when not even one fits. Example: A-law mono to PCM with 100 bytes of room
    // starts at 51 granules, where OutputFor gives 104, and stops at 49, whose 50 padded granules
    // need exactly 100 bytes.
    if (!granules) return ACMERR_NOTPOSSIBLE;
    *output = uint32_t(std::min<uint64_t>(granules * stream->SourceGranule(), 0xFFFFFFFFu));
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_INVALFLAG;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (flags || !header || header->cbStruct < sizeof(ACMSTREAMHEADER) || !header->pbSrc || !header->pbDst)
    return MMSYSERR_INVALPARAM;
  // The prepared lengths go into the driver-reserved words; acmStreamConvert allows no more than
  // these, and acmStreamUnprepareHeader wants them back unchanged.
  header->dwReservedDriver[0] = header->cbSrcLength;
  header->dwReservedDriver[1] = header->cbDstLength;
  header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // A header serves the buffers it was prepared with, never more.
  if (header->cbSrcLength > header->dwReservedDriver[0] || header->cbDstLength > header->dwReservedDriver[1])
    return MMSYSERR_INVALPARAM;
  // Of the flags, only the end flag changes the conversion; the used lengths are written straight
  // into the header.
  Convert(*stream, header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength,
          flags & ACM_STREAMCONVERTF_END, header->cbSrcLengthUsed, header->cbDstLengthUsed);
  // DONE is set on every call that gets this far, even when nothing was converted.
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (flags || !header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  if (header->cbSrcLength != header->dwReservedDriver[0] || header->cbDstLength != header->dwReservedDriver[1])
    return MMSYSERR_INVALPARAM;
  // Clears only the prepared bit; DONE stays as it was.
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (flags) return MMSYSERR_INVALFLAG;
  // The handle must come from acmStreamOpen; deleting it also frees its resampler.
  delete stream;
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* choose) {
  if (!choose || choose->cbStruct < sizeof(ACMFORMATCHOOSEA) || !choose->pwfx || choose->cbwfx < kWaveFormatSize)
    return MMSYSERR_INVALPARAM;
  if (!Chooser()) return MMSYSERR_NOTSUPPORTED;
  const auto& catalog = AcmFormatCatalog();
  AcmChooserRequest request;
  // Default title when the caller gives none.
  request.title = choose->pszTitle ? choose->pszTitle : "Sound Selection";
  request.owner = choose->hwndOwner;
  // With INITTOWFXSTRUCT, the chooser starts on the catalogue entry equal to the caller's format,
  // compared as parsed Formats; a format not in the catalogue leaves both indices at -1.
  if (choose->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT)
    if (const auto current = Parse(choose->pwfx))
      for (size_t t = 0; t < catalog.size(); ++t)
        for (size_t i = 0; i < catalog[t].formats.size(); ++i)
          if (Parse(catalog[t].formats[i].format.data()) == current) {
            request.tag = int(t);
            request.format = int(i);
          }
  // Cancel, and any indices outside the catalogue, answer ACMERR_CANCELED.
  if (!Chooser()(request)) return ACMERR_CANCELED;
  if (request.tag < 0 || size_t(request.tag) >= catalog.size()) return ACMERR_CANCELED;
  const AcmTagChoice& tag = catalog[size_t(request.tag)];
  if (request.format < 0 || size_t(request.format) >= tag.formats.size()) return ACMERR_CANCELED;
  const AcmFormatChoice& picked = tag.formats[size_t(request.format)];
  // The caller's buffer must hold the picked block, extra bytes included.
  if (picked.format.size() > choose->cbwfx) return ACMERR_NOTPOSSIBLE;
  // The whole buffer is the format: no extra bytes of an earlier, longer one stay behind.
  std::memset(choose->pwfx, 0, choose->cbwfx);
  std::memcpy(choose->pwfx, picked.format.data(), picked.format.size());
  CopyText(choose->szFormatTag, sizeof choose->szFormatTag, tag.name);
  CopyText(choose->szFormat, sizeof choose->szFormat, picked.text);
  return MMSYSERR_NOERROR;
}

}  // namespace vt::platform
