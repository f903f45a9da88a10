#pragma once
// Acting on the modal dialog a call opens: the action runs from the dialog's
// own event loop, once the dialog is the active modal widget.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vt::test {

// Runs `action` on the next modal widget that shows up (polling its loop).
inline void WhenModal(std::function<void(QWidget*)> action, QWidget* notThis = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action, notThis] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == notThis || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    action(w);
  });
  timer->start();
}

}  // namespace vt::test
