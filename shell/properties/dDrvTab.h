#pragma once
// The drive tabs of a drive entry's properties: TDrvSheet (vendor, model,
// revision and the device the drive is reached through), TDrvCap (one row per
// capability of the MMC CD capabilities mode page 2Ah) and TDrvFeatures (the
// MMC features the drive reports, each with "Yes" or "No").
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/properties/dPropTab.h"

namespace vt {

// The most capability bytes a TDrvCap keeps: ten big-endian words of page
// 2Ah from its byte 2 on (MMC-1 pages end there; later fields are not shown).
constexpr size_t kDriveCapabilityBytes = 20;

// Name and content of each capability whose word lies inside the first
// `length` bytes of `data` (page 2Ah from its byte 2 on), in table order.
std::vector<std::string> CapabilityRows(const uint8_t* data, size_t length);

class TDrvSheet : public TPropSheet {
  Q_OBJECT
 public:
  explicit TDrvSheet(QWidget* owner = nullptr);
  // vendor, product, revision as INQUIRY reports them, optionally followed
  // by the device the drive is reached through ("/dev/sr0").
  void Fill() override;

  QLabel *DriveNameValue, *DriveManufacturerValue, *DriveModelValue, *DriveRevisionValue;
  QLabel *DriveDeviceLabel, *DriveDeviceValue;
};

class TDrvCap : public TPropTable {
  Q_OBJECT
 public:
  explicit TDrvCap(QWidget* owner = nullptr);
  // The capability data as the reader returned it; a length of 0 clears it,
  // more than kDriveCapabilityBytes keeps the first kDriveCapabilityBytes.
  void SetCapabilities(const uint8_t* data, uint16_t length);
  uint16_t CapabilityLength() const { return length_; }
  // With capability data held, the rows come from it, not from `strings`;
  // without data nothing changes.
  void SetItems(const std::vector<std::string>* strings) override;
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;

 private:
  uint8_t data_[kDriveCapabilityBytes] = {};
  uint16_t length_ = 0;
};

class TDrvFeatures : public TPropTable {
  Q_OBJECT
 public:
  explicit TDrvFeatures(QWidget* owner = nullptr);
  // pairs of feature name and "Yes" or "No"
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;
};

}  // namespace vt
