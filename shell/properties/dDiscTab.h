#pragma once
// The disc tabs of a drive entry's properties, read from the drive's disc
// reader: TTOCSheet (the tracks and the lead-out of the table of contents),
// TSessionsSheet (the sessions, the disc state and the last possible start of
// a next session) and TBootableCDSheet (the El Torito boot record).
#include "shell/properties/dPropTab.h"

class QLineEdit;

namespace vt {

class TTOCSheet : public TPropTable {
  Q_OBJECT
 public:
  explicit TTOCSheet(QWidget* owner = nullptr);
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;
};

class TSessionsSheet : public TPropTable {
  Q_OBJECT
 public:
  explicit TSessionsSheet(QWidget* owner = nullptr);
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;

  QLineEdit *MaxStartTimeEdit, *DiscStateEdit;
};

class TBootableCDSheet : public TPropTable {
  Q_OBJECT
 public:
  explicit TBootableCDSheet(QWidget* owner = nullptr);
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;
};

}  // namespace vt
