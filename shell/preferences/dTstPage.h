#pragma once
// The CD Media Test page of the Preferences dialog: which tests the media
// test runs and on which sessions, the read overlap of the audio quality test
// and the scan ratio of the surface and audio tests. Made at start-up, never
// shown itself; the scan-ratio bar and the overlap keep keys of their own.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kOptions.h"

class QGroupBox;
class QLabel;
class QSpinBox;

namespace vt {

class TMyTrackBar;
class TCfgCheckBox;
class TCfgComboList;
class TLiveOption;
class TPropertyPagePanel;

class TTestPageForm : public QWidget {
  Q_OBJECT
 public:
  explicit TTestPageForm(QWidget* parent = nullptr);
  ~TTestPageForm() override;
  static TTestPageForm* Instance();

  TPropertyPagePanel* TestPagePanel;
  QGroupBox* TestPageFileSystemTestGroupBox;
  TCfgCheckBox* TestPageShowFileDetailsCfgCheckBox;
  TCfgCheckBox* TestPageFileSystemTestIncludedCfgCheckBox;
  TCfgComboList* TestPageCheckFileSystemIn;
  QGroupBox* TestPageCDSurfaceGroupBox;
  TCfgCheckBox* TestPageSurfaceTestIncludedCfgCheckBox;
  TCfgComboList* TestPageCheckSurfaceIn;
  QSpinBox* TestPageAudioOverlapSpinEdit;
  QLabel* TestPageScanRatioLabel;
  TMyTrackBar* ScanRatioBar;

  // The accepted state: the position and overlap when the dialog was last
  // confirmed (or the form made).
  int32_t AcceptedPosition = 1;
  int32_t AcceptedOverlap = 0;

  // The queries of the media test (answered from the catalogue without a page).
  static double GetScanRatio() { return vt::GetScanRatio(); }
  static std::string GetScanRatioText() { return vt::GetScanRatioText(); }
  static bool IsAnyTestIncluded() { return vt::IsAnyTestIncluded(); }

  void TestPagePanelHideOk();
  void TestPagePanelHideCancel();

 private:
  void FormCreate();
  void FormDestroy();
  void ShowRatioText();
  std::vector<std::unique_ptr<TLiveOption>> live_;
};

}  // namespace vt
