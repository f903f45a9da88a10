/*
 * Tests the message service: which buttons, default and cancel button a set of flags chooses, how
 * a message splits into a caption and lines at its "~~" and "^^" markers, and how the entry points
 * compose their requests, remember answers and report errors. TScriptedMessageService is the
 * fixture throughout: while it lives it is the current MessageService(), it answers each question
 * with the next result queued by Then() and records each request in asked. It also counts
 * questions nothing was queued for (unscripted) and requests to end the program
 * (terminateRequests), so each test can check both what was asked and what came back.
 */
#include "foundation/kMsgService.h"

#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// Reduces buttons to their result codes in layout order, so a whole layout compares against a
// plain list.
std::vector<int> Results(const std::vector<TMessageButton>& buttons) {
  std::vector<int> out;
  for (const auto& b : buttons) out.push_back(b.result);
  return out;
}

struct ButtonCase {
  TMessageFlags flags;
  int helpContext;
  std::vector<int> results;  // in layout order; 0 is Help
  // Both are flag values; 0 means that no button takes that role.
  TMessageFlags defaultButton, cancelButton;
};

class MessageButtonsTest : public testing::TestWithParam<ButtonCase> {};

TEST_P(MessageButtonsTest, ChoosesButtonsDefaultAndCancel) {
  const ButtonCase& c = GetParam();
  EXPECT_EQ(Results(ButtonsOf(c.flags, c.helpContext)), c.results);
  EXPECT_EQ(DefaultButtonOf(c.flags), c.defaultButton);
  EXPECT_EQ(CancelButtonOf(c.flags), c.cancelButton);
}

// With 0x810, a help context of 1600 adds Help (result 0) after Ok, while a context of 0 adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Flags, MessageButtonsTest,
    testing::Values(
        ButtonCase{0x7, 0, {6, 10, 7}, mf::Yes, mf::No},
        ButtonCase{0x1C0, 0, {3, 4, 5}, mf::Retry, 0},
        ButtonCase{0x10, 0, {1}, mf::Ok, mf::Ok},
        ButtonCase{0x810, 0, {1}, mf::Ok, mf::Ok},
        ButtonCase{0x810, 1600, {1, 0}, mf::Ok, mf::Ok},
        ButtonCase{0x25, 0, {6, 7, 2}, mf::Yes, mf::Cancel},
        ButtonCase{0x30, 0, {1, 2}, mf::Ok, mf::Cancel},
        ButtonCase{0x60C, 0, {7, 9, 8, 143}, 0, mf::No},
        // Option bits choose no button.
        ButtonCase{0x37000000, 0, {}, 0, 0}));

struct MarkerCase {
  std::string msg, caption, text;
};

class MessageMarkersTest : public testing::TestWithParam<MarkerCase> {};

// Joining the lines with "\n" must give back text, so lines and text always agree.
TEST_P(MessageMarkersTest, SplitsCaptionAndLines) {
  const TMessageText t = SplitMessageText(GetParam().msg);
  EXPECT_EQ(t.caption, GetParam().caption);
  EXPECT_EQ(t.text, GetParam().text);
  std::string joined;
  for (size_t i = 0; i < t.lines.size(); ++i) joined += (i ? "\n" : "") + t.lines[i];
  EXPECT_EQ(joined, GetParam().text);
}

// The lines are cut at the markers only: a line break that is part of a
// name stays inside its line.
TEST(MessageMarkers, LinesAreCutAtTheMarkersOnly) {
  EXPECT_EQ(SplitMessageText("Unable to copy: ^^a\nb.txt^^Why").lines,
            (std::vector<std::string>{"Unable to copy: ", "a\nb.txt", "Why"}));
}

// Where "^^" is the marker in use, "~~" stays plain text, as in "^^Title^^a~~b" and "a^^b~~c^^d";
// a single leading marker gives no caption.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageMarkersTest,
    testing::Values(MarkerCase{"~~Title~~first~~second", "Title", "first\nsecond"},
                    MarkerCase{"^^Title^^a~~b", "Title", "a~~b"},
                    MarkerCase{"~~only one line", "", "only one line"},
                    MarkerCase{"no markers at all", "", "no markers at all"},
                    MarkerCase{"a^^b~~c^^d", "", "a\nb~~c\nd"},
                    // A marker right after the leading one makes no caption.
                    MarkerCase{"~~~~text", "", "\ntext"},
                    MarkerCase{"", "", ""}));

// Answers are used up in order: four are queued for five questions, so the last is answered as if
// the box were closed and is counted in unscripted.
TEST(MessageService, EntryPointsComposeTheirBoxes) {
  TScriptedMessageService script;
  script.Then(mrOk).Then(mrOk).Then(mrNo).Then(mrYes);
  EXPECT_EQ(ShowErrorBox(nullptr, "E", 0), mrOk);
  EXPECT_EQ(ShowWarningBox(nullptr, "W", 12), mrOk);
  EXPECT_FALSE(ConfirmProceed(nullptr, "Disc is busy.", 5));
  EXPECT_TRUE(ConfirmProceed(nullptr, "Disc is busy.", 5));
  EXPECT_FALSE(ConfirmProceed(nullptr, "closed", 0));  // unscripted: closing gives 2
  ASSERT_EQ(script.asked.size(), 5u);
  EXPECT_EQ(script.asked[0].request.kind, mkError);
  EXPECT_EQ(script.asked[0].request.flags, 0x810u);
  EXPECT_EQ(script.asked[1].request.kind, mkWarning);
  EXPECT_EQ(script.asked[1].request.helpContext, 12);
  // ConfirmProceed adds "Proceed anyway ?" as a second line and asks with flags 0x805.
  EXPECT_EQ(script.asked[2].request.msg, "Disc is busy.~~Proceed anyway ?");
  EXPECT_EQ(script.asked[2].request.kind, mkConfirm);
  EXPECT_EQ(script.asked[2].request.flags, 0x805u);
  EXPECT_EQ(script.unscripted, 1);
}

// A nonzero remembered value is returned at once and nothing is asked. An answer is written back
// only when the second argument of Then() ticks the don't-show-again box.
TEST(MessageService, OnceRemembersOnlyTickedAnswers) {
  TScriptedMessageService script;
  int remembered = 7;
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, remembered), 7);
  EXPECT_TRUE(script.asked.empty());

  script.Then(mrNo, true).Then(mrYes, false);
  remembered = 0;
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, remembered), mrNo);
  EXPECT_EQ(remembered, mrNo);
  EXPECT_TRUE(script.asked[0].request.offerDontShowAgain);
  remembered = 0;
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, remembered), mrYes);
  EXPECT_EQ(remembered, 0);
}

// The global ConfigFile points at a store on this stack, so it is reset to null at the end. The
// key is stored without regard to case: it is written as "DontAskAgain" and read back as
// "dontaskagain".
TEST(MessageService, OnceKeepsTheAnswerInTheConfigurationStore) {
  test::TempDir dir;
  TConfigFile cfg((dir / "VANTOREL.CFG").string());
  ConfigFile = &cfg;
  TScriptedMessageService script;
  script.Then(mrNo, false).Then(mrYes, true);
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, "DontAskAgain"), mrNo);
  std::string value;
  EXPECT_FALSE(cfg.ReadString("DontAskAgain", value));
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, "DontAskAgain"), mrYes);
  int32_t stored = 0;
  EXPECT_TRUE(cfg.ReadInteger("dontaskagain", stored));
  EXPECT_EQ(stored, mrYes);
  EXPECT_EQ(ShowMessageBoxOnce(nullptr, "m", mkConfirm, 0x5, 0, "DontAskAgain"), mrYes);
  EXPECT_EQ(script.asked.size(), 2u);  // the third was answered by the store
  ConfigFile = nullptr;
}

// In these calls severity 0 gives a hint, 2 a nonfatal error and 3 a fatal one, and only the fatal
// one asks the service to end the program.
TEST(MessageService, ReportErrorNumbersAndTerminatesOnFatal) {
  EXPECT_EQ(ReportErrorText(2, 142, "This property page is unaccessible."),
            "~~Application level nonfatal error~~Error 142 : This property page is "
            "unaccessible.\n\rPlease report us when this message will appear.");
  EXPECT_EQ(ReportErrorText(0, 0, "x"),
            "~~Application level hint~~x\n\rPlease report us if this message appears too "
            "frequently.");
  TScriptedMessageService script;
  ReportError(nullptr, 1, 3, "w", 0);
  EXPECT_EQ(script.terminateRequests, 0);
  ReportError(nullptr, 3, 160, "fatal", 0);
  EXPECT_EQ(script.terminateRequests, 1);
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[0].request.kind, mkWarning);
  EXPECT_EQ(script.asked[1].request.kind, mkError);
  EXPECT_EQ(script.asked[1].request.flags, mf::Ok | mf::Help);  // Help shows with a help context
  EXPECT_EQ(SplitMessageText(script.asked[1].request.msg).caption,
            "Application level fatal error");
}

// Scripted services nest: each one restores, as it goes, the service that was current before it.
TEST(MessageService, HeadlessAnswersAsClosingAndScriptRestoresPrevious) {
  TMessageService* before = &MessageService();
  {
    TScriptedMessageService outer;
    {
      TScriptedMessageService inner;
      EXPECT_EQ(&MessageService(), &inner);
    }
    EXPECT_EQ(&MessageService(), &outer);
  }
  EXPECT_EQ(&MessageService(), before);
  // Without a screen, an Abort/Retry/Ignore question must not read as Retry.
  EXPECT_EQ(ShowMessageBox(nullptr, "read error", mkError, 0x1C0, 0), mrCancel);
}

}  // namespace
}  // namespace vt
