#pragma once
// A drop-down box that shows the current location as a small tree: the root
// items of a TDrivesList, with the components of the current path indented
// under the current root. Host paths are POSIX paths; line 0 of the path is
// the root folder of the drives list that the path lies in.
#include <QComboBox>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/kImgList.h"

namespace vt {

class TPathBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TPathBox(QWidget* parent = nullptr);
  ~TPathBox() override;

  // The text of the closed box when nothing is selected (empty: the top item).
  QString caption;

  void SetPath(const std::string& path);
  // Every component followed by the drives list's separator ("/" for host
  // folders, "\\" for disc paths); empty without a path.
  std::string GetPath() const;
  // All components but the last; empty with fewer than two.
  std::string GetParentPath() const;
  // Takes ownership; the current root stays selected when the list still has it.
  void SetDrivesList(std::unique_ptr<TDrivesList> list);
  TDrivesList* Drives() const { return drives_.get(); }
  const std::vector<std::string>& PathLines() const { return path_; }

  // What item `index` stands for (the path a pick goes to) and how it is drawn.
  std::string ItemPath(int index) const;
  struct TItemLook {
    QPixmap image;
    QString text;
    int indent = 0;
  };
  TItemLook ItemLook(int index, bool closedBox) const;

  // The user picks an item (as the drop-down list does when it closes).
  void Pick(int index);

 signals:
  // The user picked an item whose path differs from the current one.
  void pathChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int RootCount() const { return drives_ ? drives_->GetCount() : 0; }
  int RootIndex() const;
  void SetItemCount(int count);
  void AdjustItemHeight();
  char Separator() const { return drives_ ? drives_->PathSeparator() : '/'; }
  std::string RootWithSeparator() const;

  std::unique_ptr<TDrivesList> drives_;
  std::vector<std::string> path_;  // line 0 the root, then the components
  QPixmap folderOpen_, folderClosed_;
  int itemHeight_ = 0;
};

}  // namespace vt
