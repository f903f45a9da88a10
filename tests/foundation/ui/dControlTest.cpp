#include "foundation/ui/dControl.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

#include "foundation/kCfgFile.h"
#include "tests/foundation/ui/cfgStore.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

struct ScaleCase {
  QSize charSize;
  bool label;
  QRect before, after;
};

class ScaleControlTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleControlTest, ScalesByTheMeasuredCharacter) {
  const ScaleCase& c = GetParam();
  QWidget parent;
  QWidget* control = c.label ? static_cast<QWidget*>(new QLabel("x", &parent)) : new QPushButton("x", &parent);
  control->setGeometry(c.before);
  ScaleControl(control, c.charSize);
  EXPECT_EQ(control->pos(), c.after.topLeft());
  EXPECT_EQ(control->size(), c.after.size());
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ScaleControlTest,
    ::testing::Values(ScaleCase{{7, 16}, false, {21, 32, 70, 20}, {21, 32, 70, 20}},  // the design's character
                      ScaleCase{{8, 16}, false, {21, 32, 70, 20}, {24, 32, 80, 20}},
                      ScaleCase{{6, 24}, false, {35, 20, 7, 10}, {30, 30, 6, 15}},
                      ScaleCase{{14, 8}, false, {1, 1, 1, 1}, {2, 0, 2, 0}},   // halves go to the even neighbour: 0.5 to 0
                      ScaleCase{{14, 8}, false, {3, 3, 3, 3}, {6, 2, 6, 2}},   // and 1.5 to 2
                      ScaleCase{{8, 16}, true, {21, 32, 70, 20}, {24, 32, 70, 20}}));  // a label only moves

TEST(ScaleFormControls, ScalesTheDesignedControlsAndTheFormButNotPropertyPages) {
  QWidget form;
  form.setGeometry(0, 0, 140, 160);
  auto* button = new QPushButton("OK", &form);
  button->setObjectName("OkButton");
  button->setGeometry(14, 16, 70, 32);
  auto* page = new QWidget(&form);
  page->setObjectName("Page");
  page->setProperty("propertyPage", true);
  page->setGeometry(0, 0, 70, 32);
  auto* onPage = new QPushButton("x", page);
  onPage->setObjectName("OnPage");
  onPage->setGeometry(7, 16, 7, 16);
  QFont font = form.font();
  font.setPixelSize(30);
  form.setFont(font);
  ScaleFormControls(&form);
  EXPECT_GT(button->width(), 70);
  EXPECT_GT(form.width(), 140);
  EXPECT_EQ(page->geometry(), QRect(0, 0, 70, 32));
  EXPECT_EQ(onPage->geometry(), QRect(7, 16, 7, 16));
}

// A rescue bar (position 1 at the top, its largest level) is drawn as a
// plain vertical slider at the mirrored position: the handle stays where
// the position puts it, and the fill runs from the bottom up to it, so the
// bottom position (the least) shows no fill. A bar not inverted draws as is.
TEST(TrackBar, AnInvertedBarFillsFromTheNearEndUpToTheHandle) {
  TMyTrackBar bar;
  bar.setOrientation(Qt::Vertical);
  bar.setGeometry(0, 0, 45, 150);
  bar.setRange(1, 150);
  bar.setInvertedAppearance(true);
  const int span = 150 - 20;
  for (int position : {1, 76, 150}) {
    bar.setValue(position);
    const QStyleOptionSlider o = bar.GrooveOption();
    EXPECT_TRUE(o.upsideDown) << "drawn as a slider whose start is at the bottom";
    EXPECT_EQ(QStyle::sliderPositionFromValue(o.minimum, o.maximum, o.sliderPosition, span, o.upsideDown),
              QStyle::sliderPositionFromValue(1, 150, position, span, false))
        << "the handle where position " << position << " stands";
  }
  TMyTrackBar plain;
  plain.setRange(1, 7);
  plain.setValue(3);
  const QStyleOptionSlider o = plain.GrooveOption();
  EXPECT_FALSE(o.upsideDown);
  EXPECT_EQ(o.sliderPosition, 3);
}

TEST(ListViewColumns, WidthsAreStoredInOrderAndReadOnlyWhenTheCountMatches) {
  test::TempDir dir;
  TConfigFile store((dir / "VANTOREL.CFG").string());
  TConfigFile* saved = ConfigFile;
  ConfigFile = &store;
  QTreeWidget list;
  list.setColumnCount(5);
  list.header()->setStretchLastSection(false);
  for (int i = 0; i < 5; ++i) list.header()->resizeSection(i, 40 + i);
  SaveListViewColumns(&list, "TestColumns");
  int32_t stored[6] = {};
  EXPECT_EQ(store.ReadIntegers("TestColumns", stored, 6), 5);
  EXPECT_EQ(stored[0], 40);
  EXPECT_EQ(stored[4], 44);

  const int32_t four[4] = {90, 91, 92, 93};
  store.WriteIntegers("TestColumns", four, 4);
  LoadListViewColumns(&list, "TestColumns");
  EXPECT_EQ(list.header()->sectionSize(0), 40) << "four widths for five columns change nothing";

  const int32_t five[5] = {90, 91, 92, 93, 94};
  store.WriteIntegers("TestColumns", five, 5);
  LoadListViewColumns(&list, "TestColumns");
  EXPECT_EQ(list.header()->sectionSize(0), 90);
  EXPECT_EQ(list.header()->sectionSize(4), 94);

  SaveListViewColumns(&list, "");
  SaveListViewColumns(nullptr, "Other");
  int32_t none[1] = {};
  EXPECT_EQ(store.ReadIntegers("Other", none, 1), 0);
  ConfigFile = saved;
}

// A window's place is stored from its normal state only: one closed
// maximised or minimised leaves the record of where it stood before.
class WindowPlacement : public test::CfgStoreTest {};

TEST_F(WindowPlacement, OnlyTheNormalStateIsStored) {
  QWidget window;
  window.setGeometry(40, 50, 300, 200);
  StoreWindowPlacement(&window, "TestWindow");
  const std::string normal = Stored("TestWindow");
  EXPECT_EQ(normal, "40 50 300 200");
  for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowFullScreen}) {
    window.setGeometry(0, 0, 1000, 700);
    window.setWindowState(state);
    StoreWindowPlacement(&window, "TestWindow");
    EXPECT_EQ(Stored("TestWindow"), normal) << state;
  }
}

}  // namespace
}  // namespace vt
