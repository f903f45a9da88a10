// The virtual allocation tables of packet-written UDF volumes (UDF 2.2.10):
// the newest one of the partition window and the window lengths that end at
// older ones.
#include "disc/fs/dUDFRead.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disc/fs/dUDFLayout.h"

namespace vt {

using namespace udf;

// --- Virtual allocation tables ---------------------------------------------------

void TUDFReader::AppendVatWords(const uint8_t* data, size_t from, size_t to) {
  to = std::min<size_t>(to, kBlock);
  for (size_t pos = from; pos + 4 <= to; pos += 4) Vat.Entries.push_back(ReadLE32(ByteSpan(data, kBlock), pos));
}

bool TUDFReader::LoadVatAt(TDriveContext& ctx, bool form200, bool quickRead, bool salvage) {
  uint8_t fe[kBlock];
  std::memcpy(fe, ctx.buffer, sizeof fe);
  const ByteSpan e(fe, sizeof fe);
  const uint8_t adType = ReadLE16(e, kFeIcbFlags) & 3;
  const size_t block = size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock));
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(e, block, from, length)) return false;
    const size_t d = size_t(from), l = size_t(length);
    if (!form200) {
      // UDF 2.2.10: the 1.50 table ends in its identifier and the location
      // of the previous table.
      if (l < kVatTrailer + 1 || d + l - kVatTrailer >= block - kVatTrailer) return false;
      const ByteSpan id = e.subspan(d + l - kVatTrailer, 32);
      if (id[0] != 0 || EntityIdText(id) != kVatIdText) return false;
      std::memcpy(Vat.VatId, id.data(), 32);
      Vat.PreviousVat = int32_t(ReadLE32(e, d + l - 4));
      AppendVatWords(fe, d, d + l - kVatTrailer);
    } else {
      Vat.PreviousVat = int32_t(ReadLE32(e, d + 132));
      const size_t header = ReadLE16(e, d);
      if (d + header >= block || header > l) return true;
      AppendVatWords(fe, d + header, d + l);
    }
    Vat.Count = int32_t(Vat.Entries.size());
    return true;
  }

  std::vector<TExtent> extents;
  std::memcpy(ctx.buffer, fe, sizeof fe);
  CollectExtents(ctx, adType, extents);
  struct TPiece {
    uint32_t lbn;
    uint32_t length;
  };
  // The table lies in the partition window: one that claims more is damage,
  // refused before a block of it is read.
  uint64_t claimed = 0;
  for (const TExtent& x : extents)
    if (x.Recorded()) claimed += x.length;
  if (claimed > uint64_t(std::max(Partition->Length, 0)) * kBlock) return false;
  std::vector<TPiece> pieces;
  for (const TExtent& x : extents) {
    if (!x.Recorded()) continue;
    for (uint32_t done = 0; done < x.length && pieces.size() < kMaxVatPieces; done += kBlock)
      pieces.push_back({x.lbn + done / kBlock, std::min<uint32_t>(kBlock, x.length - done)});
  }
  if (pieces.empty()) return false;
  const auto readPiece = [&](const TPiece& p, bool once) {
    const int64_t s = BlockSector(p.lbn);
    if (s < 0) return false;
    return ReadOk(ctx, once ? ReadOnce(ctx, int32_t(s), 1) : ReadSector(ctx, int32_t(s), quickRead, salvage));
  };
  // A piece that cannot be read keeps its entries' places, marked unused,
  // so that the later virtual blocks still resolve.
  const auto unused = [&](size_t words) { Vat.Entries.insert(Vat.Entries.end(), words, 0xFFFFFFFF); };
  if (!form200) {
    const TPiece& last = pieces.back();
    if (last.length <= kVatTrailer || !readPiece(last, true)) return false;
    const ByteSpan id(ctx.buffer + last.length - kVatTrailer, 32);
    if (id[0] != 0 || EntityIdText(id) != kVatIdText) return false;
    std::memcpy(Vat.VatId, id.data(), 32);
    Vat.PreviousVat = int32_t(ReadLE32(ByteSpan(ctx.buffer, kBlock), last.length - 4));
    Vat.Entries.reserve(pieces.size() * (kBlock / 4));
    for (const TPiece& p : pieces) {
      const size_t words = p.length == kBlock ? kBlock / 4 : (p.length - std::min<size_t>(p.length, kVatTrailer)) / 4;
      if (!readPiece(p, false)) {
        unused(words);
        continue;
      }
      AppendVatWords(ctx.buffer, 0, words * 4);
    }
  } else {
    const TPiece& first = pieces.front();
    if (!readPiece(first, false)) return false;
    Vat.PreviousVat = int32_t(ReadLE32(ByteSpan(ctx.buffer, kBlock), 132));
    const size_t header = ReadLE16(ByteSpan(ctx.buffer, kBlock), 0);
    if (header < first.length) AppendVatWords(ctx.buffer, header, first.length);
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (!readPiece(pieces[i], false)) {
        unused(pieces[i].length / 4);
        continue;
      }
      AppendVatWords(ctx.buffer, 0, pieces[i].length);
    }
  }
  Vat.Count = int32_t(Vat.Entries.size());
  return true;
}

void TUDFReader::LoadVat(TDriveContext& ctx, bool quickRead, bool salvage) {
  LatestStateUnread = false;
  if (!HasVat || Partition->Length == 0 || !ctx.buffer) return;
  Vat = TVat{};
  const bool form200 = DomainId[25] == 2;
  const int64_t end = int64_t(Partition->StartSector) + Partition->Length;
  const int64_t last = std::max<int64_t>(end - kVatSearch, int64_t(Partition->StartSector) + 1);
  // The newest table is written last (UDF 2.2.10): a damaged sector after
  // the one taken may have held a newer table, and the state shown is then
  // perhaps not the disc's latest.
  bool damagedAfter = false;
  for (int64_t s = end - 1; s >= last; --s) {
    if (s < 0 || s > INT32_MAX) continue;
    const TDriveResult r = ReadOnce(ctx, int32_t(s), 1);
    if (!ReadOk(ctx, r)) {
      damagedAfter = damagedAfter || r == dr::kMediumError || r == dr::kHardwareError;
      continue;
    }
    const ByteSpan d(ctx.buffer, kBlock);
    if (!IsValidUdfTag(d) || !IsUdfFileEntryTag(TagId(d))) continue;
    if (d[kFeFileType] != (form200 ? kFileTypeVat200 : kFileTypeVat150)) continue;
    const bool loaded = LoadVatAt(ctx, form200, quickRead, salvage);
    if (loaded || form200) {
      LatestStateUnread = damagedAfter && Vat.Count > 0;
      return;
    }
    Vat = TVat{};
  }
}

void TUDFReader::FindOlderVats(TDriveContext& ctx, std::vector<std::string>& results,
                               const TVatProgress& onProgress) {
  if (PdSector < 0 || !HasVat || Partition->Length == 0) return;
  results.clear();
  const int32_t total = Partition->Length;
  int32_t window = total;
  int32_t lastPrevious = -1;
  bool done = false, cancelled = false;
  while (window > 0 && !done && !cancelled) {
    Partition->Length = window;
    LoadVat(ctx, false, false);
    const int32_t searched = window;
    int32_t step = 0;
    if (EntityIdText(ByteSpan(Vat.VatId, sizeof Vat.VatId)) == kVatIdText) {
      if (window != total) results.push_back(std::to_string(window));
      if (Vat.PreviousVat == -1 || Vat.PreviousVat == lastPrevious) {
        done = true;
      } else {
        lastPrevious = Vat.PreviousVat;
        const int64_t previous = int64_t(PartitionStart) + uint32_t(Vat.PreviousVat);
        const int64_t next = previous - Partition->StartSector + 1;
        // Each step must shorten the window, so that tables pointing at
        // later ones cannot keep the walk going.
        if (previous > Partition->StartSector && next < window) {
          step = window - int32_t(next);
          window = int32_t(next);
        } else {
          done = true;
        }
      }
    } else {
      window -= kVatSearch;
      step = kVatSearch;
    }
    if (window > 0 && !done) {
      const int64_t probe = int64_t(Partition->StartSector) + searched - 1;
      if (probe >= 0 && probe <= INT32_MAX && ReadOnce(ctx, int32_t(probe), 1) == dr::kStop) cancelled = true;
    }
    if (onProgress) onProgress(done || cancelled ? 0 : step, total, 0);
  }
}

}  // namespace vt
