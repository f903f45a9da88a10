#pragma once
// The CD Data Rescue page of the Preferences dialog: what a rescue takes,
// what it does with damaged sectors, how much of each file it reads, and the
// retry, force, jump and speed levels of four track bars that the rescue
// worker turns into drive and reader settings. Made at start-up, never shown
// itself; the bars and the percentage keep keys of their own.
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QSpinBox;

namespace vt {

class TMyTrackBar;
class TCfgCheckBox;
class TCfgComboList;
class TLiveOption;
class TPropertyPagePanel;

class TRescuePage : public QWidget {
  Q_OBJECT
 public:
  explicit TRescuePage(QWidget* parent = nullptr);
  ~TRescuePage() override;
  static TRescuePage* Instance();

  TPropertyPagePanel* RescuePagePanel;
  TCfgComboList* RescueObjectsCfgComboList;
  TCfgCheckBox* RescueIncludeSubCfgCheckBox;
  TCfgComboList* RescueOverreadCfgComboList;
  QSpinBox* RescueRecoverPerSpinEdit;
  QWidget* RescueRetryPanel;
  QWidget* RescueForcePanel;
  QWidget* RescueJumpPanel;
  QWidget* RescueSpeedPanel;

  // Retry, force, jump and speed, and the percentage, as the page was last
  // confirmed (or made).
  std::array<int32_t, 4> SavedPositions{};
  int32_t SavedPercent = 100;
  TMyTrackBar* RetryBar;
  TMyTrackBar* ForceBar;
  TMyTrackBar* JumpBar;
  TMyTrackBar* SpeedBar;

  void RescuePagePanelShow();
  void RescueObjectsChange();
  void RescuePagePanelHideOk();
  void RescuePagePanelHideCancel();

 private:
  std::array<TMyTrackBar*, 4> Bars() const { return {RetryBar, ForceBar, JumpBar, SpeedBar}; }
  void TakeSaved();
  void FormDestroy();
  std::vector<std::unique_ptr<TLiveOption>> live_;
};

}  // namespace vt
