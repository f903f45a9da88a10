// The yardstick of tools/startup-bench.py: the smallest Qt Widgets program
// that shows a window, built from none of the program's code, so that the
// start of the program's own empty window is measured against Qt itself.
// With --text the window holds one line of text, which has Qt load the
// system's font configuration and a font: what any window that shows text
// pays at its start and an empty window does not.
// It prints "first-window" once the window is shown and ends, as the
// program does with VANTOREL_EXIT_AFTER_START.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
  QWidget window;
  window.resize(550, 400);
  if (text) (new QLabel(QStringLiteral("A window that shows a line of text"), &window))->move(20, 20);
  window.show();
  QTimer::singleShot(0, [] {
    std::printf("first-window\n");
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  return QApplication::exec();
}
