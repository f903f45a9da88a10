#pragma once
// The ISO Reader page of the Preferences dialog: which path table ISO 9660
// volumes are read through, whether a forced scan of the folders replaces an
// invalid path table, and whether Joliet names are used (the ir* options).
// The form is made at start-up and never shown itself.
#include <QWidget>

#include <cstdint>

#include "foundation/kOptions.h"

namespace vt {

class TCfgCheckBox;
class TCfgRadioGroup;
class TPropertyPagePanel;

class TISOReaderPageForm : public QWidget {
  Q_OBJECT
 public:
  explicit TISOReaderPageForm(QWidget* parent = nullptr);
  ~TISOReaderPageForm() override;
  static TISOReaderPageForm* Instance();

  TPropertyPagePanel* irPagePanel;
  TCfgRadioGroup* irReadPathTable;
  TCfgCheckBox* irApplyForcedScan;
  TCfgCheckBox* irIgnoreJoliet;

  // The queries of the readers (also answered from the store without a page).
  static bool UsePathTable() { return vt::UsePathTable(); }
  static bool IsBigEndianPathTable() { return vt::IsBigEndianPathTable(); }
  static bool IsForcedScanEnabled() { return vt::IsForcedScanEnabled(); }
  static int32_t GetNameSetMode() { return vt::GetNameSetMode(); }

  // The Preferences command: a snapshot before the dialog, a comparison after.
  void TakeSnapshot() { snapshot_.TakeSnapshot(); }
  bool SettingsChanged() const { return snapshot_.SettingsChanged(); }

 private:
  TOptionSnapshot snapshot_;
};

}  // namespace vt
