#pragma once
// Collects what Qt prints as a warning (or worse) while it is in scope; a
// test asserts that nothing was printed.
#include <QtGlobal>
#include <QString>

#include <string>
#include <vector>

namespace vt::test {

class QtWarnings {
 public:
  QtWarnings() {
    Lines().clear();
    previous_ = qInstallMessageHandler(&Collect);
  }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;

  const std::vector<std::string>& Printed() const { return Lines(); }
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // The offscreen platform of the tests says what it cannot do that a
    // desktop's window system does (raise a window, pass size hints).
    if (type == QtDebugMsg || type == QtInfoMsg || message.startsWith(QLatin1String("This plugin does not support")))
      return;
    Lines().push_back(message.toStdString());
  }

  QtMessageHandler previous_;
};

}  // namespace vt::test
