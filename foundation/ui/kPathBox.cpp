/*
 * Shows a location as a small tree inside a combo box: the drives list's roots, with the current
 * path's components listed right after the current root. SetPath splits a path into path_ (the
 * root, then one line per component) and resizes the item list to roots plus components. Every
 * item's text is a "+" placeholder; the delegate and paintEvent draw each row from ItemLook, and a
 * pick maps the row back to a path through ItemPath. The drives list must be set before SetPath
 * can accept a non-empty path.
 */
#include "foundation/ui/kPathBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include "foundation/kSysUtil.h"

namespace vt {

namespace {
// The index ItemLook receives from paintEvent when the closed box has no current item; it draws
// the caption, or else the top item.
constexpr int kNoSelection = 65535;

class TPathBoxDelegate : public QStyledItemDelegate {
 public:
  TPathBoxDelegate(TPathBox* box) : QStyledItemDelegate(box), box_(box) {}
  // Paints the whole row itself, background included, so the placeholder text is never drawn;
  // component rows are indented by their depth.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (option.state & QStyle::State_Selected)
      painter->fillRect(option.rect, option.palette.highlight());
    else
      painter->fillRect(option.rect, option.palette.base());
    const TPathBox::TItemLook look = box_->ItemLook(index.row(), false);
    int x = option.rect.x() + 2 + look.indent;
    if (!look.image.isNull()) {
      painter->drawPixmap(x, option.rect.y(), look.image);
      x += look.image.width() + 4;
    }
    painter->setPen(option.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(x, option.rect.y(), option.rect.right() - x, option.rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, look.text);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Every row has the same height, which AdjustItemHeight stores in this property.
    s.setHeight(box_->property("itemHeight").toInt());
    return s;
  }

 private:
  TPathBox* box_;
};

QPixmap Transparent(const QString& resource) { return QPixmap(resource); }
}  // namespace

TPathBox::TPathBox(QWidget* parent) : QComboBox(parent) {
  setObjectName(QStringLiteral("TPathBox"));
  setItemDelegate(new TPathBoxDelegate(this));
  folderOpen_ = Transparent(QStringLiteral(":/vantorel/KPATHBOXOPEN.png"));
  folderClosed_ = Transparent(QStringLiteral(":/vantorel/KPATHBOXCLOSED.png"));
  setGeometry(0, 2, 240, 24);
  // activated fires only for a user's choice, so a programmatic setCurrentIndex never calls Pick.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, &TPathBox::Pick);
  AdjustItemHeight();
}

TPathBox::~TPathBox() = default;

int TPathBox::RootIndex() const {
  if (path_.empty() || !drives_) return -1;
  return drives_->IndexOfPath(path_[0]);
}

// Item texts are not used; only the count matters, since every row is drawn from ItemLook.
void TPathBox::SetItemCount(int count) {
  while (QComboBox::count() > count) removeItem(QComboBox::count() - 1);
  while (QComboBox::count() < count) addItem(QStringLiteral("+"));
}

void TPathBox::SetPath(const std::string& path) {
  setCurrentIndex(-1);
  if (path.empty()) {
    path_.clear();
    SetItemCount(RootCount());
    return;
  }
  // A path under none of the roots leaves the old path and items as they were; only the selection
  // is cleared.
  const int a = drives_ ? drives_->IndexOfPath(path) : -1;
  if (a < 0) return;
  const std::string root = drives_->GetRootPath(a);
  std::vector<std::string> lines{root};
  size_t pos = root.size();
  // Empty parts (doubled or trailing separators, or the separator right after a root such as
  // "/home/u") are dropped. Example: roots "/" and "/home/u", path "/home/u/docs/x": root 1, lines
  // ["/home/u", "docs", "x"], c = 3, giving 2 + 2 = 4 items with item 3 current.
  while (pos < path.size()) {
    const size_t next = path.find(Separator(), pos);
    const std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!part.empty()) lines.push_back(part);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  path_ = std::move(lines);
  const int c = int(path_.size());
  SetItemCount(RootCount() + c - 1);
  setCurrentIndex(a + c - 1);
}

std::string TPathBox::RootWithSeparator() const {
  std::string root = path_.empty() ? std::string() : path_[0];
  // A root such as "/" that already ends in the separator does not get a second one.
  if (!root.empty() && root.back() != Separator()) root += Separator();
  return root;
}

std::string TPathBox::GetPath() const {
  if (path_.empty()) return {};
  std::string out = RootWithSeparator();
  for (size_t i = 1; i < path_.size(); ++i) out += path_[i] + Separator();
  return out;
}

std::string TPathBox::GetParentPath() const {
  if (path_.size() < 2) return {};
  std::string out = RootWithSeparator();
  for (size_t i = 1; i + 1 < path_.size(); ++i) out += path_[i] + Separator();
  return out;
}

void TPathBox::SetDrivesList(std::unique_ptr<TDrivesList> list) {
  const std::string root = path_.empty() ? std::string() : path_[0];
  drives_ = std::move(list);
  const int c = int(path_.size());
  // The path is kept even when the new list lacks its root; then nothing is selected.
  SetItemCount(path_.empty() ? RootCount() : RootCount() + c - 1);
  int b = -1;
  if (!path_.empty() && drives_) {
    b = drives_->IndexOfPath(root);
    // Only the same root counts: a shallower root that happens to hold it does not.
    if (b >= 0 && drives_->GetRootPath(b) != root) b = -1;
  }
  setCurrentIndex(b < 0 ? -1 : b + c - 1);
  AdjustItemHeight();
}

std::string TPathBox::ItemPath(int index) const {
  if (!drives_) return {};
  const int a = RootIndex();
  if (path_.empty() || a < 0) return drives_->GetRootPath(index);
  const int c = int(path_.size());
  // Rows a+1 to a+c-1 are the components; rows after them are the remaining roots, shifted by the
  // c-1 component rows.
  if (index > a && index < a + c) {
    std::string out = RootWithSeparator();
    for (int i = 1; i <= index - a; ++i) out += path_[size_t(i)] + Separator();
    return out;
  }
  if (index >= a + c) return drives_->GetRootPath(index - c + 1);
  return drives_->GetRootPath(index);
}

TPathBox::TItemLook TPathBox::ItemLook(int index, bool closedBox) const {
  TItemLook look;
  auto rootLook = [&](int root) {
    if (!drives_) return;
    const int image = drives_->GetImageIndex(root);
    if (drives_->GetImages()) look.image = drives_->GetImages()->Pixmap(image);
    look.text = QString::fromStdString(drives_->GetCaption(root));
  };
  if (index == kNoSelection) {
    if (caption.isEmpty())
      rootLook(-1);
    else
      look.text = caption;
    return look;
  }
  const int a = RootIndex();
  const int c = int(path_.size());
  const int d = index - a;
  if (!path_.empty() && a >= 0 && d > 0 && d < c) {
    // The closed box draws a component without its indent; the last component gets the
    // closed-folder picture and the ones above it the open one.
    if (!closedBox) look.indent = d * 8;
    look.image = d == c - 1 ? folderClosed_ : folderOpen_;
    look.text = QString::fromStdString(path_[size_t(d)]);
    return look;
  }
  if (closedBox && path_.empty()) {
    look.text = QStringLiteral("Select Drive");
    return look;
  }
  // Rows below the components map back to root index - c + 1, as in ItemPath.
  rootLook(!path_.empty() && a >= 0 && d >= c ? index - c + 1 : index);
  return look;
}

void TPathBox::Pick(int index) {
  if (index < 0) return;
  const std::string target = ItemPath(index);
  // Picking the current location only restores the selection and emits no signal.
  if (target == GetPath()) {
    setCurrentIndex(path_.empty() ? -1 : RootIndex() + int(path_.size()) - 1);
    return;
  }
  SetPath(target);
  emit pathChanged();
}

void TPathBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // Clearing the text and icon keeps the style from drawing the "+" placeholder; the look is drawn
  // over the edit field instead.
  opt.currentText.clear();
  opt.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                              QStyle::SC_ComboBoxEditField, this);
  const TItemLook look = ItemLook(currentIndex() < 0 ? kNoSelection : currentIndex(), true);
  int x = field.x() + 2;
  if (!look.image.isNull()) {
    painter.drawPixmap(x, field.y() + (field.height() - look.image.height()) / 2, look.image);
    x += look.image.width() + 4;
  }
  // A caption is drawn one pixel lower than an item's text.
  const int lower = currentIndex() < 0 && !caption.isEmpty() ? 1 : 0;
  painter.drawText(QRect(x, field.y() + lower, field.right() - x, field.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, look.text);
}

void TPathBox::keyPressEvent(QKeyEvent* event) {
  // The closed box does not step through its items.
  if (!view()->isVisible()) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

// The wheel never changes the location; the event goes to the parent.
void TPathBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TPathBox::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustItemHeight();
}

void TPathBox::AdjustItemHeight() {
  const int images = drives_ && drives_->GetImages() ? drives_->GetImages()->IconSize() : 16;
  // Example: a 15-pixel font with 16-pixel icons gives 18-pixel rows.
  const int h = std::max(fontMetrics().height(), images) + 2;
  if (h == itemHeight_) return;
  itemHeight_ = h;
  setProperty("itemHeight", h);
  // Makes the view ask the delegate's sizeHint again for the new height.
  view()->doItemsLayout();
}

}  // namespace vt
