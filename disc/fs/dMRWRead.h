#pragma once
// The reader of a Mount Rainier (MRW) formatted CD-RW whose drive presents
// the disc's raw address space: it finds the disc's defect management
// information, loads the secondary defect tables, and translates every
// logical block into its physical address, passing over the spare areas and
// replacing defective blocks. Everything else is the UDF reader's.
#include <cstdint>
#include <vector>

#include "disc/fs/dUDFRead.h"

namespace vt {

// Logical to physical address of the Mount Rainier layout: a lead of 1280
// blocks, then zones of 4352 data blocks each followed by 256 spare blocks.
int64_t MrwPhysicalBlock(int64_t logical);

class TMRWReader : public TUDFReader {
 public:
  TMRWReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities);
  ~TMRWReader() override;

  bool Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) override;
  TDriveResult ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count) override;

  // The physical address of a logical block, after the defect tables.
  int64_t Translated(int64_t logical) const;

  bool Translate = false;
  std::vector<int32_t> DefectSectors;
  std::vector<int32_t> ReplacementSectors;
  int32_t TableAddresses[8];
  uint8_t TableCount = 0;

 private:
  bool FindSip(TDriveContext& ctx, int64_t zone);
  void LoadTables(TDriveContext& ctx);
  void AddTableBlock(const uint8_t* block);
};

}  // namespace vt
