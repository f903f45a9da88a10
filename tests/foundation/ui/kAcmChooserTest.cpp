// The format chooser window of the audio compression layer: it opens on the
// current format, lists the formats of the tag picked, and answers the
// layer's chooser call with the format picked or Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <cstring>

#include "foundation/kMsgService.h"
#include "foundation/ui/kAcmChooser.h"
#include "tests/foundation/ui/modalHelper.h"

namespace vt {
namespace {

using namespace platform;

std::vector<uint8_t> Format(uint16_t tag, const std::string& text) {
  for (const auto& t : AcmFormatCatalog())
    if (t.tag == tag)
      for (const auto& f : t.formats)
        if (f.text == text) return f.format;
  return {};
}

TEST(AcmChooserWindow, OpensOnTheCurrentFormatAndAnswersThePick) {
  InstallAcmChooser();
  std::vector<uint8_t> format = Format(WAVE_FORMAT_ALAW, "22,050 Hz; 8 Bit; Mono");
  format.resize(20, 0);
  ACMFORMATCHOOSEA choose;
  choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  choose.pwfx = format.data();
  choose.cbwfx = 20;
  choose.pszTitle = "Windows Encoder";

  QString title, startTag, startFormat;
  int imaFormats = 0;
  test::WhenModal([&](QWidget* w) {
    title = w->windowTitle();
    auto* tags = w->findChild<QComboBox*>("FormatTagComboBox");
    auto* formats = w->findChild<QComboBox*>("FormatComboBox");
    startTag = tags->currentText();
    startFormat = formats->currentText();
    tags->setCurrentIndex(tags->findText("IMA ADPCM"));
    imaFormats = formats->count();
    formats->setCurrentIndex(formats->findText("44,100 Hz; 4 Bit; Stereo"));
    static_cast<QDialog*>(w)->accept();
  });
  ASSERT_EQ(acmFormatChooseA(&choose), MMSYSERR_NOERROR);
  EXPECT_EQ(title, "Windows Encoder");
  EXPECT_EQ(startTag, "CCITT A-Law");
  EXPECT_EQ(startFormat, "22,050 Hz; 8 Bit; Mono");
  EXPECT_EQ(imaFormats, 8);
  EXPECT_EQ(format, Format(WAVE_FORMAT_IMA_ADPCM, "44,100 Hz; 4 Bit; Stereo"));
  EXPECT_STREQ(choose.szFormat, "44,100 Hz; 4 Bit; Stereo");

  const std::vector<uint8_t> before = format;
  test::WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(acmFormatChooseA(&choose), ACMERR_CANCELED);
  EXPECT_EQ(format, before);
  SetAcmChooser(nullptr);
}

// Help, and F1 anywhere in the chooser, show the Audio Extraction page's
// topic, and the chooser stays open; its buttons read OK, Cancel, Help from
// left to right, as in every other dialog of the program.
TEST(AcmChooserWindow, HelpAndF1ShowTheAudioExtractionTopic) {
  TScriptedMessageService messages;
  TAcmFormatChooser chooser(nullptr, AcmChooserRequest{"Windows Encoder", nullptr, 0, 0});
  chooser.show();
  auto* ok = chooser.findChild<QPushButton*>("OkButton");
  auto* cancel = chooser.findChild<QPushButton*>("CancelButton");
  auto* help = chooser.findChild<QPushButton*>("HelpButton");
  ASSERT_TRUE(ok && cancel && help);
  EXPECT_LT(ok->x(), cancel->x());
  EXPECT_LT(cancel->x(), help->x());
  help->click();
  QApplication::setActiveWindow(&chooser);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
  chooser.findChild<QComboBox*>("FormatComboBox")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  EXPECT_EQ(messages.helpShown, (std::vector<int>{1340, 1340}));
  EXPECT_TRUE(chooser.isVisible());
}

}  // namespace
}  // namespace vt
