// The encoders' options dialogs and the Audio Extraction page: the dialogs'
// option controls are the encoders' settings and library path (stored when
// the encoder goes), OK needs an accepted library, Cancel binds the previous
// one again; the page makes the chosen encoder, sets the extension, enables
// its controls and shows the encoder's format.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kFileBox.h"
#include "operations/dLame.h"
#include "operations/dWaveOgg.h"
#include "shell/preferences/dAePage.h"
#include "shell/preferences/dEncDialog.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Full path of an encoder library in the build directory.
std::string Lib(const char* name) { return (test::BuildDir() / name).string(); }

// While alive, encoders get their options dialogs. The destructor removes the factory so tests run
// later in the process see none.
class DialogsScope {
 public:
  DialogsScope() { InstallEncoderDialogs(); }
  ~DialogsScope() { SetEncoderDialogFactory(nullptr); }
};

TEST(EncoderDialogs, TheLameDialogHoldsTheSettingsAndTheLibrary) {
  test::OptionScope options;
  DialogsScope dialogs;
  TScriptedMessageService messages;
  {
    // Inside this block the encoder is destroyed at the closing brace. That is when its settings
    // and library path are stored for the encoder made after the block.
    TLameMP3 lame;
    auto* dialog = dynamic_cast<TLameDialog*>(lame.Dialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Lame MP3 Encoder");
    auto* bitrate = dialog->findChild<TCfgComboList*>("ldBitRateCfgComboList");
    ASSERT_TRUE(bitrate);
    EXPECT_EQ(bitrate->currentText(), "128 kbps");  // first show
    EXPECT_EQ(dialog->FileBox->GetFileName(), "None");
    EXPECT_FALSE(lame.IsReady());
    // A library of another kind is refused with the box's message; OK stays.
    dialog->FileBox->MruBox->SetText(Lib("libvorb_enc.so"));
    // OK with the other encoder's library is refused. The dialog's result stays 0 and one message
    // carrying "Invalid Parameter" is shown.
    dialog->OkClicked();
    EXPECT_EQ(dialog->result(), 0);
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_NE(messages.asked[0].request.msg.find("Invalid Parameter"), std::string::npos);
    // One another user could have changed is refused, and the box says why.
    {
      test::TempDir dir;
      const std::string theirs = (dir / "liblame_enc.so").string();
      std::filesystem::copy_file(Lib("liblame_enc.so"), theirs);
      // Mode 0775 makes the copy writable by its group, which the load refuses with the reason
      // quoted below.
      ASSERT_EQ(::chmod(theirs.c_str(), 0775), 0);
      dialog->FileBox->MruBox->SetText(theirs);
      dialog->OkClicked();
      EXPECT_EQ(dialog->result(), 0);
      ASSERT_EQ(messages.asked.size(), 2u);
      EXPECT_NE(messages.asked[1].request.msg.find("~~It is not loaded, as code another user could have changed: " +
                                                   theirs + " may be changed by other users than its owner"),
                std::string::npos)
          << messages.asked[1].request.msg;
      // Drops this message so the count returns to one after the block.
      messages.asked.pop_back();
    }
    dialog->FileBox->MruBox->SetText(Lib("liblame_enc.so"));
    // Bitrate list index 10 gives 192 kbps once OK binds the library.
    bitrate->SetValue(10);
    dialog->OkClicked();
    EXPECT_EQ(dialog->result(), 1);
    EXPECT_TRUE(lame.IsReady());
    EXPECT_EQ(lame.GetBitrate(), 192);
  }
  // The next encoder binds the stored library with the stored bitrate.
  TLameMP3 again;
  // A fresh encoder reads the stored path and bitrate, so it is ready without the dialog.
  EXPECT_TRUE(again.IsReady());
  std::string text;
  again.GetFormatText(text);
  EXPECT_EQ(text, "MPEG Layer-3   192 kbps; Stereo");
}

TEST(EncoderDialogs, CancelBindsThePreviousLibraryAgain) {
  test::OptionScope options;
  DialogsScope dialogs;
  TScriptedMessageService messages;
  test::TempDir dir;
  fs::create_directory(dir / "v");
  fs::copy_file(Lib("libvorb_enc.so"), dir / "v" / "libvorb_enc.so");
  TWaveVorbis vorbis;
  auto* dialog = dynamic_cast<TVorbisDialog*>(vorbis.Dialog());
  ASSERT_TRUE(dialog);
  // Binds the original library before the dialog is shown. That binding is what Cancel must
  // restore.
  dialog->SetFileName(Lib("libvorb_enc.so"));
  ASSERT_TRUE(vorbis.IsReady());
  // A zero-delay single shot runs once ShowOptions has entered the dialog's modal loop. It changes
  // the library and genre, then cancels.
  QTimer::singleShot(0, dialog, [dialog, &dir] {
    dialog->SetFileName((dir / "v" / "libvorb_enc.so").string());
    dialog->findChild<TCfgComboList*>("vdGenreCfgComboList")->SetValue(17);
    dialog->CancelButton->click();
  });
  vorbis.ShowOptions(nullptr);
  std::string path;
  // After Cancel the path is the original library again and the genre is back at 0.
  vorbis.GetDllPath(path);
  EXPECT_EQ(path, Lib("libvorb_enc.so"));
  EXPECT_EQ(dialog->findChild<TCfgComboList*>("vdGenreCfgComboList")->Value(), 0);
  // The same steps ending with OK keep the change: genre 17 reads back as "Rock", and no message
  // is shown.
  QTimer::singleShot(0, dialog, [dialog] {
    dialog->findChild<TCfgComboList*>("vdGenreCfgComboList")->SetValue(17);
    dialog->OkButton->click();
  });
  vorbis.ShowOptions(nullptr);
  EXPECT_EQ(vorbis.Genre, "Rock");
  EXPECT_TRUE(messages.asked.empty());
}

TEST(AudioExtractionPage, TheEncoderChoiceSetsTheExtensionAndTheControls) {
  test::OptionScope options;
  DialogsScope dialogs;
  TScriptedMessageService messages;
  TAudioExtractionPage page;
  // Before any encoder is chosen the label shows the PCM format and the options button is off.
  page.AePagePanelShow();
  EXPECT_EQ(page.AeFormatSelectedLabel->text(), "PCM  44,100 Hz; 16 Bit; Stereo");
  EXPECT_FALSE(page.AeOptionsButton->isEnabled());
  struct Case {
    int32_t encoder, extension;
    bool extensionEnabled, optionsEnabled;
    const char* format;
  };
  // Each case gives the expected extension value, whether the extension list and options button
  // are enabled, and the format text when it is checked. No library is bound yet, so Vorbis and
  // Lame show "Not selected".
  for (const Case c : {Case{aeOggVorbis, 3, false, true, "Not selected"}, Case{aeWindowsAcm, 0, true, true, nullptr},
                       Case{aeLameMp3, 1, false, true, "Not selected"}, Case{aeRawData, 4, false, false, nullptr}}) {
    page.AeEncoderCfgComboList->SetValue(c.encoder);
    EXPECT_EQ(page.AeFileExtensionCfgComboList->Value(), c.extension) << c.encoder;
    EXPECT_EQ(page.AeFileExtensionCfgComboList->isEnabled(), c.extensionEnabled) << c.encoder;
    EXPECT_EQ(page.AeHighQualityCfgCheckBox->isEnabled(), c.encoder == aeWindowsAcm) << c.encoder;
    EXPECT_EQ(page.AeOptionsButton->isEnabled(), c.optionsEnabled) << c.encoder;
    if (c.format) {
      EXPECT_EQ(page.AeFormatSelectedLabel->text(), c.format) << c.encoder;
    }
  }
  // A bound library shows the encoder's format.
  SetOptionText(TOption::ldOpenFileBox, Lib("liblame_enc.so"));
  // With the Lame library path set in the options, choosing Lame binds it and shows its format at
  // the 128 kbps default.
  page.AeEncoderCfgComboList->SetValue(aeLameMp3);
  EXPECT_EQ(page.AeFormatSelectedLabel->text(), "MPEG Layer-3   128 kbps; Stereo");
  // Hiding the page with OK releases the encoder it made, so PageEncoder returns null.
  page.AePagePanelHideOk();
  EXPECT_EQ(page.PageEncoder(), nullptr);
}

TEST(AudioExtractionPage, AFormatTooWideIsCutWithAnEllipsis) {
  QLabel label;
  const std::string text = "MPEG Layer-3   128 kbps; Stereo, and a good deal more than fits";
  // At 100 pixels the long text is cut to a prefix of itself followed by "...". Text that fits is
  // shown whole, and an empty text hides the label.
  FitLabelText(&label, 100, text);
  const std::string shown = label.text().toStdString();
  EXPECT_LT(shown.size(), text.size());
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_EQ(text.rfind(shown.substr(0, shown.size() - 3), 0), 0u);
  FitLabelText(&label, 1000, "short");
  EXPECT_EQ(label.text(), "short");
  FitLabelText(&label, 100, "");
  EXPECT_TRUE(label.isHidden());
}

}  // namespace
}  // namespace vt
