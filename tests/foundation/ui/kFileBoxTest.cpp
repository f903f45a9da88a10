/*
 * Tests TOpenFileBox, a path box whose history is a combo box, MruBox, stored under the box's name
 * plus "Mru". The fixture adds a folder "folder" and a one-byte file "player" to its temporary
 * directory, so that existence checks have real targets. The tests cover loading and storing the
 * history, falling back when loading fails, TextAccepted under each TSelectOptions mix, the error
 * shown for a refused text and how Silent and OnChanging change that, and choosing a path through
 * the browse dialog.
 */
#include "foundation/ui/kFileBox.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>
#include <filesystem>

#include "foundation/kMsgService.h"
#include "tests/foundation/ui/cfgStore.h"
#include "tests/foundation/ui/modalHelper.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

class FileBoxTest : public test::CfgStoreTest {
 protected:
  void SetUp() override {
    CfgStoreTest::SetUp();
    fs::create_directories(dir_ / "folder");
    // A plain file, so that MustExist and WantFolder have both a file and a folder to tell apart.
    test::WriteFileBytes(dir_ / "player", {'x'});
  }
  // The absolute path of a name in the temporary directory.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
};

// Although the stored value is 1, the box shows the first and newest item; an accepted SetFileName
// puts its path on top, and destruction stores the new list with value 0.
TEST_F(FileBoxTest, KeepsHistoryAndSelectionUnderItsNamePlusMru) {
  Store("pePlayerPathMru.Items", "/usr/bin/mpv,/usr/bin/vlc");
  Store("pePlayerPathMru.Value", "1");
  {
    QWidget form;
    auto* box = new TOpenFileBox(TOption::pePlayerPath, &form);
    FormLoaded(&form);
    EXPECT_EQ(box->MruBox->objectName(), "pePlayerPathMru");
    EXPECT_EQ(box->GetFileName(), "/usr/bin/mpv");  // the newest is shown
    EXPECT_EQ(OptionText(TOption::pePlayerPath), "/usr/bin/mpv");
    // MustExist makes SetFileName check the real file made in SetUp.
    box->Options = os::MustExist;
    ASSERT_TRUE(box->SetFileName(Path("player")));
    EXPECT_EQ(OptionHistory(TOption::pePlayerPath),
              (std::vector<std::string>{Path("player"), "/usr/bin/mpv", "/usr/bin/vlc"}));
  }
  EXPECT_EQ(Stored("pePlayerPathMru.Items"), Path("player") + ",/usr/bin/mpv,/usr/bin/vlc");
  EXPECT_EQ(Stored("pePlayerPathMru.Value"), "0");
}

TEST_F(FileBoxTest, MissingHistoryKeepsTheDefaultAndCallsOnLoadFails) {
  QWidget form;
  auto* box = new TOpenFileBox(TOption::urPathToDecoderOpenFileBox, &form);
  int fails = 0;
  box->SetOnLoadFails([&](void*) { ++fails; });
  // Written after construction but before FormLoaded, which is when it is read.
  Store("urPathToDecoderOpenFileBoxMru.Value", "junk");
  FormLoaded(&form);
  // No items and an unreadable value: one failure, and the catalogue default "None" stays.
  EXPECT_EQ(fails, 1);
  EXPECT_EQ(box->MruBox->Items(), std::vector<std::string>{"None"});
  EXPECT_EQ(box->GetFileName(), "None");
  // A program write enters the history without the check.
  SetOptionText(TOption::urPathToDecoderOpenFileBox, "/opt/libvorna.so");
  EXPECT_EQ(box->MruBox->Items(), (std::vector<std::string>{"/opt/libvorna.so", "None"}));
}

struct TextCase {
  TSelectOptions options;
  const char* name;  // in the test folder; an absolute text when it begins with '/'
  bool accepted;
};

class FileBoxTextTest : public FileBoxTest, public ::testing::WithParamInterface<TextCase> {};

// Only TextAccepted is called, so no form or loading is needed.
TEST_P(FileBoxTextTest, TestsTheTextByItsOptions) {
  const TextCase& c = GetParam();
  TOpenFileBox box;
  box.Options = c.options;
  const std::string text = c.name[0] == '/' ? std::string(c.name) : Path(c.name);
  EXPECT_EQ(box.TextAccepted(text), c.accepted) << text;
}

// MustExist alone accepts only an existing file, and with WantFolder only an existing folder; with
// AllowArgs the words after the path are allowed and only the path is checked; texts with '|' or
// '<' are refused even without MustExist.
INSTANTIATE_TEST_SUITE_P(
    Options, FileBoxTextTest,
    ::testing::Values(TextCase{os::WantFolder | os::MustExist, "folder", true},
                      TextCase{os::WantFolder | os::MustExist, "missing", false},
                      TextCase{os::WantFolder | os::MustExist, "player", false},
                      TextCase{os::WantFolder, "missing", true},
                      TextCase{os::WantFolder, "bad|name", false},
                      TextCase{os::AllowArgs | os::MustExist, "player --fullscreen %1", true},
                      TextCase{os::AllowArgs | os::MustExist, "missing --x", false},
                      TextCase{os::AllowArgs, "missing --x", true},
                      TextCase{os::MustExist, "player", true},
                      TextCase{os::MustExist, "folder", false},
                      TextCase{os::MustExist, "missing", false},
                      TextCase{0, "missing", true},
                      TextCase{0, "a<b", false}));

// A refused text brings an error box built from the title, unless Silent is set; OnChanging gets
// the box's own verdict and can overrule it.
TEST_F(FileBoxTest, RejectedTextIsReportedUnlessSilentOrAllowedByOnChanging) {
  TScriptedMessageService script;
  QWidget form;
  auto* box = new TOpenFileBox(&form);
  box->setObjectName("peImagesFolderPath");
  box->setTitle("Images folder");
  box->Options = os::WantFolder | os::MustExist;
  FormLoaded(&form);
  const std::string missing = Path("missing");
  EXPECT_FALSE(box->SetFileName(missing));
  ASSERT_EQ(script.asked.size(), 1u);
  // "~~" separates the caption and the lines of the message.
  EXPECT_EQ(script.asked[0].request.msg,
            "~~Invalid Parameter~~" + missing + "~~is not valid for Images folder.~~Please re-enter it and try again.");
  EXPECT_EQ(script.asked[0].request.kind, mkError);
  EXPECT_TRUE(box->MruBox->Items().empty());  // a refused text stays out of the history

  // Silent keeps the message count at 1.
  box->Options |= os::Silent;
  EXPECT_FALSE(box->SetFileName(missing));
  EXPECT_EQ(script.asked.size(), 1u);

  bool askedWith = true;
  box->OnChanging = [&](void* sender, bool& allow) {
    EXPECT_EQ(sender, static_cast<void*>(box));
    askedWith = allow;
    allow = true;
  };
  // OnChanging turned false into true, so the missing path is accepted and enters the history.
  EXPECT_TRUE(box->SetFileName(missing));
  EXPECT_FALSE(askedWith);  // OnChanging sees the box's own answer
  EXPECT_EQ(box->MruBox->Items(), std::vector<std::string>{missing});
}

// The browse button opens a TSelectDialog titled "Select " plus the box's title, and its Select
// button puts the path into the box.
TEST_F(FileBoxTest, BrowsingPutsTheChosenPathIntoTheBoxUnchecked) {
  QWidget form;
  auto* box = new TOpenFileBox(&form);
  box->setObjectName("Box");
  box->setTitle("Folder");
  box->Options = os::WantFolder | os::MustExist;
  FormLoaded(&form);
  box->MruBox->SetItems({Path("folder") + "/"});
  std::string caption;
  test::WhenModal([&](QWidget* w) {
    caption = w->windowTitle().toStdString();
    static_cast<TSelectDialog*>(w)->ButtonSelect->click();
  });
  box->ButtonDlg->click();
  EXPECT_EQ(caption, "Select Folder");
  EXPECT_EQ(box->GetFileName(), Path("folder") + "/");
  // The history still holds one entry after browsing.
  EXPECT_EQ(box->MruBox->Items().size(), 1u);  // enters the history only when validated
}

}  // namespace
}  // namespace vt
