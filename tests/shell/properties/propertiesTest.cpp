// The properties dialog of files and folders: the sheet framework on its own
// (captions, fitting, hidden state, the Folder tab of a root, placement, OK),
// then the Properties command from an explorer window over an emulated drive
// holding a genisoimage disc.
#include <gtest/gtest.h>

#include <QTest>

#include <QFontMetrics>
#include <QToolTip>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/properties/dGenTab.h"
#include "shell/properties/dLocTab.h"
#include "shell/properties/dMyProp.h"
#include "shell/properties/dPropTab.h"
#include "shell/properties/dVolTab.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Converting to std::string lets gtest compare a label's text with string literals and print it
// when a check fails.
std::string Text(const QLabel* label) { return label->text().toStdString(); }
// The hint's whole text, without the breaks of its lines.
std::string Hint(const QWidget* w) {
  // The sheets put the hint in the tooltip as HTML, with <br> between wrapped lines (see PlainHint
  // below). toPlainText turns each break into a newline, and removing those lets a wrapped hint
  // compare equal to the unbroken path.
  return QTextDocumentFragment::fromHtml(w->toolTip()).toPlainText().remove('\n').toStdString();
}

// Objects released with deleteLater are freed only when a DeferredDelete event is delivered.
// Sending those events here frees them without running an event loop, so a QPointer to a closed
// dialog reads as null right after.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// ---- The sheets on their own ------------------------------------------------------------

struct PathCase {
  // path is the input; display and hint are what PathDisplayName and PathHintText must return for
  // it.
  std::string path, display, hint;
};

class PathTextTest : public ::testing::TestWithParam<PathCase> {};

// Both functions are checked on the same input. For example, "D:\\DATA\\SUB\\" must name only its
// last folder, "SUB", and hint the whole path with the trailing separator dropped.
TEST_P(PathTextTest, NamesTheFolderAndHintsTheFullPath) {
  EXPECT_EQ(PathDisplayName(GetParam().path), GetParam().display);
  EXPECT_EQ(PathHintText(GetParam().path), GetParam().hint);
}

// The two last cases pin the degenerate inputs: a lone separator and an empty string both give
// empty text for the name and for the hint.
INSTANTIATE_TEST_SUITE_P(Paths, PathTextTest,
                         ::testing::Values(PathCase{"D:\\DATA\\SUB\\", "SUB", "D:\\DATA\\SUB"},
                                           PathCase{"D:\\DATA\\", "DATA", "D:\\DATA"},
                                           PathCase{"D:\\", "D:\\", "D:\\"},         // a root keeps its backslash
                                           PathCase{"MYIMAGE\\", "MYIMAGE\\", "MYIMAGE\\"},  // a stored image's root
                                           PathCase{"\\", "", ""}, PathCase{"", "", ""}));

// A hint is at most 250 pixels wide: a long path takes several lines, broken
// after its separators where it can, and nothing of the text is lost.
TEST(PropSheet, LongHintsTakeLinesOfAtMost250Pixels) {
  // Widths are measured in the tooltip font, because that is the font the hint is drawn in.
  const QFontMetrics metrics(QToolTip::font());
  // The path has 315 characters: 3, then 12 × 19, then 80, then 4. It ends in an 80-character run
  // with no separator, so the wrapper has to break both after separators and inside a word.
  const QString path = "D:\\" + QString("VeryLongFolderName\\").repeated(12) + QString(80, 'x') + ".txt";
  const QStringList lines = WrapToWidth(path, metrics, kHintMaxWidth);
  EXPECT_GT(lines.size(), 2);
  // Joining the lines with nothing between them must give back the exact path, so wrapping may
  // neither add nor drop characters.
  EXPECT_EQ(lines.join(""), path);
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), kHintMaxWidth) << line.toStdString();
  EXPECT_TRUE(lines[0].endsWith('\\')) << "broken after a separator";
  EXPECT_EQ(WrapToWidth("short", metrics, kHintMaxWidth), QStringList{"short"});
  // PlainHint puts one <br between each pair of lines, so a hint of n lines holds n - 1 breaks.
  EXPECT_EQ(PlainHint(path.toStdString()).count("<br"), lines.size() - 1);
}

TEST(PropSheet, CaptionsAreCutAfterSixteenCharacters) {
  // "Sixteen chars ok" has exactly sixteen characters and is kept whole. "Seventeen chars!!" has
  // seventeen, so it is cut to its first sixteen with "..." added.
  TPropSheet sheet;
  sheet.SetCaption("Sixteen chars ok");
  EXPECT_EQ(sheet.GetCaption(), "Sixteen chars ok");
  sheet.SetCaption("Seventeen chars!!");
  EXPECT_EQ(sheet.GetCaption(), "Seventeen chars!...");
}

TEST(PropSheet, ValuesFitTheSheetAndEmptyOnesHide) {
  TFilSheet sheet;
  // A fixed character size makes the fitting below depend only on the numbers given here.
  sheet.CharSize = QSize(7, 16);
  const std::string longName(400, 'W');
  // The seven strings of a file sheet, in order: name, type, location, size, created, modified and
  // hidden state. The created date is empty here, so its line must hide.
  sheet.Items = {longName, "Text", "D:\\A VERY LONG FOLDER NAME THAT GOES ON\\", "5 bytes", "", "x", "0"};
  sheet.Fill();
  const QString shown = sheet.FilNameValue->text();
  EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
  EXPECT_LT(shown.size(), 400);
  const QFontMetrics fm(sheet.FilNameValue->font());
  // The shortened name must fit within 296 pixels (310 less 14) in the label's own font. The hint
  // still carries all 400 characters.
  EXPECT_LE(fm.horizontalAdvance(shown), 310 - 14);
  EXPECT_EQ(Hint(sheet.FilNameValue), longName);
  EXPECT_EQ(Text(sheet.FilSizeValue), "5 bytes");
  EXPECT_TRUE(sheet.FilCreatedValue->isHidden()) << "an empty value hides its label";
  EXPECT_FALSE(sheet.FilModifiedValue->isHidden());
  // Only the last folder of the location is shown; the hint has the full path without its trailing
  // backslash.
  EXPECT_EQ(Text(sheet.FilLocationValue), "A VERY LONG FOLDER NAME THAT GOES ON");
  EXPECT_EQ(Hint(sheet.FilLocationValue), "D:\\A VERY LONG FOLDER NAME THAT GOES ON");
}

TEST(PropSheet, ASheetWithTheWrongNumberOfStringsStaysEmpty) {
  // A folder sheet takes exactly seven strings and a multi sheet exactly five (compare the cases
  // further down). Three strings or six strings leave every label empty and the box unchecked.
  TFolSheet sheet;
  sheet.Items = {"only", "three", "strings"};
  sheet.Fill();
  EXPECT_TRUE(sheet.FolNameValue->text().isEmpty());
  TMultiSheet multi;
  multi.Items = {"a", "b", "c", "d", "1", "extra"};
  multi.Fill();
  EXPECT_TRUE(multi.MultiNameValue->text().isEmpty());
  EXPECT_EQ(multi.MultiAttributesCheckBox->checkState(), Qt::Unchecked);
}

TEST(PropSheet, HiddenStateShowsInTheThreeStateBox) {
  // The accepted states are "1" (checked), "0" (unchecked) and "-1" (partly checked); any other
  // string unchecks the box. Each box starts Checked, so an unchecked result proves that the call
  // actually changed it.
  const std::pair<std::string, Qt::CheckState> cases[] = {
      {"1", Qt::Checked}, {"0", Qt::Unchecked}, {"-1", Qt::PartiallyChecked}, {"2", Qt::Unchecked},
      {"yes", Qt::Unchecked}, {"", Qt::Unchecked}};
  for (const auto& [state, expected] : cases) {
    QCheckBox box;
    box.setTristate(true);
    box.setCheckState(Qt::Checked);
    SetHiddenState(&box, state);
    EXPECT_EQ(box.checkState(), expected) << state;
  }
}

// What a sheet's main panel holds, in the order it was made: captions by
// their text, values and the Hidden box by name, bevels; each at its place.
std::vector<std::string> Layout(const TPropSheet& sheet) {
  // Direct children only, so widgets nested inside the value labels or the box are not listed.
  std::vector<std::string> lines;
  for (const QWidget* c : sheet.MainPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const std::string at = " " + std::to_string(c->x()) + "," + std::to_string(c->y());
    const std::string size = " " + std::to_string(c->width()) + "x" + std::to_string(c->height());
    // The order of these casts matters. QCheckBox is tried first, and QLabel must come before
    // QFrame: QLabel derives from QFrame, so with the frame test first every label would be
    // reported as a bevel. Captions are the labels without an object name; values and boxes are
    // listed by their name.
    if (auto* box = qobject_cast<const QCheckBox*>(c))
      lines.push_back("box " + box->objectName().toStdString() + " " + box->text().toStdString() + at + size);
    else if (auto* label = qobject_cast<const QLabel*>(c))
      lines.push_back(label->objectName().isEmpty() ? "caption " + Text(label) + at
                                                    : "value " + label->objectName().toStdString() + at);
    else if (qobject_cast<const QFrame*>(c))
      lines.push_back("bevel" + at + size);
    else
      lines.push_back("other " + c->objectName().toStdString());
  }
  return lines;
}

TEST(PropSheet, GeneralSheetsLayTheirLinesOutInOrder) {
  // These lines are shared by the three general sheets: icon, name, bevel, then Type, Folder and
  // Size, each 30 pixels below the last from y 90. The prefix p gives the sheet's own value names.
  const auto head = [](const std::string& p) {
    return std::vector<std::string>{"value SheetIcon 20,20",      "value " + p + "NameValue 120,28",
                                    "bevel 20,65 410x10",         "caption Type: 20,90",
                                    "value " + p + "TypeValue 120,90",  "caption Folder: 20,120",
                                    "value " + p + "LocationValue 120,120", "caption Size: 20,150",
                                    "value " + p + "SizeValue 120,150"};
  };
  // a is taken by value, so each call builds a fresh list and never changes what head returned.
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Only the folder sheet has Contains, at 180. Its Created line sits between two bevels.
  EXPECT_EQ(Layout(TFolSheet()),
            join(head("Fol"), {"caption Contains: 20,180", "value FolContainsValue 120,180", "bevel 20,205 410x10",
                               "caption Created: 20,230", "value FolCreatedValue 120,230", "bevel 20,255 410x10",
                               "caption Attributes: 20,280", "box FolAttributesCheckBox Hidden 120,280 120x17"}));
  // The file sheet has no Contains line. A bevel at 175 comes first, then Created at 200 and
  // Modified at 230.
  EXPECT_EQ(Layout(TFilSheet()),
            join(head("Fil"), {"bevel 20,175 410x10", "caption Created: 20,200", "value FilCreatedValue 120,200",
                               "caption Modified: 20,230", "value FilModifiedValue 120,230", "bevel 20,255 410x10",
                               "caption Attributes: 20,280", "box FilAttributesCheckBox Hidden 120,280 120x17"}));
  // The multi sheet ends after one bevel with only the Hidden box, at 200.
  EXPECT_EQ(Layout(TMultiSheet()),
            join(head("Multi"), {"bevel 20,175 410x10", "caption Attributes: 20,200",
                                 "box MultiAttributesCheckBox Hidden 120,200 120x17"}));
  const TFolSheet folder;
  EXPECT_EQ(folder.GetCaption(), "General");
  // The General tab's caption and help context are checked on a folder sheet only.
  EXPECT_EQ(folder.HelpContext(), 99);
}

TEST(PropSheet, TheFolderTabLaysOutTheLinesOfAFolderWithANamedFolderCaption) {
  // This matches the folder sheet's layout, except that the Folder: caption is a named label
  // (LocLocationLabel). That lets the sheet hide it for a root, as the root test below shows.
  const TLocSheet sheet;
  EXPECT_EQ(Layout(sheet),
            (std::vector<std::string>{
                "value SheetIcon 20,20", "value LocNameValue 120,28", "bevel 20,65 410x10", "caption Type: 20,90",
                "value LocTypeValue 120,90", "value LocLocationLabel 20,120", "value LocLocationValue 120,120",
                "caption Size: 20,150", "value LocSizeValue 120,150", "caption Contains: 20,180",
                "value LocContainsValue 120,180", "bevel 20,205 410x10", "caption Created: 20,230",
                "value LocCreatedValue 120,230", "bevel 20,255 410x10", "caption Attributes: 20,280",
                "box LocAttributesCheckBox Hidden 120,280 120x17"}));
  EXPECT_EQ(Text(sheet.LocLocationLabel), "Folder:");
  EXPECT_EQ(sheet.GetCaption(), "Folder");
  EXPECT_EQ(sheet.HelpContext(), 89);
}

struct GeneralFillCase {
  // name labels the case in test output; make builds a fresh sheet of the kind under test.
  std::string name;
  std::function<std::unique_ptr<TPropSheet>()> make;
  TFolderId folder;
  std::vector<std::string> items;
  // The key is the value label's object name; the pair holds its expected text and its expected
  // plain hint ("" means no hint).
  std::map<std::string, std::pair<std::string, std::string>> values;  // label -> text, hint
  Qt::CheckState hidden;
  // gtest uses this to print the case by its name instead of dumping its bytes.
  friend void PrintTo(const GeneralFillCase& c, std::ostream* os) { *os << c.name; }
};

class GeneralFillTest : public ::testing::TestWithParam<GeneralFillCase> {};

// Every value label of the sheet shows its string, and only the name (and a
// file's type) and the location carry a hint.
TEST_P(GeneralFillTest, PutsEachStringInItsLine) {
  const GeneralFillCase& c = GetParam();
  const auto sheet = c.make();
  sheet->CharSize = QSize(7, 16);
  sheet->FolderId = c.folder;
  sheet->Items = c.items;
  sheet->Fill();
  std::map<std::string, std::pair<std::string, std::string>> shown;
  // Only labels whose names end in "Value" are gathered, so the captions and SheetIcon are
  // skipped. Comparing whole maps fails on a missing label as well as on an extra one.
  for (const QLabel* label : sheet->MainPanel->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->objectName().endsWith("Value")) shown[label->objectName().toStdString()] = {Text(label), Hint(label)};
  EXPECT_EQ(shown, c.values);
  const auto boxes = sheet->MainPanel->findChildren<QCheckBox*>();
  // Each general sheet has exactly one check box, the Hidden one.
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->checkState(), c.hidden);
}

// Each case sets FolderId to a nonzero id, so the location line shows a folder. For the
// several-items case, "D:\\DATA\\SUB\\" becomes "All in SUB" with the path as hint.
INSTANTIATE_TEST_SUITE_P(
    Sheets, GeneralFillTest,
    ::testing::Values(
        GeneralFillCase{"Folder",
                        [] { return std::make_unique<TFolSheet>(); },
                        0x10002,
                        {"Photos", "File Folder", "D:\\DATA\\", "1 KB", "2 Files, 1 Folders", "2001-02-03", "1"},
                        {{"FolNameValue", {"Photos", "Photos"}},
                         {"FolTypeValue", {"File Folder", ""}},
                         {"FolLocationValue", {"DATA", "D:\\DATA"}},
                         {"FolSizeValue", {"1 KB", ""}},
                         {"FolContainsValue", {"2 Files, 1 Folders", ""}},
                         {"FolCreatedValue", {"2001-02-03", ""}}},
                        Qt::Checked},
        GeneralFillCase{"FolderTab",
                        [] { return std::make_unique<TLocSheet>(); },
                        0x10002,
                        {"Photos", "File Folder", "D:\\DATA\\", "1 KB", "2 Files, 1 Folders", "2001-02-03", "-1"},
                        {{"LocNameValue", {"Photos", "Photos"}},
                         {"LocTypeValue", {"File Folder", ""}},
                         {"LocLocationValue", {"DATA", "D:\\DATA"}},
                         {"LocSizeValue", {"1 KB", ""}},
                         {"LocContainsValue", {"2 Files, 1 Folders", ""}},
                         {"LocCreatedValue", {"2001-02-03", ""}}},
                        Qt::PartiallyChecked},
        GeneralFillCase{"File",
                        [] { return std::make_unique<TFilSheet>(); },
                        0x10000,
                        {"a.txt", "Text Document", "D:\\", "5 bytes", "2001-02-03", "2001-02-04", "-1"},
                        {{"FilNameValue", {"a.txt", "a.txt"}},
                         {"FilTypeValue", {"Text Document", "Text Document"}},
                         {"FilLocationValue", {"D:\\", "D:\\"}},
                         {"FilSizeValue", {"5 bytes", ""}},
                         {"FilCreatedValue", {"2001-02-03", ""}},
                         {"FilModifiedValue", {"2001-02-04", ""}}},
                        Qt::PartiallyChecked},
        GeneralFillCase{"Several",
                        [] { return std::make_unique<TMultiSheet>(); },
                        0x10002,
                        {"2 Files, 1 Folders", "Multiple Types", "D:\\DATA\\SUB\\", "3 bytes", "0"},
                        {{"MultiNameValue", {"2 Files, 1 Folders", ""}},
                         {"MultiTypeValue", {"Multiple Types", ""}},
                         {"MultiLocationValue", {"All in SUB", "D:\\DATA\\SUB"}},
                         {"MultiSizeValue", {"3 bytes", ""}}},
                        Qt::Unchecked}),
    [](const auto& info) { return info.param.name; });

// With kNoFolderId and an empty location, the items share no folder: the line reads "Various
// Folders" and has no hint. With an id and a path, the line names the common folder.
TEST(PropSheet, SeveralItemsFromDifferentFoldersShowVariousFolders) {
  TMultiSheet various;
  various.CharSize = QSize(7, 16);
  various.FolderId = kNoFolderId;
  various.Items = {"3 Files, 0 Folders", "Multiple Types", "", "3 bytes", "-1"};
  various.Fill();
  EXPECT_EQ(Text(various.MultiLocationValue), "Various Folders");
  EXPECT_TRUE(various.MultiLocationValue->toolTip().isEmpty());
  EXPECT_EQ(various.MultiAttributesCheckBox->checkState(), Qt::PartiallyChecked);

  TMultiSheet together;
  together.CharSize = QSize(7, 16);
  together.FolderId = 0x10002;
  together.Items = {"3 Files, 0 Folders", "Multiple Types", "D:\\DATA\\", "3 bytes", "0"};
  together.Fill();
  EXPECT_EQ(Text(together.MultiLocationValue), "All in DATA");
  EXPECT_EQ(Hint(together.MultiLocationValue), "D:\\DATA");
}

TEST(PropSheet, TheFolderTabOfARootHasNoFolderLineAndTheLinesBelowMoveUp) {
  // For a root, the location string is left empty and the folder id is kNoFolderId.
  auto fill = [](TLocSheet& sheet, TFolderId id) {
    sheet.CharSize = QSize(7, 16);
    sheet.FolderId = id;
    sheet.Items = {"D:\\", "Folder", id == kNoFolderId ? "" : "D:\\", "0 bytes", "0 Files, 0 Folders", "x", "0"};
    sheet.Fill();
  };
  TLocSheet inner, root;
  fill(inner, 0x10000);
  fill(root, kNoFolderId);
  EXPECT_FALSE(inner.LocLocationLabel->isHidden());
  EXPECT_TRUE(root.LocLocationLabel->isHidden());
  EXPECT_TRUE(root.LocLocationValue->isHidden());
  // Hiding the Folder line moves each line below it up by one 30-pixel line.
  EXPECT_EQ(inner.LocSizeValue->y() - root.LocSizeValue->y(), 30);
  EXPECT_EQ(inner.LocAttributesCheckBox->y() - root.LocAttributesCheckBox->y(), 30);
  EXPECT_EQ(inner.LocTypeValue->y(), root.LocTypeValue->y()) << "lines above stay";
}

// ---- The dialog ------------------------------------------------------------------------

struct DialogTest : ::testing::Test {
  // Each test gets its own option scope. The scripted service records what the dialog asks to
  // show, such as the help contexts in helpShown. owner parents the dialogs.
  test::OptionScope options;
  TScriptedMessageService messages;
  QWidget owner;
};

TEST_F(DialogTest, PlacementIsRestoredFromTwoNumbersOnly) {
  const int32_t one[1] = {5};
  // A stored placement of one integer must be ignored, so the first dialog gets its designed
  // position.
  ConfigFile->WriteIntegers("PropertiesParams", one, 1);
  QPoint centred;
  {
    TPropertyForm dialog(&owner);
    centred = dialog.DesignedPos();
    // The position is written when the dialog is destroyed at the end of this block.
    dialog.move(33, 44);
  }
  int32_t stored[3] = {};
  // ReadIntegers returns how many integers it found: only the two coordinates are stored.
  ASSERT_EQ(ConfigFile->ReadIntegers("PropertiesParams", stored, 3), 2);
  EXPECT_EQ(stored[0], 33);
  EXPECT_EQ(stored[1], 44);
  TPropertyForm placed(&owner);
  EXPECT_EQ(placed.DesignedPos(), QPoint(33, 44));
  // This shows the restored position came from the stored pair and not from the default placement.
  EXPECT_NE(centred, QPoint(33, 44));
}

TEST_F(DialogTest, OkRunsTheApplyHandlersInTabOrderAndFreesTheDialog) {
  // A QPointer is used because OK frees the dialog, and the pointer must then read as null.
  QPointer<TPropertyForm> dialog = new TPropertyForm(&owner);
  std::vector<int> applied;
  auto* first = new TFilSheet;
  // The handler is called with the OK button as sender, and it records the order in which the
  // handlers ran.
  first->ApplyHandler = [&](QObject* sender) {
    EXPECT_EQ(sender, static_cast<QObject*>(dialog->PropertyOkButton));
    applied.push_back(1);
  };
  auto* second = new TLocSheet;
  second->ApplyHandler = [&](QObject*) { applied.push_back(2); };
  dialog->AddSheet(first, siFolder, kNoFolderId, {});
  dialog->AddSheet(second, siFolder, kNoFolderId, {});
  ShowPropertyForm(dialog, "Properties: x", 1);
  // On show, the dialog sits 24 pixels right of and below its designed position.
  EXPECT_EQ(dialog->pos(), dialog->DesignedPos() + QPoint(24, 24));
  EXPECT_EQ(dialog->windowTitle(), "Properties: x");
  EXPECT_EQ(dialog->PropertyPageControl->tabText(1), "Folder");
  // The help context follows the current tab: 99 for General, 89 for Folder.
  EXPECT_EQ(dialog->HelpContext(), 99);
  dialog->PropertyPageControl->setCurrentIndex(1);
  EXPECT_EQ(dialog->HelpContext(), 89);
  dialog->PropertyHelpButton->click();
  // F1 as the Help button.
  QApplication::setActiveWindow(dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  // A key click needs a receiver. The dialog itself is used when no widget has focus, and F1 must
  // reach the same help as the button.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(), Qt::Key_F1);
  // The button click and the F1 key both showed help for the current tab, 89.
  EXPECT_EQ(messages.helpShown, (std::vector<int>{89, 89}));
  dialog->PropertyOkButton->click();
  // OK runs each sheet's ApplyHandler in tab order and schedules the dialog's deletion; the flush
  // carries out that deletion.
  FlushDeletes();
  EXPECT_EQ(applied, (std::vector<int>{1, 2}));
  EXPECT_TRUE(dialog.isNull());
}

TEST_F(DialogTest, ADialogWithoutSheetsIsNotShown) {
  QPointer<TPropertyForm> dialog = new TPropertyForm(&owner);
  // With no sheets, the dialog releases itself instead of showing, and the flush frees it.
  ShowPropertyForm(dialog, "Properties: ", 0);
  FlushDeletes();
  EXPECT_TRUE(dialog.isNull());
}

// ---- The command from an explorer window ------------------------------------------------

using test::SelectRows;

// The name of the top-most selected row.
std::string FirstSelected(TViewer* v) {
  // The rows are scanned top down. The dialog's title names this row, which need not be the first
  // name given to SelectRows.
  for (int r = 0; r < v->Model()->rowCount(); ++r)
    if (v->DetailsView()->selectionModel()->isRowSelected(r, {})) return v->RowAt(r).texts[0].toStdString();
  return {};
}

constexpr int64_t kFileDate = 1614834367;  // 2021-03-04 05:06:07 UTC

void SetDate(const fs::path& path) {
  // utimes takes access and modification times, in that order; both are set to kFileDate. A
  // failure stops the caller's test.
  const struct timeval times[2] = {{kFileDate, 0}, {kFileDate, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A genisoimage disc in an emulated drive, the coordinator started on it and
// its explorer window showing the disc's root:
//   Docs/a.txt (1000), Docs/Deep/b.txt (300), Docs/Deep/c.txt (200, hidden),
//   p1.jpg (700), p2.jpg (800), readme.txt (5), secret.txt (4, hidden)
struct PropertiesRig : test::CoordinatorRig {
  // runner replaces the progress window: it records the last caption and can press a button
  // through onProcessMessages. drives is a pointer so that the drives can be made only after the
  // image exists.
  test::OptionScope options;
  test::TempDir dir;
  THeadlessProgressRunner runner;
  std::unique_ptr<test::DriveRig> drives;
  TExplorerForm* w = nullptr;

  PropertiesRig() {
    // The runner must be installed before start-up, so that folder totals go through it.
    SetProgressRunner(&runner);
    const std::map<std::string, size_t> files = {{"Docs/a.txt", 1000}, {"Docs/Deep/b.txt", 300},
                                                 {"Docs/Deep/c.txt", 200}, {"p1.jpg", 700},
                                                 {"p2.jpg", 800},         {"readme.txt", 5},
                                                 {"secret.txt", 4}};
    for (const auto& [name, size] : files) {
      // Parent folders are made first, then each file gets size × 'x' and the fixed date.
      fs::create_directories((dir / "src" / name).parent_path());
      test::WriteTextFile(dir / "src" / name, std::string(size, 'x'));
      SetDate(dir / "src" / name);
    }
    // Folders are dated after every file is written, Deep before Docs, because making entries
    // inside a folder changes that folder's times.
    SetDate(dir / "src" / "Docs" / "Deep");
    SetDate(dir / "src" / "Docs");
    const std::string iso = (dir / "d.iso").string();
    // The image has Joliet names and the label DISC, and marks c.txt and secret.txt hidden; the
    // checked boxes in the tests below rely on these two marks.
    test::IsoImage(dir / "src", iso).Joliet().Label("DISC").Hidden("c.txt").Hidden("secret.txt").Make();
    test::UseWorkFolders(dir);
    drives = std::make_unique<test::DriveRig>(std::vector<std::string>{iso});
    EXPECT_TRUE(StartUp());
    w = KeepFirstWindow();
    // The root view lists the drive as "DISC(D:)". Double-clicking it opens the disc's root in the
    // data view.
    SelectRows(w->RootViewer(), {"DISC(D:)"});
    w->RootViewer()->DoubleClick();
    EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkData);
  }
  // The windows and the coordinator go before the drives and the runner.
  ~PropertiesRig() {
    // Close runs first, so the windows and the coordinator still find the runner installed. The
    // runner is unset before the member itself is destroyed.
    Close();
    SetProgressRunner(nullptr);
  }
  // Presses Properties for the selection; the dialog it opened, if any.
  TPropertyForm* Open(std::initializer_list<std::string> names) {
    // Earlier dialogs are deleted so the count below finds only the new one. A pointer from an
    // earlier Open must not be used after the next call.
    for (TPropertyForm* old : w->findChildren<TPropertyForm*>()) delete old;
    SelectRows(w->CurrentViewer(), names);
    // Selecting rows from code does not refresh the buttons, so they are updated before Properties
    // is pressed.
    w->UpdateSelectionButtons();
    EXPECT_TRUE(w->Button(btProperties)->isEnabled());
    w->Button(btProperties)->click();
    const auto dialogs = w->findChildren<TPropertyForm*>();
    // This returns null when the command opened no dialog, for example after a cancel, or more
    // than one.
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
  }
};

// This is the expected date text, built through the same conversion and formatting as the sheets
// use.
std::string Date() { return FormatFileTime(UnixTimeToFileTime(kFileDate)); }

TEST(PropertiesCommand, OneFileShowsItsFieldsAndItsFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  TPropertyForm* d = r.Open({"readme.txt"});
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->windowTitle(), "Properties: readme.txt");
  ASSERT_EQ(d->SheetCount(), 2);
  auto* file = qobject_cast<TFilSheet*>(d->Sheet(0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Text(file->FilNameValue), "readme.txt");
  const int icon = ShellIconsLarge().GetIconIndex("readme.txt");
  EXPECT_EQ(file->IconIndex(), icon);
  EXPECT_EQ(Text(file->FilTypeValue), ShellIconsLarge().GetTypeName(icon));
  EXPECT_EQ(Text(file->FilLocationValue), "D:\\");
  EXPECT_EQ(Text(file->FilSizeValue), "5 bytes");
  EXPECT_EQ(Text(file->FilCreatedValue), Date());
  EXPECT_EQ(Text(file->FilModifiedValue), Date());
  EXPECT_EQ(file->FilAttributesCheckBox->checkState(), Qt::Unchecked);
  // An empty caption shows that the progress runner never ran, so no folder was totalled.
  EXPECT_EQ(r.runner.lastCaption, "") << "no folder was totalled";

  auto* root = qobject_cast<TLocSheet*>(d->Sheet(1));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FolderId, kNoFolderId);
  EXPECT_EQ(Text(root->LocNameValue), "D:\\");
  EXPECT_TRUE(root->LocLocationLabel->isHidden());
  // The root holds p1.jpg, p2.jpg, readme.txt, secret.txt and Docs. Its size is only the four
  // top-level files, 700 + 800 + 5 + 4 = 1509; the hidden one is counted, and Docs' content is
  // not.
  EXPECT_EQ(Text(root->LocContainsValue), "4 Files, 1 Folders");
  EXPECT_EQ(Text(root->LocSizeValue), PropertySizeText(700 + 800 + 5 + 4));

  // A hidden file shows a checked box.
  TPropertyForm* hidden = r.Open({"secret.txt"});
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(qobject_cast<TFilSheet*>(hidden->Sheet(0))->FilAttributesCheckBox->checkState(), Qt::Checked);
}

TEST(PropertiesCommand, SeveralFilesOfOneTypeAndAMixedSelection) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  TPropertyForm* d = r.Open({"p1.jpg", "p2.jpg"});
  ASSERT_NE(d, nullptr);
  // With several rows, the title is the first selected name followed by ",...".
  EXPECT_EQ(d->windowTitle().toStdString(), "Properties: " + FirstSelected(r.w->CurrentViewer()) + ",...");
  auto* multi = qobject_cast<TMultiSheet*>(d->Sheet(0));
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->IconIndex(), siMultiFolder);
  EXPECT_EQ(Text(multi->MultiNameValue), "2 Files, 0 Folders");
  const int jpeg = ShellIconsLarge().GetIconIndex("x.jpg");
  EXPECT_EQ(Text(multi->MultiTypeValue), "All of Type " + ShellIconsLarge().GetTypeName(jpeg));
  // 700 + 800 = 1500 bytes. From a kilobyte up, the formatted size is followed by the exact count
  // in parentheses.
  EXPECT_EQ(Text(multi->MultiSizeValue), FormatSize(1500) + " ( 1500 bytes )");
  // The location is the root, so the common folder keeps its backslash.
  EXPECT_EQ(Text(multi->MultiLocationValue), "All in D:\\");
  EXPECT_EQ(multi->MultiAttributesCheckBox->checkState(), Qt::Unchecked);

  TPropertyForm* mixed = r.Open({"readme.txt", "secret.txt", "p1.jpg"});
  ASSERT_NE(mixed, nullptr);
  auto* m = qobject_cast<TMultiSheet*>(mixed->Sheet(0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Text(m->MultiTypeValue), "Multiple Types");
  EXPECT_EQ(Text(m->MultiSizeValue), "709 bytes") << "below a kilobyte no exact count";
  // 5 + 4 + 700 = 709 bytes. secret.txt is hidden and the others are not, so the box is partly
  // checked.
  EXPECT_EQ(m->MultiAttributesCheckBox->checkState(), Qt::PartiallyChecked);
}

TEST(PropertiesCommand, AFolderIsTotalledThroughTheWorkerAndCancelShowsNothing) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  TPropertyForm* d = r.Open({"Docs"});
  ASSERT_NE(d, nullptr);
  // Totalling a folder goes through the progress runner under this caption.
  EXPECT_EQ(r.runner.lastCaption, "Searching Folders Info");
  EXPECT_EQ(d->windowTitle(), "Properties: Docs");
  auto* folder = qobject_cast<TFolSheet*>(d->Sheet(0));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(Text(folder->FolNameValue), "Docs");
  EXPECT_EQ(Text(folder->FolTypeValue), ShellIconsLarge().GetTypeName(ShellIconsLarge().GetIconIndex("folder/")));
  // Docs holds a.txt, b.txt and c.txt, and one folder, Deep: 1000 + 300 + 200 = 1500 bytes.
  EXPECT_EQ(Text(folder->FolContainsValue), "3 Files, 1 Folders");
  EXPECT_EQ(Text(folder->FolSizeValue), FormatSize(1500) + " ( 1500 bytes )");
  EXPECT_EQ(Text(folder->FolCreatedValue), Date());
  EXPECT_EQ(folder->FolAttributesCheckBox->checkState(), Qt::PartiallyChecked) << "c.txt inside is hidden";

  // A folder with files: the counts add up the selection and the trees.
  TPropertyForm* both = r.Open({"Docs", "readme.txt"});
  ASSERT_NE(both, nullptr);
  auto* m = qobject_cast<TMultiSheet*>(both->Sheet(0));
  ASSERT_NE(m, nullptr);
  // Files: the three in Docs plus readme.txt, 4. Folders: Docs itself and Deep, 2. Size: 1500 + 5
  // = 1505.
  EXPECT_EQ(Text(m->MultiNameValue), "4 Files, 2 Folders");
  EXPECT_EQ(Text(m->MultiSizeValue), PropertySizeText(1505));
  EXPECT_EQ(both->windowTitle(), "Properties: Docs,...");

  // Pressing Cancel in the progress form stops the command: no dialog is returned, and after the
  // flush none is left.
  r.runner.onProcessMessages = [](THeadlessProgressForm& f) { f.PressButton(mrCancel); };
  EXPECT_EQ(r.Open({"Docs"}), nullptr);
  FlushDeletes();
  EXPECT_TRUE(r.w->findChildren<TPropertyForm*>().isEmpty());
}

TEST(PropertiesCommand, TheFolderTabDescribesTheFolderTheListShows) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  SelectRows(r.w->DataViewer(), {"Docs"});
  r.w->DataViewer()->DoubleClick();
  SelectRows(r.w->DataViewer(), {"Deep"});
  r.w->DataViewer()->DoubleClick();
  // The list now shows Deep, so the second tab describes that folder rather than the root.
  ASSERT_EQ(r.w->CurrentPath(), "D:\\Docs\\Deep\\");
  TPropertyForm* d = r.Open({"b.txt"});
  ASSERT_NE(d, nullptr);
  auto* file = qobject_cast<TFilSheet*>(d->Sheet(0));
  EXPECT_EQ(Text(file->FilLocationValue), "Deep");
  EXPECT_EQ(Hint(file->FilLocationValue), "D:\\Docs\\Deep");
  auto* loc = qobject_cast<TLocSheet*>(d->Sheet(1));
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(d->PropertyPageControl->tabText(1), "Folder");
  EXPECT_EQ(Text(loc->LocNameValue), "Deep");
  EXPECT_FALSE(loc->LocLocationLabel->isHidden());
  EXPECT_EQ(Text(loc->LocLocationValue), "Docs");
  EXPECT_EQ(Hint(loc->LocLocationValue), "D:\\Docs");
  // Deep holds b.txt and the hidden c.txt: 300 + 200 = 500 bytes, two files and no folders.
  EXPECT_EQ(Text(loc->LocSizeValue), "500 bytes");
  EXPECT_EQ(Text(loc->LocContainsValue), "2 Files, 0 Folders");
  EXPECT_EQ(Text(loc->LocCreatedValue), Date());
  EXPECT_EQ(loc->LocAttributesCheckBox->checkState(), Qt::Unchecked);
}

TEST(PropertiesCommand, TheMenuItemAndButtonFollowTheSelection) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  // An empty selection must disable the Properties button.
  SelectRows(r.w->DataViewer(), {});
  r.w->UpdateSelectionButtons();
  EXPECT_FALSE(r.w->Button(btProperties)->isEnabled());
  SelectRows(r.w->DataViewer(), {"readme.txt"});
  // FileMenuOpening refreshes the menu's actions for the current selection before Properties1 is
  // checked and triggered.
  r.w->FileMenuOpening();
  EXPECT_TRUE(r.w->Action("Properties1")->isEnabled());
  r.w->Action("Properties1")->trigger();
  EXPECT_EQ(r.w->findChildren<TPropertyForm*>().size(), 1);

  // In the root view, the button likewise follows whether a drive row is selected.
  r.w->GoToRoot();
  ASSERT_EQ(r.w->GetViewKind(), TExplorerForm::vkRoot);
  SelectRows(r.w->RootViewer(), {});
  r.w->UpdateSelectionButtons();
  EXPECT_FALSE(r.w->Button(btProperties)->isEnabled());
  SelectRows(r.w->RootViewer(), {"DISC(D:)"});
  r.w->UpdateSelectionButtons();
  EXPECT_TRUE(r.w->Button(btProperties)->isEnabled());
}

// ---- Volume sheets ---------------------------------------------------------------------

TEST(VolumeSheets, TheDataDiscLabelRefusesBackslashAndColonAndRenamesOnlyARealChange) {
  TScriptedMessageService messages;
  std::vector<std::pair<TFolderId, std::string>> renamed;
  // The six strings are label, type, size, an unused placeholder here, compression and profile
  // name. An empty profile name hides the Profile line.
  auto make = [&](std::unique_ptr<TDataCDSheet>& sheet, const std::string& profile) {
    sheet = std::make_unique<TDataCDSheet>();
    sheet->CharSize = QSize(7, 16);
    sheet->FolderId = 0x30000;
    // Each rename the sheet asks for is recorded as the folder id and the new label.
    sheet->OnRename = [&](TFolderId id, const std::string& name) { renamed.emplace_back(id, name); };
    sheet->Items = {"Backup", "Data CD", "1 MB", "x", "No", profile};
    sheet->Fill();
  };
  std::unique_ptr<TDataCDSheet> sheet;
  make(sheet, "");
  EXPECT_EQ(sheet->VolLabelEdit->text(), "Backup");
  EXPECT_FALSE(sheet->VolLabelEdit->isReadOnly());
  EXPECT_TRUE(sheet->DiscProfileLabel->isHidden()) << "no profile name, no Profile: line";
  EXPECT_TRUE(sheet->DiscProfileValue->isHidden());
  EXPECT_EQ(Text(sheet->DiscCompressedValue), "No");

  sheet->VolLabelEdit->setText("Back:up");
  // A label with ':' or '\\' is refused: the edit returns to its previous text, and a message is
  // shown for each refusal, two here.
  EXPECT_EQ(sheet->VolLabelEdit->text(), "Backup");
  sheet->VolLabelEdit->setText("Back\\up");
  EXPECT_EQ(sheet->VolLabelEdit->text(), "Backup");
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[0].request.msg, "CD Label can not contain \"\\\"(backslash) or \":\"(colon)");

  sheet->VolLabelEdit->setText("BACKUP");
  // A change of letter case only, or an empty label, leaves the sheet unmodified and calls no
  // rename.
  sheet->ApplyLabel(nullptr);
  EXPECT_FALSE(sheet->IsModified()) << "a change of letter case only";
  sheet->VolLabelEdit->setText("");
  sheet->ApplyLabel(nullptr);
  EXPECT_FALSE(sheet->IsModified()) << "an empty label";
  EXPECT_TRUE(renamed.empty());

  make(sheet, "CD-ROM");
  EXPECT_FALSE(sheet->DiscProfileValue->isHidden());
  EXPECT_EQ(Text(sheet->DiscProfileValue), "CD-ROM");
  sheet->VolLabelEdit->setText("Photos 2020");
  EXPECT_EQ(sheet->GetEditedText(), "Photos 2020");
  // A real change marks the sheet modified and calls OnRename once, with the sheet's folder id and
  // the new label.
  sheet->ApplyLabel(nullptr);
  EXPECT_TRUE(sheet->IsModified());
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0], std::make_pair(TFolderId(0x30000), std::string("Photos 2020")));
}

TEST(VolumeSheets, AudioDiscWithoutCatalogueNumberAndTheImageFileTable) {
  TAudioCDSheet audio;
  audio.CharSize = QSize(7, 16);
  // An empty fifth string (the catalogue number) is shown as "Unknown". An audio disc's label
  // cannot be edited.
  audio.Items = {"Audio CD", "Audio CD", "600 MB", "x", ""};
  audio.Fill();
  EXPECT_EQ(Text(audio.DiscUPCValue), "Unknown");
  EXPECT_TRUE(audio.VolLabelEdit->isReadOnly());

  test::OptionScope options;
  TImageFileSheet table;
  std::vector<std::string> pairs;
  // Twenty strings, read as ten field/content pairs, give ten rows in the two-column table.
  for (int i = 0; i < 10; ++i) pairs.insert(pairs.end(), {"F" + std::to_string(i), "V" + std::to_string(i)});
  table.Items = pairs;
  table.Fill();
  ASSERT_EQ(table.ListView->columnCount(), 2);
  EXPECT_EQ(table.ListView->headerItem()->text(0), "Field");
  EXPECT_EQ(table.ListView->headerItem()->text(1), "Content");
  ASSERT_EQ(table.ListView->topLevelItemCount(), 10);
  EXPECT_EQ(table.ListView->topLevelItem(9)->text(0), "F9");
  EXPECT_EQ(table.ListView->topLevelItem(9)->text(1), "V9");
  EXPECT_EQ(table.GetCaption(), "Image File");
  EXPECT_EQ(table.HelpContext(), 1520);
}

TEST(VolumeSheets, FillListViewFromStringsAddsWholeRowsOnly) {
  QTreeWidget list;
  list.setColumnCount(3);
  // With three columns, the strings are used three to a row. Seven strings make two rows (a–c,
  // d–f), and the "g" left over is dropped.
  FillListViewFromStrings(&list, {"a", "b", "c", "d", "e", "f", "g"});
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(1)->text(2), "f");
}

TEST(PropertiesCommand, ADataDiscEntryShowsItsVolumeAndTheLabelRenamesIt) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  PropertiesRig r;
  r.w->GoToRoot();
  TPropertyForm* d = r.Open({"DISC(D:)"});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Properties: DISC(D:)");
  auto* volume = qobject_cast<TDataCDSheet*>(d->Sheet(0));
  ASSERT_NE(volume, nullptr);
  // The test compares the sheet with what the tracker reports for its entry 0.
  const TFolderId id = r.track->MakeEntryId(0);
  EXPECT_EQ(volume->IconIndex(), siDataCD);
  EXPECT_EQ(volume->VolLabelEdit->text(), "DISC");
  EXPECT_EQ(Text(volume->VolTypeValue), r.track->GetEntryKindText(id));
  EXPECT_EQ(Text(volume->VolSizeValue), PropertySizeText(r.track->GetEntrySize(id)));
  EXPECT_EQ(Text(volume->DiscCompressedValue), "No");
  volume->VolLabelEdit->setText("Renamed");
  // OK applies the edited label, and the tracker's entry then carries the new name.
  d->PropertyOkButton->click();
  EXPECT_EQ(r.track->GetEntryName(id), "Renamed");
}

}  // namespace
}  // namespace vt
