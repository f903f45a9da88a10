// The yardstick of tools/startup-bench.py: the smallest Qt Widgets program
// that shows a window, built from none of the program's code, so that the
// start of the program's own empty window is measured against Qt itself.
// It prints "first-window" once the window is shown and ends, as the
// program does with VANTOREL_EXIT_AFTER_START.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(550, 400);
  window.show();
  QTimer::singleShot(0, [] {
    std::printf("first-window\n");
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  return QApplication::exec();
}
