/*
 * Tests for message forms, message boxes, remembered dialog placement and the modal helpers.
 * TMessageForm::BuildBox takes a request of owner, text, kind, button flags, help context and a
 * flag, and lays out the buttons, icon and text. Each test then runs the dialog with
 * test::WhenModal, whose callback acts on the dialog once it is modal and must end it. Placement
 * tests point the global ConfigFile at a local TConfigFile, read records with ReadPlacement and
 * show through ShowModalRemembered, and set ConfigFile back to nullptr before that file is
 * destroyed. InstallMessageBoxes sets the message service, and those tests reset it with
 * SetMessageService(nullptr).
 */
#include "foundation/ui/kDialogs.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <QMessageBox>

#include "foundation/kCfgFile.h"
#include "foundation/ui/kSysUtilUi.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// Captions in the order Buttons() gives, which is their left-to-right order.
QStringList Captions(const TMessageForm& f) {
  QStringList out;
  for (QPushButton* b : f.Buttons()) out << b->text();
  return out;
}

// Sent straight to the widget, so it does not depend on which widget has focus.
void PressEscape(QWidget* w) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);
}

struct BoxCase {
  uint32_t flags;
  // The same flags 0x810 show a Help button only when this is nonzero (77), not with 0.
  int helpContext;
  QStringList captions;
  QString defaultCaption;  // empty: none
  int escapeResult;        // -1: Escape does nothing
};

class MessageFormTest : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageFormTest, ButtonsDefaultAndEscape) {
  const BoxCase& c = GetParam();
  TMessageForm form;
  form.BuildBox({nullptr, "Text", mkConfirm, c.flags, c.helpContext, false});
  EXPECT_EQ(Captions(form), c.captions);
  // An empty QString stands for no default button, matching an empty defaultCaption.
  EXPECT_EQ(form.DefaultButton() ? form.DefaultButton()->text() : QString(), c.defaultCaption);
  if (form.DefaultButton()) {
    EXPECT_TRUE(form.DefaultButton()->isDefault());
  }

  // Buttons stand flush right in bit order, a button spacing apart.
  const auto& b = form.Buttons();
  for (size_t i = 1; i < b.size(); ++i)
    EXPECT_EQ(b[i]->x() - b[i - 1]->x(), form.buttonWidth + form.buttonSpacing);
  // The panel's right edge is the form's right edge.
  EXPECT_EQ(form.ButtonPanel()->x() + form.ButtonPanel()->width(), form.width());

  // If Escape left the dialog open, the callback ends it with 99, so exec returns 99 in the cases
  // where Escape does nothing.
  test::WhenModal([](QWidget* w) {
    PressEscape(w);
    if (w->isVisible()) static_cast<QDialog*>(w)->done(99);
  });
  EXPECT_EQ(form.exec(), c.escapeResult < 0 ? 99 : c.escapeResult);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MessageFormTest,
    testing::Values(BoxCase{0x7, 0, {"&Yes", "Y&es to All", "&No"}, "&Yes", mrNo},
                    BoxCase{0x1C0, 0, {"&Abort", "&Retry", "&Ignore"}, "&Retry", -1},
                    BoxCase{0x10, 0, {"OK"}, "OK", mrOk},
                    BoxCase{0x810, 0, {"OK"}, "OK", mrOk},
                    BoxCase{0x810, 77, {"OK", "&Help"}, "OK", mrOk},
                    BoxCase{0x25, 0, {"&Yes", "&No", "Cancel"}, "&Yes", mrCancel},
                    BoxCase{0x208, 0, {"N&o to All", "&All"}, "", -1}));

// The Help button carries mrNone; clicking it and pressing F1 each send context 1600 to the
// service without closing the form, and closing the window then gives mrCancel.
TEST(MessageForm, CloseGivesCancelAndHelpStaysOpen) {
  TScriptedMessageService script;  // receives the help request
  TMessageForm form;
  form.BuildBox({nullptr, "Text", mkError, 0x1C0 | mf::Help, 1600, false});
  test::WhenModal([&](QWidget* w) {
    form.ButtonWithResult(mrNone)->click();  // Help
    QTest::keyClick(w, Qt::Key_F1);          // and F1, as the Help button
    EXPECT_TRUE(w->isVisible());
    w->close();
  });
  EXPECT_EQ(form.exec(), mrCancel);
  EXPECT_EQ(script.helpShown, (std::vector<int>{1600, 1600}));
}

// Text split by "~~": the first part becomes the window title when more parts follow, and each
// later part is a line.
TEST(MessageForm, CaptionTextAndLayout) {
  TMessageForm form;
  form.BuildBox({nullptr, "~~My caption~~first line~~second line", mkWarning, mf::Ok, 0, false});
  EXPECT_EQ(form.windowTitle(), "My caption");
  EXPECT_EQ(form.TextLabel()->text(), "first line\nsecond line");
  ASSERT_NE(form.IconLabel(), nullptr);
  // Text right of the icon, HorzMargin from the right edge.
  EXPECT_EQ(form.TextLabel()->x(), form.horzMargin + 32 + form.horzSpacing);
  // The text ends horzMargin before the right edge; +1 because QRect::right() is the last pixel
  // inside.
  EXPECT_EQ(form.TextLabel()->geometry().right() + 1, form.width() - form.horzMargin);

  // Only one part: the title falls back to ApplicationTitle(), and mkPlain has no icon, so the
  // text starts at horzMargin.
  TMessageForm plain;
  plain.BuildBox({nullptr, "~~only a line", mkPlain, mf::Ok, 0, false});
  EXPECT_EQ(plain.windowTitle().toStdString(), ApplicationTitle());
  EXPECT_EQ(plain.IconLabel(), nullptr);
  EXPECT_EQ(plain.TextLabel()->x(), plain.horzMargin);

  // A long text wraps at half the screen; a short one widens to five buttons.
  const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  // 300 repetitions of "word " (1500 characters) must wrap within half the screen and run past
  // three lines.
  TMessageForm wide;
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "word ";
  wide.BuildBox({nullptr, longText, mkPlain, mf::Ok, 0, false});
  EXPECT_LE(wide.TextLabel()->width(), half);
  EXPECT_GT(wide.TextLabel()->height(), 3 * wide.fontMetrics().height());
  // Flags 0x1F give five buttons: the width is 2 * horzMargin plus 5 buttons and 4 spacings, which
  // the expression writes as 5 * (width + spacing) - spacing.
  TMessageForm buttons;
  buttons.BuildBox({nullptr, "x", mkPlain, 0x1F, 0, false});
  EXPECT_EQ(buttons.width(), buttons.ButtonPanel()->width());
  EXPECT_EQ(buttons.ButtonPanel()->width(),
            2 * buttons.horzMargin - buttons.buttonSpacing +
                5 * (buttons.buttonWidth + buttons.buttonSpacing));

  // With both justify flags set the text is right-aligned.
  TMessageForm right;
  right.BuildBox({nullptr, "x", mkPlain, mf::Ok | mf::LeftJustify | mf::RightJustify, 0, false});
  EXPECT_TRUE(right.TextLabel()->alignment() & Qt::AlignRight);
}

TEST(MessageBoxes, GoThroughTheWindowsAndRememberPlacement) {
  // Clears any placement a test before left behind.
  test::OptionScope options;  // no placement remembered from before
  InstallMessageBoxes();
  QWidget owner;
  owner.setGeometry(200, 150, 300, 200);
  owner.show();
  const QPoint ownerCenter = GetControlCenter(&owner);

  // Tick "Don't show this message again" and answer No.
  int remembered = 0;
  test::WhenModal([](QWidget* w) {
    auto* form = static_cast<TMessageForm*>(w);
    ASSERT_NE(form->DontShowAgainBox(), nullptr);
    // The check box sits between the text and the button bar.
    EXPECT_GT(form->DontShowAgainBox()->y(), form->TextLabel()->geometry().bottom());
    EXPECT_LT(form->DontShowAgainBox()->geometry().bottom(), form->ButtonBar()->y());
    form->DontShowAgainBox()->setChecked(true);
    // Moving the form by (60, -40) from its centred place is what gets remembered.
    form->move(form->pos() + QPoint(60, -40));  // the user moves it
    form->ButtonWithResult(mrNo)->click();
  });
  // The answer No is returned and also put into remembered because the box was ticked.
  EXPECT_EQ(ShowMessageBoxOnce(WindowRefOf(&owner), "Again?", mkConfirm, 0x5, 0, remembered),
            mrNo);
  EXPECT_EQ(remembered, mrNo);
  TPlacement p;
  ASSERT_TRUE(ReadPlacement("TMessageForm", p));
  // The first two fields are the offset from the owner's centre.
  EXPECT_EQ(p[0], 60);
  EXPECT_EQ(p[1], -40);

  // The next box of the class comes back at that offset from its owner.
  QPoint seen;
  test::WhenModal([&](QWidget* w) {
    seen = GetControlCenter(w) - ownerCenter;
    static_cast<TMessageForm*>(w)->ButtonWithResult(mrOk)->click();
  });
  EXPECT_EQ(ShowErrorBox(WindowRefOf(&owner), "Failed.", 0), mrOk);
  EXPECT_EQ(seen, QPoint(60, -40));
  // Removes the installed service so that later tests do not use it.
  SetMessageService(nullptr);
}

// A malformed record is ignored, and a new offset is saved and read back from the file.
TEST(Placement, RecordsRoundTripThroughTheConfigurationFile) {
  test::TempDir dir;
  const std::string file = (dir / "VANTOREL.CFG").string();
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  const QPoint ownerCenter = GetControlCenter(&owner);
  {
    TConfigFile cfg(file);
    // Global pointer to this local file; it is reset before cfg goes out of scope.
    ConfigFile = &cfg;
    // A malformed record is ignored: the box is centred on its owner.
    cfg.WriteString("TMessageForm", "5 6 x");
    QPoint seen;
    TMessageForm form;
    form.BuildBox({nullptr, "x", mkPlain, mf::Ok, 0, false});
    test::WhenModal([&](QWidget* w) {
      seen = GetControlCenter(w) - ownerCenter;
      w->move(w->pos() + QPoint(-30, 25));
      static_cast<QDialog*>(w)->done(mrOk);
    });
    EXPECT_EQ(ShowModalRemembered(&owner, &form, false), mrOk);
    // Centring works in whole pixels, so the centres may differ by one.
    EXPECT_LE(std::abs(seen.x()) + std::abs(seen.y()), 1);
    ConfigFile = nullptr;
    ASSERT_TRUE(cfg.SaveToFile());
  }
  TConfigFile reloaded(file);
  int32_t values[4] = {};
  ASSERT_EQ(reloaded.ReadIntegers("TMessageForm", values, 4), 4);
  EXPECT_EQ(values[0], -30);
  EXPECT_EQ(values[1], 25);
  // The last two fields are only required to be positive.
  EXPECT_GT(values[2], 0);
  EXPECT_GT(values[3], 0);
}

// A record edited by hand to the ends of an integer neither overflows when
// added to the owner's place nor puts the box off the screen.
TEST(Placement, AnEditedRecordIsBoundedAndTheBoxStaysOnTheScreen) {
  test::TempDir dir;
  TConfigFile cfg((dir / "VANTOREL.CFG").string());
  ConfigFile = &cfg;
  // Each field is bounded: the three extremes become 65536, -65536 and 65536, and -5 becomes 0.
  cfg.WriteString("TMessageForm", "2147483647 -2147483648 2147483647 -5");
  TPlacement p;
  EXPECT_TRUE(ReadPlacement("TMessageForm", p));
  EXPECT_EQ(p, (TPlacement{1 << 16, -(1 << 16), 1 << 16, 0}));
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  TMessageForm form;
  form.BuildBox({nullptr, "x", mkPlain, mf::Ok, 0, false});
  QRect seen;
  test::WhenModal([&](QWidget* w) {
    seen = w->geometry();
    static_cast<QDialog*>(w)->done(mrOk);
  });
  EXPECT_EQ(ShowModalRemembered(&owner, &form, false), mrOk);
  // Printed on failure to show where the box was put.
  EXPECT_TRUE(WorkAreaAt(owner.geometry().center()).contains(seen)) << seen.x() << "," << seen.y();
  ConfigFile = nullptr;
}

// ReportFatalError shows a QMessageBox, not a TMessageForm; the "\n\r" in the text comes out as a
// single "\n".
TEST(MessageBoxes, FailedConfigurationSaveShowsTheSystemBox) {
  InstallMessageBoxes();
  QString caption, text;
  test::WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    box->accept();
  });
  ReportFatalError("Unable to save configuration data.\n\rPossible disk is write-protected.",
                   "Fatal Error");
  EXPECT_EQ(caption, "Fatal Error");
  EXPECT_EQ(text, "Unable to save configuration data.\nPossible disk is write-protected.");
  SetMessageService(nullptr);
}

// With cancel true, deactivating the application ends the dialog with mrCancel; with false it
// stays open and the callback ends it with mrOk.
TEST(ModalGuard, DeactivationCancelsOnlyWhenAsked) {
  for (bool cancel : {true, false}) {
    TMessageForm form;
    form.BuildBox({nullptr, "x", mkPlain, mf::Ok, 0, false});
    bool stillOpen = false;
    test::WhenModal([&](QWidget* w) {
      QEvent deactivate(QEvent::ApplicationDeactivate);
      QApplication::sendEvent(qApp, &deactivate);
      stillOpen = w->isVisible();
      if (stillOpen) static_cast<QDialog*>(w)->done(mrOk);
    });
    const int r = ShowModalGuarded(&form, cancel);
    EXPECT_EQ(r, cancel ? mrCancel : mrOk);
    EXPECT_EQ(stillOpen, !cancel);
  }
}

// A widget 200 pixels wider than the work area is centred on the area; asked at its corner, its
// top is kWorkAreaMargin inside.
TEST(Placement, CenteringKeepsTheDialogInsideTheWorkArea) {
  QWidget big;
  const QRect area = WorkAreaAt(QPoint(0, 0));
  big.resize(area.width() + 200, 100);
  CenterControlAt(&big, QPoint(0, 0));
  // Wider than the area: centred on it. Near the corner: 10 pixels inside.
  EXPECT_NEAR(big.geometry().center().x(), area.center().x(), 1);
  EXPECT_EQ(big.y(), area.y() + kWorkAreaMargin);
  // A null widget gives (-1, -1).
  EXPECT_EQ(CenterControlAt(nullptr, QPoint(5, 5)), QPoint(-1, -1));

  // ShowModalCentered puts the dialog on its owner's centre.
  QWidget owner;
  // ShowModalCentered puts the dialog's centre on the owner's, within one pixel.
  owner.setGeometry(150, 120, 300, 200);
  TMessageForm form;
  form.BuildBox({nullptr, "x", mkPlain, mf::Ok, 0, false});
  QPoint seen;
  test::WhenModal([&](QWidget* w) {
    seen = GetControlCenter(w);
    static_cast<QDialog*>(w)->done(mrOk);
  });
  EXPECT_EQ(ShowModalCentered(&owner, &form, false), mrOk);
  EXPECT_LE((seen - GetControlCenter(&owner)).manhattanLength(), 1);
}

}  // namespace
}  // namespace vt
