// The copy worker run through the real windows: the progress dialog shows
// while it copies, an unreadable file asks in the program's message box, and
// the dialog's Cancel button ends the copy cleanly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kProgres.h"
#include "tests/operations/copyRig.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Returns the first visible top-level progress dialog, or nullptr when none shows; the tests use
// it both during reads and after the copy to check the dialog closed.
TProgressForm* OpenProgressForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TProgressForm*>(w); f && f->isVisible()) return f;
  return nullptr;
}

// Presses `result` in every message box (not the progress dialog) that opens.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(int result) {
    // Polling every 10 ms lets the timer fire inside the modal loop a message box runs, so it can
    // find and press the box.
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, result] {
      auto* box = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
      // Skips ticks where the active modal widget is no message box, is the progress dialog
      // itself, or is not yet shown.
      if (!box || qobject_cast<TProgressForm*>(box) || !box->isVisible()) return;
      // The text is kept before the click, so a test can check what the box said.
      texts.push_back(box->TextLabel()->text().toStdString());
      if (QPushButton* b = box->ButtonWithResult(result)) b->click();
    });
    timer_.start();
  }
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

class CopyThroughDialogs : public testing::Test {
 protected:
  void SetUp() override {
    InstallMessageBoxes();
    InstallProgressDialog();
  }
  void TearDown() override {
    SetProgressRunner(nullptr);
    SetMessageService(nullptr);
  }
};

TEST_F(CopyThroughDialogs, RetryInTheMessageBoxCompletesTheCopy) {
  VT_REQUIRE_TOOL("genisoimage");
  test::Rig rig(false);
  // Makes the read of the sector 70 past big.bin's first one fail, so the copy asks in a message
  // box.
  rig.reader->failures[rig.FirstSector("big.bin") + 70] = 1;
  bool dialogSeen = false;
  // Runs before each sector read; once the dialog has been seen, the flag stays true.
  rig.reader->beforeRead = [&](int) { dialogSeen = dialogSeen || OpenProgressForm(); };
  BoxAnswerer answer(mrRetry);
  const auto results = rig.Copy();
  EXPECT_TRUE(dialogSeen);
  ASSERT_EQ(answer.texts.size(), 1u);
  EXPECT_NE(answer.texts[0].find("big.bin is not reading"), std::string::npos) << answer.texts[0];
  EXPECT_EQ(results.size(), 9u);
  EXPECT_EQ(rig.Tree(rig.dir / "out"), rig.Tree(rig.dir / "src"));
  EXPECT_EQ(OpenProgressForm(), nullptr);
}

TEST_F(CopyThroughDialogs, CancelButtonEndsTheCopyWithoutLeftovers) {
  VT_REQUIRE_TOOL("genisoimage");
  test::Rig rig(false);
  int bigReads = 0;
  rig.reader->beforeRead = [&](int) {
    TProgressForm* form = OpenProgressForm();
    // Reads of other files are ignored: only reads while the panel names big.bin count.
    if (!form || form->Panel(0)->GetText().find("big.bin") == std::string::npos) return;
    if (++bigReads == 3) form->ButtonWithResult(mrCancel)->click();
  };
  const auto results = rig.Copy();
  EXPECT_EQ(bigReads, 3);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(fs::exists(rig.dir / "out" / "big.bin"));
  // A cancelled copy leaves no temporary ".tmp" file behind.
  for (const auto& [name, bytes] : rig.Tree(rig.dir / "out")) EXPECT_NE(fs::path(name).extension(), ".tmp") << name;
}

}  // namespace
}  // namespace vt
