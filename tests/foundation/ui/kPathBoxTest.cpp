/*
 * Tests TPathBox and TExplorerToolbar. TPathBox takes its root items from a drives list, and
 * SetPath inserts the path's folders below their root. Pick emits pathChanged only when the path
 * actually changes. For the toolbar, the tests check that selection is clamped, that the layout
 * follows which buttons are visible, and that enabled buttons reach their callbacks.
 */
#include "foundation/ui/kPathBox.h"

#include <gtest/gtest.h>

#include <QToolButton>

#include "foundation/ui/kExplBar.h"

namespace vt {
namespace {

// The box takes ownership of the list.
std::unique_ptr<TDrivesList> Roots(std::vector<std::string> r) {
  return std::make_unique<TStdDrivesList>(std::move(r));
}

TEST(PathBox, ItemsPathsAndPicking) {
  TPathBox box;
  box.SetDrivesList(Roots({"/", "/srv/d", "/media/usb"}));
  EXPECT_EQ(box.count(), 3);
  box.SetPath("/srv/d/Data/Sub/");
  // Data and Sub are inserted right after their root, so the current item is the deepest folder.
  ASSERT_EQ(box.count(), 5);  // /, /srv/d, Data, Sub, /media/usb
  EXPECT_EQ(box.currentIndex(), 3);
  EXPECT_EQ(box.GetPath(), "/srv/d/Data/Sub/");
  EXPECT_EQ(box.GetParentPath(), "/srv/d/Data/");
  EXPECT_EQ(box.ItemLook(2, false).text, "Data");
  // Each folder level adds 8 to the indent: Data gets 8 and Sub gets 16.
  EXPECT_EQ(box.ItemLook(2, false).indent, 8);
  EXPECT_EQ(box.ItemLook(3, false).indent, 16);
  EXPECT_EQ(box.ItemPath(2), "/srv/d/Data/");
  // A root item gives its path as listed, without a slash, while a folder item's path ends in one.
  EXPECT_EQ(box.ItemPath(4), "/media/usb");
  EXPECT_EQ(box.ItemPath(0), "/");

  int changes = 0;
  QObject::connect(&box, &TPathBox::pathChanged, [&] { ++changes; });
  box.Pick(3);  // the current folder again
  EXPECT_EQ(changes, 0);
  box.Pick(4);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box.GetPath(), "/media/usb/");
  // Picking another root removes the inserted folder items.
  EXPECT_EQ(box.count(), 3);
  box.Pick(1);  // the root path lacks the slash GetPath adds: a change
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(box.GetParentPath(), "");
}

TEST(PathBox, UnknownRootsLeaveNothingSelected) {
  TPathBox box;
  box.SetDrivesList(Roots({"/srv/d", "/media/usb"}));
  box.SetPath("/srv/d/x/");
  EXPECT_EQ(box.currentIndex(), 1);
  box.SetPath("/home/other/");
  // A path under no listed root selects nothing.
  EXPECT_EQ(box.currentIndex(), -1);
  EXPECT_EQ(box.GetPath(), "/srv/d/x/");  // the previous path is kept
  box.SetDrivesList(Roots({"/media/usb"}));
  EXPECT_EQ(box.currentIndex(), -1);
  box.SetDrivesList(Roots({"/", "/srv/d"}));
  // A new list reselects from the kept path: "/", "/srv/d", then x at index 2.
  EXPECT_EQ(box.currentIndex(), 2);
  box.SetPath("");
  EXPECT_EQ(box.count(), 2);
  EXPECT_EQ(box.GetPath(), "");
  box.caption = "Choose";
  EXPECT_EQ(box.ItemLook(65535, true).text, "Choose");
}

TEST(ExplorerToolbar, SelectionAndLayout) {
  TExplorerToolbar bar;
  int selects = 0;
  bar.onSelect = [&] { ++selects; };
  // SetSelected clamps into 0..3 and does not call onSelect.
  bar.SetSelected(7);
  EXPECT_EQ(bar.Selected(), 3);
  bar.SetSelected(-2);
  EXPECT_EQ(bar.Selected(), 0);
  EXPECT_EQ(selects, 0);
  // Buttons 2 to 5 stand for selections 0 to 3.
  bar.Button(4)->click();  // list
  EXPECT_EQ(bar.Selected(), 2);
  EXPECT_EQ(selects, 1);
  bar.Button(4)->click();  // already selected
  EXPECT_EQ(selects, 1);
  EXPECT_TRUE(bar.Button(4)->isChecked());

  EXPECT_EQ(bar.ButtonVisible(), ebe::Views);
  std::vector<int> xs;
  for (int i = 2; i < 6; ++i) xs.push_back(bar.Button(i)->x());
  EXPECT_EQ(xs, (std::vector<int>{0, 24, 48, 72}));
  bar.SetButtonVisible(ebe::Views | ebe::LevelUp | ebe::NewFolder);
  xs.clear();
  for (int i = 0; i < 6; ++i) xs.push_back(bar.Button(i)->x());
  // Level-up and new-folder buttons take 32 pixels each and the view buttons take 24, so the last
  // one ends at 160.
  EXPECT_EQ(xs, (std::vector<int>{0, 32, 64, 88, 112, 136}));
  EXPECT_GE(bar.width(), 160);
  bar.SetButtonTop(2);
  EXPECT_EQ(bar.Button(0)->y(), 2);
  EXPECT_GE(bar.height(), 26);
  int ups = 0;
  bar.onLevelUp = [&] { ++ups; };
  bar.SetButtonEnable(ebe::LevelUp);
  bar.Button(0)->click();
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(bar.ButtonEnable(), ebe::LevelUp);
}

}  // namespace
}  // namespace vt
