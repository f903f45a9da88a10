// The New Extension dialog: what a typed text becomes, and the list of
// recently used extensions kept in the configuration store.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "foundation/kCfgFile.h"
#include "shell/lost/NewExt.h"
#include "tests/shell/shellRig.h"

namespace vt {
namespace {

// One parameterized case: the text typed into the dialog and the extension NormalizeExtension must
// return for it.
struct NormalizeCase {
  std::string text, extension;
};

class NormalizeExtensionTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeExtensionTest, CutsOnlyALeadingMaskOrDot) {
  EXPECT_EQ(NormalizeExtension(GetParam().text), GetParam().extension);
}

// Going by these cases, one leading "*", "." or pair of them is cut, and no dot or mask after a
// name is touched. So "*.tar.gz" keeps its inner dot, "a*" stays whole, and "*." or "." leave an
// empty extension.
INSTANTIATE_TEST_SUITE_P(Texts, NormalizeExtensionTest,
                         ::testing::Values(NormalizeCase{".PDF", "PDF"}, NormalizeCase{"*.tar.gz", "tar.gz"},
                                           NormalizeCase{".*doc", "doc"}, NormalizeCase{"*jpg", "jpg"},
                                           NormalizeCase{"a.b", "a.b"}, NormalizeCase{"txt", "txt"},
                                           NormalizeCase{"*.", ""}, NormalizeCase{".", ""},
                                           NormalizeCase{"a*", "a*"}));

// Reads the combo texts in index order, so that a whole list can be compared with one vector.
std::vector<std::string> ItemsOf(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

// The return value of ReadString is not checked; the test compares only the text that is read.
std::string Stored(const std::string& key) {
  std::string value;
  ConfigFile->ReadString(key, value);
  return value;
}

// The list a first use offers, in this order; the tests build their expected lists from it.
const std::vector<std::string> kDefaults = {"*.jpg", "*.pdf", "*.doc", "*.xls", "*.xlt", "*.ppt", "*.htm", "*.xml",
                                            "*.txt", "*.mpg", "*.avi", "*.zip", "*.rar", "*.exe", "*.wav", "*.mp3"};

// OK with the text typed into the box; the extension chosen.
std::string Choose(const std::string& typed) {
  // The dialog has no parent. setEditText puts the text in the editable combo as if typed, and
  // clicking OK must accept the dialog.
  TNewExtension dialog(nullptr);
  dialog.neList->setEditText(QString::fromStdString(typed));
  dialog.neOKButton->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  return dialog.Extension;
}

// The window shows as many rows as there are items, so all sixteen defaults show at once.
TEST(NewExtension, AFirstUseOffersTheSixteenDefaults) {
  test::OptionScope options;
  TNewExtension dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Enter new file extension:");
  EXPECT_EQ(ItemsOf(dialog.neList), kDefaults);
  EXPECT_EQ(dialog.neList->currentText(), "*.jpg");
  EXPECT_EQ(dialog.neList->maxVisibleItems(), 16);
  EXPECT_TRUE(dialog.Extension.empty());
}

TEST(NewExtension, AChoiceGoesToTheTopAndTheLastItemDropsOut) {
  test::OptionScope options;
  EXPECT_EQ(Choose(".PDF"), "PDF");
  // "*.pdf" was in the list already: it moves up (in the new letter case), nothing drops out.
  std::vector<std::string> expected = kDefaults;
  // "*.pdf" sits at index 1, so erasing it and putting "*.PDF" first leaves "*.doc" at index 2 and
  // "*.mp3" at 15, and the stored count stays 16.
  expected.erase(expected.begin() + 1);
  expected.insert(expected.begin(), "*.PDF");
  EXPECT_EQ(Stored("KeyExtensionsList0"), "*.PDF");
  EXPECT_EQ(Stored("KeyExtensionsList2"), "*.doc");
  EXPECT_EQ(Stored("KeyExtensionsList15"), "*.mp3");
  int32_t count = 0;
  ASSERT_TRUE(ConfigFile->ReadInteger("KeyExtensionsListNum", count));
  EXPECT_EQ(count, 16);

  EXPECT_EQ(Choose("*.tar.gz"), "tar.gz");
  TNewExtension reopened(nullptr);
  // "*.tar.gz" is new: it goes first and the list would reach 17, so the last item "*.mp3" is
  // dropped to keep 16.
  expected.insert(expected.begin(), "*.tar.gz");
  expected.pop_back();
  EXPECT_EQ(ItemsOf(reopened.neList), expected) << "a new choice pushes the last item out";
  EXPECT_EQ(reopened.neList->currentText(), "*.tar.gz");
}

TEST(NewExtension, ReturnInTheBoxIsOk) {
  test::OptionScope options;
  TNewExtension dialog(nullptr);
  dialog.show();
  dialog.activateWindow();
  dialog.neList->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // The box starts out showing "*.jpg"; clearing it makes the typed text all there is.
  dialog.neList->lineEdit()->clear();
  // "*.xl" is the start of "*.xls" in the list: what was typed is what counts.
  QTest::keyClicks(dialog.neList->lineEdit(), "*.xl");
  QTest::keyClick(dialog.neList->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Extension, "xl");
  EXPECT_EQ(Stored("KeyExtensionsList0"), "*.xl");
  // "*.xl" is a new entry at the top, so "*.xls" moves from index 3 to 4 and is not replaced.
  EXPECT_EQ(Stored("KeyExtensionsList4"), "*.xls");
}

TEST(NewExtension, AnEmptyBoxChoosesNothingAndStoresNothing) {
  test::OptionScope options;
  // Both texts give an empty extension, and no list count is written to the store.
  EXPECT_EQ(Choose(""), "");
  EXPECT_EQ(Choose("*."), "");
  int32_t count = 0;
  EXPECT_FALSE(ConfigFile->ReadInteger("KeyExtensionsListNum", count));
}

TEST(NewExtension, TheStoredCountSetsTheListLength) {
  test::OptionScope options;
  // Only key 3 is stored, so "*.iso" takes the place of "*.xls". Indexes 0 to 15 keep the other
  // defaults, and 16 to 19 come out empty.
  ConfigFile->WriteInteger("KeyExtensionsListNum", 20);
  ConfigFile->WriteString("KeyExtensionsList3", "*.iso");
  {
    TNewExtension dialog(nullptr);
    const auto items = ItemsOf(dialog.neList);
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items[3], "*.iso");
    EXPECT_EQ(items[15], "*.mp3");
    EXPECT_EQ(std::vector<std::string>(items.begin() + 16, items.end()), std::vector<std::string>(4, ""));
    EXPECT_EQ(dialog.neList->maxVisibleItems(), 20);
  }
  // The count comes from a file the user can edit: it is bounded.
  ConfigFile->WriteInteger("KeyExtensionsListNum", 2000000000);
  TNewExtension huge(nullptr);
  // A huge count is cut to kMaxExtensionItems, and a negative one falls back to the sixteen
  // defaults.
  EXPECT_EQ(huge.neList->count(), kMaxExtensionItems);
  ConfigFile->WriteInteger("KeyExtensionsListNum", -3);
  TNewExtension negative(nullptr);
  EXPECT_EQ(negative.neList->count(), 16);
}

}  // namespace
}  // namespace vt
