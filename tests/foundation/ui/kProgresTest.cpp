#include "foundation/ui/kProgres.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <chrono>
#include <new>
#include <stdexcept>

#include "foundation/ui/kSysUtilUi.h"
#include "tests/support/optionScope.h"
#include "tests/support/qtWarnings.h"

namespace vt {
namespace {

TProgressForm* FormOf(IProgressForm& f) { return static_cast<TProgressForm*>(OwnerWidget(f.Window())); }

// Pumps until the result code turns 2 (bounded, so a fault fails instead of hanging).
bool PumpUntilCancelled(IProgressForm& f) {
  for (int i = 0; i < 100000 && f.ResultCode() != mrCancel; ++i) f.ProcessMessages();
  return f.ResultCode() == mrCancel;
}

// Runs `action` once the worker has returned and the dialog waits for Close.
void WhenFinished(TProgressForm* form, std::function<void()> action) {
  auto* timer = new QTimer(form);
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [timer, form, action] {
    if (!form->WorkerReturned()) return;
    timer->stop();
    action();
  });
  timer->start();
}

enum class Act { Return0, Return7, CancelThen5, CloseThen5, EscapeThen5, EnterThen5, Throw };

struct ResultCase {
  const char* name;
  int startResult;
  Act act;
  uint32_t flags;
  int expected;
  bool staysOpen;  // finished dialog waiting for Close
};

class ProgressResultTest : public testing::TestWithParam<ResultCase> {
 protected:
  void SetUp() override { InstallProgressDialog(); }
  void TearDown() override { SetProgressRunner(nullptr); }
};

TEST_P(ProgressResultTest, ResultCode) {
  const ResultCase& c = GetParam();
  TProgressRequest r;
  r.caption = "Copy";
  r.text1 = "File %%1 of %%2";
  r.flags = c.flags;
  if (c.startResult) r.onStart = [&](IProgressForm&) { return c.startResult; };
  bool ran = false;
  QString finishedCaption, closeCaption;
  r.onExecute = [&](IProgressForm& f) -> int {
    ran = true;
    TProgressForm* form = FormOf(f);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Log()->isVisible());
    if (c.staysOpen) WhenFinished(form, [&, form] {
        finishedCaption = form->windowTitle();
        QPushButton* close = form->ButtonWithResult(mrCancel);
        closeCaption = close->text();
        close->click();
      });
    switch (c.act) {
      case Act::Return0: return 0;
      case Act::Return7: return 7;
      case Act::CancelThen5:
        QTimer::singleShot(0, form->ButtonWithResult(mrCancel), &QPushButton::click);
        EXPECT_TRUE(PumpUntilCancelled(f));
        EXPECT_TRUE(form->isVisible());
        return 5;
      case Act::CloseThen5:
        QTimer::singleShot(0, form, &QWidget::close);
        EXPECT_TRUE(PumpUntilCancelled(f));
        EXPECT_TRUE(form->isVisible());
        return 5;
      case Act::EscapeThen5:
      case Act::EnterThen5:
        // The keys as the dialog gets them: Return where the keys are, on Cancel.
        if (c.act == Act::EnterThen5) {
          EXPECT_EQ(form->focusWidget(), form->ButtonWithResult(mrCancel));
        }
        QTimer::singleShot(0, form, [form, escape = c.act == Act::EscapeThen5] {
          QWidget* keys = form->focusWidget();
          QTest::keyClick(escape || !keys ? static_cast<QWidget*>(form) : keys, escape ? Qt::Key_Escape : Qt::Key_Return);
        });
        EXPECT_TRUE(PumpUntilCancelled(f));
        EXPECT_TRUE(form->isVisible());
        return 5;
      case Act::Throw:
        f.AddLog("reading");
        throw std::runtime_error("disc vanished");
    }
    return 0;
  };
  EXPECT_EQ(ExecuteProgress(r), c.expected);
  EXPECT_EQ(ran, c.startResult == 0);
  if (c.staysOpen) {
    EXPECT_EQ(finishedCaption, "Copy - Finished");
    EXPECT_EQ(closeCaption, "Close");
  }
}

constexpr uint32_t kUsual = 0x10000020, kKeepOpen = 0x30000C20;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressResultTest,
    testing::Values(ResultCase{"StartRefused", 3, Act::Return0, kUsual, 3, false},
                    ResultCase{"Success", 0, Act::Return0, kUsual, 1, false},
                    ResultCase{"WorkersOwnCode", 0, Act::Return7, kUsual, 7, false},
                    ResultCase{"CancelDuringWork", 0, Act::CancelThen5, kUsual, 2, false},
                    ResultCase{"CloseButtonDuringWork", 0, Act::CloseThen5, kUsual, 2, false},
                    ResultCase{"EscapeDuringWork", 0, Act::EscapeThen5, kUsual, 2, false},
                    ResultCase{"ReturnDuringWork", 0, Act::EnterThen5, kUsual, 2, false},
                    ResultCase{"ReturnDuringKeptOpenWork", 0, Act::EnterThen5, kKeepOpen, 2, true},
                    ResultCase{"Exception", 0, Act::Throw, kUsual, mrAbort, true},
                    ResultCase{"KeepOpen", 0, Act::Return7, kKeepOpen, 7, true},
                    ResultCase{"KeepOpenCancelled", 0, Act::CancelThen5, kKeepOpen, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A step that nothing can stop (the wait for the medium) disables Cancel,
// and a close request meanwhile is not taken; once it is over both act again.
TEST(ProgressDialog, AStepThatCannotBeStoppedDisablesCancel) {
  InstallProgressDialog();
  TProgressRequest r;
  r.caption = "Copy";
  r.text1 = "File %%1 of %%2";
  r.flags = 0x10000020;
  r.onExecute = [](IProgressForm& f) -> int {
    TProgressForm* form = FormOf(f);
    QPushButton* cancel = form->ButtonWithResult(mrCancel);
    f.SetCancelEnabled(false);
    EXPECT_FALSE(cancel->isEnabled());
    bool closed = false;
    QTimer::singleShot(0, form, [form, &closed] {
      form->close();
      closed = true;
    });
    for (int i = 0; i < 1000 && !closed; ++i) f.ProcessMessages();
    EXPECT_TRUE(closed);
    f.ProcessMessages();
    EXPECT_EQ(f.ResultCode(), 0) << "a close request while nothing can stop";
    EXPECT_TRUE(form->isVisible());
    f.SetCancelEnabled(true);
    EXPECT_TRUE(cancel->isEnabled());
    QTimer::singleShot(0, cancel, &QPushButton::click);
    EXPECT_TRUE(PumpUntilCancelled(f));
    return 5;
  };
  EXPECT_EQ(ExecuteProgress(r), mrCancel);
  SetProgressRunner(nullptr);
}

TEST(ProgressDialog, ExceptionIsReportedInTheShownLog) {
  InstallProgressDialog();
  std::vector<std::string> log;
  bool logShown = false;
  TProgressRequest r;
  r.text1 = "x";
  r.onExecute = [&](IProgressForm& f) -> int {
    TProgressForm* form = FormOf(f);
    WhenFinished(form, [&, form] {
      log = form->LogLines();
      logShown = form->Log()->isVisible();
      form->ButtonWithResult(mrCancel)->click();
    });
    throw 42;
  };
  EXPECT_EQ(ExecuteProgress(r), mrAbort);
  EXPECT_TRUE(logShown);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("internal error"), std::string::npos);
  SetProgressRunner(nullptr);
}

TEST(ProgressDialog, TwoPanelTextsTimeRowDetailsAndRefresh) {
  InstallProgressDialog();
  int64_t now = 5000;
  SetProgressTickSource([&] { return now; });
  int updates = 0;
  TProgressRequest r;
  r.caption = "Copying";
  r.text1 = "File %%1 of %%2";
  r.text2 = "~~Copy~~Bytes: %%3 of %%4~~Done: %%5 %";
  r.flags = kKeepOpen;
  r.onUpdate = [&](IProgressPanel&, int code) -> std::string {
    ++updates;
    return code == 2 ? "many" : "";
  };
  r.onExecute = [&](IProgressForm& f) -> int {
    TProgressForm* form = FormOf(f);
    EXPECT_EQ(OpenProgressFormCount(), 1u);
    TProgressPanel* p0 = form->Panel(0);
    TProgressPanel* p1 = form->Panel(1);
    EXPECT_EQ(form->Panel(2), nullptr);
    EXPECT_TRUE(p0->TimeLabels().empty());
    if (p1->TimeLabels().size() != 2u) {
      ADD_FAILURE() << "no time row";
      return 0;
    }
    EXPECT_EQ(p1->RowCount(), 2);

    p0->SetValue(2);
    p0->SetValueMax(9);
    p1->SetValueMax(3LL << 31);  // beyond 32 bits: the bar is scaled
    p1->SetValue(3LL << 29);
    now += 90000;
    const int before = updates;
    form->showMinimized();  // a minimised dialog is not painted, yet texts follow
    RefreshAllProgressForms();
    EXPECT_GT(updates, before);

    QStringList texts;
    for (auto* l : p0->Pieces()) texts << l->text();
    EXPECT_EQ(texts, (QStringList{"File 2", " of many"}));
    texts.clear();
    for (auto* l : p1->Pieces()) texts << l->text();
    EXPECT_EQ(texts, (QStringList{"Bytes: 1.50 GB", " of 6.00 GB", "Done: 25", " %"}));
    EXPECT_EQ(p1->TimeLabels()[0]->text(), "Time elapsed : 01:30");
    EXPECT_EQ(p1->TimeLabels()[1]->text(), "  Time estimated : 04:30");
    EXPECT_EQ(p1->Bar()->maximum(), INT32_MAX);
    EXPECT_NEAR(p1->Bar()->value(), INT32_MAX / 4, 1);

    // Rows are centred, the bar sits below them, the time row below the bar.
    EXPECT_LT(p1->Pieces()[0]->y(), p1->Pieces()[2]->y());
    EXPECT_GT(p1->BarFrame()->y(), p1->Pieces()[2]->y());
    EXPECT_GT(p1->TimeLabels()[0]->y(), p1->BarFrame()->y());
    EXPECT_EQ(p1->TimeLabels()[0]->y(), p1->TimeLabels()[1]->y());
    EXPECT_LE(p0->width(), form->width());

    // Details toggles the log and the height by the log's height.
    form->showNormal();
    const int h = form->height();
    form->ButtonWithResult(mrDetails)->click();
    EXPECT_EQ(form->height(), h + kProgressLogHeight);
    form->ButtonWithResult(mrDetails)->click();
    EXPECT_EQ(form->height(), h);
    EXPECT_EQ(f.ResultCode(), 0);  // Details sets no result
    WhenFinished(form, [form, p1, &now] {
      // Finished and left open: the time row keeps the run's time, also
      // when the dialog is drawn again at another size long after.
      now += 600000;
      form->ButtonWithResult(mrDetails)->click();
      form->resize(form->width() + 40, form->height() + 40);
      form->RefreshPanels();
      EXPECT_EQ(p1->TimeLabels()[0]->text(), "Time elapsed : 01:30");
      form->ButtonWithResult(mrCancel)->click();
    });
    return 0;
  };
  EXPECT_EQ(ExecuteProgress(r), 1);
  EXPECT_EQ(OpenProgressFormCount(), 0u);
  SetProgressTickSource(nullptr);
  SetProgressRunner(nullptr);
}

// A value whose text narrows ("0 bytes", then "126 KB") leaves no gap before
// the words after it, and the row keeps its start.
TEST(ProgressDialog, PiecesFollowEachOtherWhenAValueNarrows) {
  InstallProgressDialog();
  TProgressRequest r;
  r.caption = "Decompressing...";
  r.text1 = "a.bin~~Bytes decompressed: %%3 of %%4 (%%5 %)";
  r.onExecute = [&](IProgressForm& f) -> int {
    TProgressPanel* p = FormOf(f)->Panel(0);
    p->SetValueMax(300000);
    p->SetValue(1000);
    RefreshAllProgressForms();
    const std::vector<TProgressLabel*> pieces = p->Pieces();
    EXPECT_EQ(pieces[1]->text(), "Bytes decompressed: 1000 bytes");
    const int start = pieces[1]->x(), wide = pieces[1]->width();
    p->SetValue(1024);  // 0 % still
    RefreshAllProgressForms();
    EXPECT_EQ(pieces[1]->text(), "Bytes decompressed: 1.00 KB");
    EXPECT_LT(pieces[1]->width(), wide);
    EXPECT_EQ(pieces[1]->x(), start);
    for (size_t i = 1; i + 1 < pieces.size(); ++i)
      EXPECT_EQ(pieces[i]->x() + pieces[i]->width(), pieces[i + 1]->x()) << pieces[i]->text().toStdString();
    return 0;
  };
  EXPECT_EQ(ExecuteProgress(r), 1);
  SetProgressRunner(nullptr);
}

// The copy's dialog as it goes from a file of a short name to one of the
// 254 characters a UDF name may have, and back: it keeps its width, the
// long name is shortened in the middle to the panel (its start and its
// extension kept) and is whole in the label's hint, which a name that fits
// has none of.
TEST(ProgressDialog, ALongNameKeepsTheDialogsWidth) {
  const std::string longName = "begin" + std::string(240, 'n') + "end.txt";
  ASSERT_EQ(longName.size(), 252u);
  TProgressRequest r;
  r.text1 = "File: a.txt~~Bytes transferred: %%3 of %%4";
  r.text2 = "Total bytes transferred: %%3 of %%4 (%%5 %)";
  TProgressForm form(r);
  TProgressPanel* p = form.Panel(0);
  p->SetValueMax(3LL << 30);
  p->SetValue(1LL << 30);
  form.RefreshPanels();
  const int width = form.width();
  ASSERT_GT(width, 0);
  for (const std::string& name : {"File: " + longName, std::string("File: b.txt")}) {
    SCOPED_TRACE(name);
    p->SetNameText(name + "~~Bytes transferred: %%3 of %%4");
    form.RefreshPanels();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.width(), width);
    const TProgressLabel* label = p->Pieces().at(0);
    const QString shown = label->text(), whole = QString::fromStdString(name);
    EXPECT_GE(label->x(), 0);
    EXPECT_LE(label->x() + label->width(), p->width());
    if (name.size() < 20) {
      EXPECT_EQ(shown, whole);
      EXPECT_TRUE(label->toolTip().isEmpty());
      continue;
    }
    EXPECT_TRUE(shown.startsWith("File: begin")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("end.txt")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    QTextDocument hint;
    hint.setHtml(label->toolTip());
    EXPECT_EQ(hint.toPlainText().remove(QLatin1Char('\n')).toStdString(), name);
  }
}

// A text of the program's own that is no name is shown whole however long
// its row: the rescue's closing sentence widens the dialog to fit it, where
// the width a name may take would cut it ("Please click on Details ...").
TEST(ProgressDialog, ATextThatIsNoNameIsShownWhole) {
  TProgressRequest r;
  r.text1 = "Recovering files~~Total bytes transferred: %%3 of %%4 (%%5 %)";
  r.flags = kKeepOpen;
  TProgressForm form(r);
  TProgressPanel* p = form.Panel(0);
  const std::string sentence = "Please click on Details button to see more information.";
  p->SetText("Recovering files ... completed.~~All files recovered, but some were not written under their names.~~" +
             sentence);
  form.RefreshPanels();
  QCoreApplication::processEvents();
  ASSERT_EQ(p->Pieces().size(), 3u);
  for (const TProgressLabel* label : p->Pieces()) {
    SCOPED_TRACE(label->whole.toStdString());
    EXPECT_EQ(label->text(), label->whole);
    EXPECT_GE(label->x(), 0);
    EXPECT_LE(label->x() + label->width(), p->width());
    EXPECT_LE(p->width(), form.width());
  }
}

TEST(ProgressDialog, ValueAboveMaximumShowsEmptyBar) {
  TProgressRequest r;
  r.text1 = "~~Current test progress: %%5 %";
  TProgressForm form(r);
  TProgressPanel* p = form.Panel(0);
  ASSERT_EQ(p->Pieces().size(), 2u);
  p->SetValueMax(10);
  p->SetValue(4);
  form.RefreshPanels();
  EXPECT_EQ(p->Pieces()[0]->text(), "Current test progress: 40");
  EXPECT_EQ(p->Bar()->value(), 4);
  p->SetValue(11);
  form.RefreshPanels();
  EXPECT_EQ(p->Bar()->maximum(), 0);
  EXPECT_EQ(p->RowCount(), 1);
}


// The dialog opens where its record says and keeps the record while its
// panels grow and shrink and its log comes and goes; only the user's move
// changes it, and a dialog left maximised (or minimised) changes nothing:
// the next one opens where the user had left it. Nothing is painted from
// inside a paint on the way.
TEST(ProgressDialog, RecordChangesOnlyWhenTheUserMovesTheDialog) {
  test::OptionScope options;
  test::QtWarnings warnings;
  InstallProgressDialog();
  QWidget owner;
  owner.setGeometry(300, 200, 400, 300);
  owner.show();
  const QPoint ownerCenter = GetControlCenter(&owner);
  const auto run = [&](QPoint userMove, Qt::WindowState leftIn = Qt::WindowNoState) {
    QPoint openedAt;
    TProgressRequest r;
    r.owner = WindowRefOf(&owner);
    r.caption = "Extract";
    r.text1 = "Sector %%1 of %%2";
    r.flags = kKeepOpen;
    r.onExecute = [&](IProgressForm& f) -> int {
      TProgressForm* form = FormOf(f);
      openedAt = GetControlCenter(form) - ownerCenter;
      f.GetPanel(0)->SetValueMax(1000);
      for (int i = 0; i <= 1000; i += 50) {
        f.GetPanel(0)->SetValue(i);
        if (i == 500) f.GetPanel(0)->SetText("~~Extract~~A much longer first row: %%1 of %%2~~and a second row");
        f.ProcessMessages();
      }
      form->ButtonWithResult(mrDetails)->click();
      QCoreApplication::processEvents();
      form->move(form->pos() + userMove);
      if (leftIn != Qt::WindowNoState) form->setWindowState(leftIn);
      WhenFinished(form, [form] { form->ButtonWithResult(mrCancel)->click(); });
      return 0;
    };
    ExecuteProgress(r);
    return openedAt;
  };
  TPlacement p{};
  for (int start = 0; start < 5; ++start) {
    EXPECT_EQ(run(QPoint(0, 0)), QPoint(0, 0)) << "start " << start;
    ASSERT_TRUE(ReadPlacement("TProgressForm", p));
    EXPECT_EQ(QPoint(p[0], p[1]), QPoint(0, 0)) << "start " << start;
  }
  run(QPoint(30, -20));
  ASSERT_TRUE(ReadPlacement("TProgressForm", p));
  EXPECT_EQ(QPoint(p[0], p[1]), QPoint(30, -20));
  EXPECT_EQ(run(QPoint(0, 0)), QPoint(30, -20));
  ASSERT_TRUE(ReadPlacement("TProgressForm", p));
  EXPECT_EQ(QPoint(p[0], p[1]), QPoint(30, -20));
  const TPlacement normal = p;
  for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
    run(QPoint(0, 0), state);
    ASSERT_TRUE(ReadPlacement("TProgressForm", p));
    EXPECT_EQ(p, normal) << state;
    EXPECT_EQ(run(QPoint(0, 0)), QPoint(30, -20)) << state;
  }
  EXPECT_EQ(warnings.Text(), "");
  SetProgressRunner(nullptr);
}


// Lines longer than the log is wide, written while the log is hidden: shown
// with Details, they wrap at the log's edge (no line is cut), and the log
// fills the dialog below its buttons at any size the user gives it. A path
// of the report wider than the log is never broken inside a name: it is
// scrolled to.
TEST(ProgressDialog, TheLogWrapsLongLinesAndFollowsTheDialogsSize) {
  TProgressRequest r;
  r.text1 = "Files";
  r.flags = kKeepOpen;
  TProgressForm form(r);
  form.show();
  for (int i = 0; i < 40; ++i)
    form.AddLog("with another settings on CD Data Rescue tab of the Preferences, " + std::to_string(i) + " " +
                std::string(20, char('a' + i % 26)));
  const QSize without = form.size();
  form.ButtonWithResult(mrDetails)->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Log()->horizontalScrollBar()->maximum(), 0) << "nothing beyond the log's right edge";
  EXPECT_GT(form.Log()->document()->lineCount(), 40) << "the long lines wrapped";

  const std::string path = "\\Samples\\Nested folder\\" + std::string(3, 'x') + "_a_name_of_" + std::string(60, 'n') +
                           "_and_no_blank.txt ... 100% recovered";
  form.AddLog(path);
  QCoreApplication::processEvents();
  const QTextBlock last = form.Log()->document()->lastBlock();
  ASSERT_EQ(last.text().toStdString(), path);
  ASSERT_GT(form.Log()->fontMetrics().horizontalAdvance(last.text().section(QLatin1Char(' '), 1, 1)),
            form.Log()->viewport()->width())
      << "a name wider than the log";
  for (int l = 1; last.layout() && l < last.layout()->lineCount(); ++l) {
    const int at = last.layout()->lineAt(l).textStart();
    EXPECT_FALSE(last.text().at(at - 1).isLetterOrNumber() && last.text().at(at).isLetterOrNumber())
        << "broken inside a name at " << at;
  }
  EXPECT_GT(form.Log()->horizontalScrollBar()->maximum(), 0) << "scrolled to";
  EXPECT_LT(form.minimumHeight(), form.height()) << "the dialog with its log may be made smaller";
  for (const QSize size : {form.size() + QSize(200, 120), form.minimumSize()}) {
    form.resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Log()->geometry().right(), form.width() - 1);
    EXPECT_EQ(form.Log()->geometry().bottom(), form.height() - 1);
    EXPECT_GT(form.Log()->height(), 2 * form.Log()->fontMetrics().height());
  }
  form.ButtonWithResult(mrDetails)->click();
  EXPECT_EQ(form.size(), without) << "hidden again, the dialog is as it was";
}

// An exception that escapes the handling of an event ends that event only:
// the application says it as an internal error in a box once the loop is
// back, and the loop goes on.
TEST(InternalErrors, AnExceptionOutOfAnEventIsSaidAndTheLoopGoesOn) {
  ASSERT_NE(dynamic_cast<TApplication*>(QCoreApplication::instance()), nullptr);
  TScriptedMessageService boxes;
  class TThrowingObject : public QObject {
   public:
    int later = 0;
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) throw std::bad_alloc();
      if (e->type() == QEvent::Type(QEvent::User + 1)) ++later;
      return QObject::event(e);
    }
  } object;
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&object, new QEvent(QEvent::Type(QEvent::User + 1)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (boxes.asked.empty() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.msg, "The operation stopped on an internal error: std::bad_alloc");
  EXPECT_EQ(boxes.asked[0].request.kind, mkError);
  EXPECT_EQ(object.later, 1);
}

}  // namespace
}  // namespace vt
