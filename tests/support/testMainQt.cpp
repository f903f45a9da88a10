#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kSysUtilUi.h"
#include "tests/support/testEnv.h"

namespace {

// Every test leaves the process as it found it: a message service, a
// progress runner, a modal window or an open settings store left behind
// would answer (or block) the boxes, or hand its settings to whatever test
// runs next. The test that left one fails, and the next test starts clean,
// in an empty home.
class LeftoverCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { vt::test::EmptyHome(); }
  void OnTestEnd(const testing::TestInfo&) override {
    if (vt::ConfigFile) {
      ADD_FAILURE() << "the test left the settings store open";
      vt::FreeConfigFile();
    }
    if (vt::SetMessageService(nullptr)) ADD_FAILURE() << "the test left a message service installed";
    if (vt::SetProgressRunner(nullptr)) ADD_FAILURE() << "the test left a progress runner installed";
    while (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "the test left a modal window open: " << modal->metaObject()->className() << " "
                    << modal->objectName().toStdString();
      modal->close();
      modal->setWindowModality(Qt::NonModal);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  vt::test::PinEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The program's own application object: what escapes an event's handling
  // is said as the program says it.
  vt::TApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new LeftoverCheck);
  return RUN_ALL_TESTS();
}
