/*
 * Builds a frameless strip of six auto-raised tool buttons. The first two call the onLevelUp and
 * onNewFolder handlers. The last four are checkable view choices, kept one-checked by SetSelected
 * and reported through onSelect. Bit i of the enable and visible masks maps to button i.
 * LayoutButtons places the visible buttons left to right and records the needed size in extent_.
 */
#include "foundation/ui/kExplBar.h"

#include <QIcon>
#include <QToolButton>
#include <algorithm>

namespace vt {

namespace {
struct TBarButton {
  const char* glyph;
  const char* hint;
};
// The order is load-bearing: entries 0 and 1 are the action buttons, and entries 2..5 are views
// whose tag is index minus 2.
const TBarButton kButtons[6] = {
    {"BUTTONLEVELUP", "One Level Up"},         {"BUTTONNEWFOLDER", "Create New Folder"},
    {"BUTTONLARGEICONS", "View as Large Icons"}, {"BUTTONSMALLICONS", "View as Small Icons"},
    {"BUTTONLVIEWLIST", "View as List"},       {"BUTTONLVIEWREPORT", "View as Details"},
};
constexpr int kButtonSize = 24;
}  // namespace

TExplorerToolbar::TExplorerToolbar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TExplorerToolbar"));
  setFrameShape(QFrame::NoFrame);
  for (int i = 0; i < 6; ++i) {
    auto* b = new QToolButton(this);
    b->setIcon(QIcon(QStringLiteral(":/vantorel/%1.png").arg(kButtons[i].glyph)));
    b->setToolTip(QString::fromUtf8(kButtons[i].hint));
    b->setAutoRaise(true);
    // Tab goes between the path box and the list, as in a file manager;
    // every button has its key or menu item.
    b->setFocusPolicy(Qt::NoFocus);
    b->resize(kButtonSize, kButtonSize);
    if (i >= 2) {
      const int tag = i - 2;
      b->setCheckable(true);
      connect(b, &QToolButton::clicked, this, [this, tag] { ViewClicked(tag); });
    } else {
      connect(b, &QToolButton::clicked, this, [this, i] {
        // The handler is looked up at click time, so onLevelUp and onNewFolder may be set after
        // construction, and an empty one does nothing.
        const auto& handler = i == 0 ? onLevelUp : onNewFolder;
        if (handler) handler();
      });
    }
    buttons_[size_t(i)] = b;
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(96, kButtonSize);
  extent_ = size();
  SetButtonEnable(ebe::Views);
  SetButtonVisible(ebe::Views);
  // Tag 2 is button 4, the list view.
  SetSelected(2);
}

void TExplorerToolbar::SetSelected(int value) {
  // Out-of-range values pick the nearest end; for example, 7 selects tag 3 (details).
  selected_ = std::clamp(value, 0, 3);
  for (int i = 0; i < 4; ++i) buttons_[size_t(i + 2)]->setChecked(i == selected_);
}

void TExplorerToolbar::ViewClicked(int tag) {
  // Qt has already unchecked a re-clicked checked button, so it is checked again and onSelect is
  // not called.
  if (tag == selected_) {
    buttons_[size_t(tag + 2)]->setChecked(true);  // the pressed view stays pressed
    return;
  }
  SetSelected(tag);
  if (onSelect) onSelect();
}

TExplorerBarButtons TExplorerToolbar::ButtonEnable() const {
  TExplorerBarButtons out = 0;
  // For example, with only the two action buttons enabled, the result is 0b000011 = 3.
  for (int i = 0; i < 6; ++i)
    if (buttons_[size_t(i)]->isEnabled()) out |= 1u << i;
  return out;
}

void TExplorerToolbar::SetButtonEnable(TExplorerBarButtons buttons) {
  for (int i = 0; i < 6; ++i) buttons_[size_t(i)]->setEnabled((buttons >> i) & 1u);
}

TExplorerBarButtons TExplorerToolbar::ButtonVisible() const {
  TExplorerBarButtons out = 0;
  for (int i = 0; i < 6; ++i)
    if (visible_[size_t(i)]) out |= 1u << i;
  return out;
}

void TExplorerToolbar::SetButtonVisible(TExplorerBarButtons buttons) {
  for (int i = 0; i < 6; ++i) {
    visible_[size_t(i)] = (buttons >> i) & 1u;
    buttons_[size_t(i)]->setVisible(visible_[size_t(i)]);
  }
  LayoutButtons();
}

void TExplorerToolbar::SetButtonLeft(int left) {
  buttonLeft_ = left;
  LayoutButtons();
}

void TExplorerToolbar::SetButtonSpace(int space) {
  buttonSpace_ = space;
  LayoutButtons();
}

void TExplorerToolbar::SetButtonTop(int top) {
  buttonTop_ = top;
  const int frame = FrameWidth();
  for (QToolButton* b : buttons_) b->move(b->x(), frame + top);
  // The widget only grows to fit, while extent_ always takes the exact height.
  if (height() < 2 * frame + top + kButtonSize) resize(width(), 2 * frame + top + kButtonSize);
  extent_.setHeight(2 * frame + top + kButtonSize);
  updateGeometry();
}

int TExplorerToolbar::FrameWidth() const { return frameWidth(); }

void TExplorerToolbar::LayoutButtons() {
  const int frame = FrameWidth();
  int x = frame + buttonLeft_;
  int right = x;
  for (int i = 0; i < 6; ++i) {
    if (!visible_[size_t(i)]) continue;
    buttons_[size_t(i)]->move(x, frame + buttonTop_);
    right = x + kButtonSize;
    // The gap follows only buttons 0 and 1. With frame 0, left 2, space 4 and all visible, buttons
    // sit at 2, 30, 58, 82, 106 and 130, so right is 154.
    x = right + (i < 2 ? buttonSpace_ : 0);
  }
  if (width() < right + frame) resize(right + frame, height());
  extent_.setWidth(right + frame);
  updateGeometry();
}

}  // namespace vt
