/*
 * Tests the progress API. ParseProgressText splits a template into rows of text pieces, each
 * followed by a placeholder code. The scaling and formatting helpers turn positions into bar
 * values, percentages, sizes and times. ExecuteProgress drives the onStart, onExecute and onUpdate
 * callbacks through a runner. The fixture installs a headless runner and a settable tick source,
 * so forms render and time passes without a screen or a real clock.
 */
#include "foundation/kProgressApi.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vt {
namespace {

// A template, the pieces expected from it with their code and row, and the expected row count.
struct PieceCase {
  std::string text;
  std::vector<TProgressPiece> pieces;
  int rows;
};

class ProgressTextTest : public testing::TestWithParam<PieceCase> {};

TEST_P(ProgressTextTest, SplitsRowsAndPlaceholders) {
  const TParsedProgressText p = ParseProgressText(GetParam().text);
  EXPECT_EQ(p.rowCount, GetParam().rows);
  ASSERT_EQ(p.pieces.size(), GetParam().pieces.size());
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    EXPECT_EQ(p.pieces[i].text, GetParam().pieces[i].text) << i;
    EXPECT_EQ(p.pieces[i].code, GetParam().pieces[i].code) << i;
    EXPECT_EQ(p.pieces[i].row, GetParam().pieces[i].row) << i;
  }
}

// '%%' followed by a digit ends a piece and sets its code, '%%' followed by a non-digit or by
// nothing gives code 0, and '~~' starts a new row.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressTextTest,
    testing::Values(
        PieceCase{"Bytes decompressed: %%3 of %%4 (%%5 %)",
                  {{"Bytes decompressed: ", 3, 0}, {" of ", 4, 0}, {" (", 5, 0}, {" %)", 0, 0}},
                  1},
        PieceCase{"~~Current test progress: %%5 %", {{"Current test progress: ", 5, 0}, {" %", 0, 0}}, 1},
        // The caption part of a leading marker pair is dropped.
        PieceCase{"~~Caption~~File %%1~~of %%2", {{"File ", 1, 0}, {"of ", 2, 1}}, 2},
        PieceCase{"Sector %%x done", {{"Sector ", 0, 0}, {" done", 0, 0}}, 1},
        PieceCase{"ends %%", {{"ends ", 0, 0}}, 1}));

TEST(ProgressText, BarScalingAndPercentageNeverDivideByZero) {
  const int64_t fourGiB = 4LL << 30;
  TBarScale big = ScaleBar(fourGiB / 2, fourGiB);
  // 4 GiB does not fit the bar's int32 range, so both values are scaled to a maximum of INT32_MAX
  // and half stays half.
  EXPECT_EQ(big.max, INT32_MAX);
  EXPECT_NEAR(big.position, INT32_MAX / 2, 1);
  EXPECT_EQ(ScaleBar(11, 10).max, 0);  // more than planned: empty bar
  EXPECT_EQ(ScaleBar(5, 0).max, 0);
  // Code 5 is a percentage: 1 of 3 gives 33, a zero maximum gives 0, and a position past the
  // maximum is capped at 100. Code 1 shows the raw value, code 4 shows the maximum as a size, and
  // an unknown code shows nothing.
  EXPECT_EQ(DefaultValueText(5, 1, 3), "33");
  EXPECT_EQ(DefaultValueText(5, 5, 0), "0");
  EXPECT_EQ(DefaultValueText(5, 11, 10), "100");
  EXPECT_EQ(DefaultValueText(5, fourGiB, fourGiB), "100");
  EXPECT_EQ(DefaultValueText(1, -3, 0), "-3");
  EXPECT_EQ(DefaultValueText(4, 0, 1536), "1.50 KB");
  EXPECT_EQ(DefaultValueText(9, 1, 2), "");
}

TEST(ProgressText, TimesAndEstimates) {
  // Milliseconds round to whole seconds, so 3726000 ms is 1 h 2 min 6 s, 499 rounds down and 500
  // rounds up; hours appear only when nonzero, and times are capped at 23:59:59.
  EXPECT_EQ(FormatProgressTime(3726000), "1:02:06");
  EXPECT_EQ(FormatProgressTime(90000000), "23:59:59");
  EXPECT_EQ(FormatProgressTime(425000), "07:05");
  EXPECT_EQ(FormatProgressTime(-5), "00:00");
  EXPECT_EQ(FormatProgressTime(499), "00:00");
  EXPECT_EQ(FormatProgressTime(500), "00:01");
  EXPECT_EQ(EstimatedRemainingText(10000, 0, 100), "");
  EXPECT_EQ(EstimatedRemainingText(10000, 5, 100), "");  // not above a twentieth yet
  // 25 of 100 after 10 s projects 40 s in all, which leaves 30 s.
  EXPECT_EQ(EstimatedRemainingText(10000, 25, 100), "00:30");
  EXPECT_EQ(EstimatedRemainingText(10000, 150, 100), "");  // past the maximum
  // A position that scales down to 0 of a huge maximum gives no estimate.
  EXPECT_EQ(EstimatedRemainingText(10000, 1, INT64_MAX / 16), "");
}

class HeadlessProgress : public testing::Test {
 protected:
  // The tick source returns the fixture's now in milliseconds; TearDown removes both hooks so no
  // other test sees them.
  void SetUp() override {
    SetProgressRunner(&runner);
    SetProgressTickSource([this] { return now; });
  }
  void TearDown() override {
    SetProgressRunner(nullptr);
    SetProgressTickSource(nullptr);
  }
  THeadlessProgressRunner runner;
  int64_t now = 1000;
};

TEST_F(HeadlessProgress, ResultCodes) {
  bool ran = false;
  TProgressRequest r;
  // A nonzero onStart result is returned as is; onExecute never runs and no form is shown.
  r.onStart = [](IProgressForm&) { return 3; };
  r.onExecute = [&](IProgressForm&) { ran = true; return 0; };
  EXPECT_EQ(ExecuteProgress(r), 3);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(runner.lastShown);

  r.onStart = nullptr;
  // An onExecute result of 0 is reported as 1, while other results pass through.
  EXPECT_EQ(ExecuteProgress(r), 1);
  r.onExecute = [](IProgressForm&) { return 7; };
  EXPECT_EQ(ExecuteProgress(r), 7);

  // Pressing Cancel while onExecute polls sets ResultCode to 2, and that code wins over
  // onExecute's own 5.
  runner.onProcessMessages = [](THeadlessProgressForm& f) { f.PressButton(mrCancel); };
  r.onExecute = [](IProgressForm& f) {
    while (f.ResultCode() != 2) f.ProcessMessages();
    return 5;
  };
  EXPECT_EQ(ExecuteProgress(r), 2);

  runner.onProcessMessages = nullptr;
  r.flags |= mf::KeepOpen;
  r.caption = "Rescue";
  // With KeepOpen, the thrown message is logged after 'started' and the caption gains ' -
  // Finished'.
  r.onExecute = [](IProgressForm& f) -> int {
    f.AddLog("started");
    throw std::runtime_error("disc vanished");
  };
  EXPECT_EQ(ExecuteProgress(r), mrAbort);  // never read as success
  ASSERT_EQ(runner.lastLog.size(), 2u);
  EXPECT_NE(runner.lastLog[1].find("disc vanished"), std::string::npos);
  EXPECT_EQ(runner.lastCaption, "Rescue - Finished");
}

TEST_F(HeadlessProgress, TwoPanelTextsWithTimeRow) {
  TProgressRequest r;
  r.text1 = "File %%1 of %%2";
  r.text2 = "~~Copying~~Bytes: %%3 of %%4~~Done: %%5 %";
  r.flags = mf::Cancel | mf::Estimation;
  // Only code 1 is overridden; an empty string falls back to the default text, so code 2 still
  // shows the maximum, 12.
  r.onUpdate = [](IProgressPanel& p, int code) -> std::string {
    return code == 1 ? "#" + std::to_string(p.GetValue()) : "";
  };
  int refreshedWhileOpen = 0;
  r.onExecute = [&](IProgressForm& f) {
    EXPECT_EQ(f.GetPanelCount(), 2);
    EXPECT_EQ(f.GetPanel(2), nullptr);
    // The form counts as open only while ExecuteProgress runs.
    EXPECT_EQ(OpenProgressFormCount(), 1u);
    f.GetPanel(0)->SetValue(3);
    f.GetPanel(0)->SetValueMax(12);
    f.GetPanel(1)->SetValueMax(4096);
    f.GetPanel(1)->SetValue(1024);
    // One minute passes at 1024 of 4096, which is 25 %, so the remaining estimate is 60 s / 0.25 -
    // 60 s = 180 s, shown as 03:00.
    now += 60000;
    RefreshAllProgressForms();
    refreshedWhileOpen = 1;
    return 0;
  };
  EXPECT_EQ(ExecuteProgress(r), 1);
  EXPECT_EQ(refreshedWhileOpen, 1);
  EXPECT_EQ(OpenProgressFormCount(), 0u);
  ASSERT_EQ(runner.lastRows.size(), 2u);
  using Rows = std::vector<std::vector<std::string>>;
  // The Estimation flag adds a time row to the last panel only.
  EXPECT_EQ(runner.lastRows[0], (Rows{{"File #3", " of 12"}}));
  EXPECT_EQ(runner.lastRows[1],
            (Rows{{"Bytes: 1.00 KB", " of 4.00 KB"},
                  {"Done: 25", " %"},
                  {"Time elapsed : 01:00", "  Time estimated : 03:00"}}));
}

}  // namespace
}  // namespace vt
