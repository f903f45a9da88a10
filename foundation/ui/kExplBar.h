#pragma once
// The explorer tool bar: one level up, new folder, and the four list views as
// a row of speed buttons.
#include <QFrame>
#include <array>
#include <functional>

class QToolButton;

namespace vt {

// Bits as stored: 1 level up, 2 new folder, 4 large icons, 8 small icons, 16 list, 32 details.
using TExplorerBarButtons = unsigned;
namespace ebe {
constexpr TExplorerBarButtons LevelUp = 1, NewFolder = 2, LIcons = 4, SIcons = 8, List = 16,
                              Report = 32;
constexpr TExplorerBarButtons Views = LIcons | SIcons | List | Report;
}  // namespace ebe

class TExplorerToolbar : public QFrame {
  Q_OBJECT
 public:
  explicit TExplorerToolbar(QWidget* parent = nullptr);

  int Selected() const { return selected_; }
  // Limited to 0..3 (large icons, small icons, list, details); OnSelect is not called.
  void SetSelected(int value);

  TExplorerBarButtons ButtonEnable() const;
  void SetButtonEnable(TExplorerBarButtons buttons);
  TExplorerBarButtons ButtonVisible() const;
  void SetButtonVisible(TExplorerBarButtons buttons);
  void SetButtonLeft(int left);
  void SetButtonSpace(int space);
  void SetButtonTop(int top);

  QToolButton* Button(int index) const { return buttons_[size_t(index)]; }

  // The buttons are placed by hand, so a layout learns the bar's extent from here.
  QSize sizeHint() const override { return extent_; }
  QSize minimumSizeHint() const override { return extent_; }

  std::function<void()> onLevelUp, onNewFolder, onSelect;

 private:
  void ViewClicked(int tag);
  void LayoutButtons();
  int FrameWidth() const;

  std::array<QToolButton*, 6> buttons_{};
  std::array<bool, 6> visible_{};
  int selected_ = 2;
  int buttonLeft_ = 0, buttonSpace_ = 8, buttonTop_ = 0;
  QSize extent_;
};

}  // namespace vt
