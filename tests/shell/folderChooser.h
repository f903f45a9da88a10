#pragma once
// Answers the folder selection dialog of Send To and the other commands that
// ask for a destination.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "foundation/ui/kDialogs.h"

namespace vt::test {

// Presses Select in the folder dialog once it shows, with `folder` typed in.
class FolderChooser {
 public:
  explicit FolderChooser(const std::string& folder) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, folder] {
      auto* dialog = qobject_cast<TSelectDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      ++shown;
      dialog->MRUcombo->setCurrentText(QString::fromStdString(folder));
      dialog->ButtonSelect->click();
    });
    timer_.start();
  }
  int shown = 0;

 private:
  QTimer timer_;
};

}  // namespace vt::test
