#include "foundation/ui/kProgres.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>
#include <QTimer>
#include <exception>

namespace vt {

// ---- TProgressLabel ----

TProgressLabel::TProgressLabel(int row_, int code_, QWidget* parent)
    : QLabel(parent), row(row_), code(code_) {
  setTextFormat(Qt::PlainText);
  show();
}

// ---- TProgressPanel ----

TProgressPanel::TProgressPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TProgressPanel"));
  setFrameShape(QFrame::NoFrame);
  barFrame_ = new QFrame(this);
  barFrame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  barFrame_->setLineWidth(2);
  bar_ = new QProgressBar(barFrame_);
  bar_->setMinimum(0);
  bar_->setTextVisible(false);
  barFrame_->resize(100, kProgressBarHeight);
  model_.RestartClock();
}

void TProgressPanel::SetTextOf(const std::string& text, bool names) {
  for (TProgressLabel* l : pieces_) delete l;
  pieces_.clear();
  model_.SetText(text, names);
  for (const TProgressPiece& p : model_.Parsed().pieces)
    pieces_.push_back(new TProgressLabel(p.row, p.code, this));
  Invalidate();
}

void TProgressPanel::SetValue(int64_t value) {
  if (onChanging) onChanging();
  model_.value = value;
  Invalidate();
  if (onChange) onChange();
}

void TProgressPanel::SetValueMax(int64_t valueMax) {
  if (onChanging) onChanging();
  model_.valueMax = valueMax;
  Invalidate();
  if (onChange) onChange();
}

void TProgressPanel::SetEstimation(TEstimation estimation) {
  model_.estimation = estimation;
  model_.RestartClock();
  for (TProgressLabel* l : timeLabels_) delete l;
  timeLabels_.clear();
  if (estimation != TEstimation::estNone) {
    const int row = model_.Parsed().rowCount;
    timeLabels_ = {new TProgressLabel(row, 0, this), new TProgressLabel(row, 0, this)};
  }
  Invalidate();
}

void TProgressPanel::Invalidate() {
  dirty_ = true;
  // The rows are laid out from the event loop, ahead of the next paint:
  // laying out moves, resizes and repaints the labels and the bar, which
  // a widget must not do from inside its own paint.
  if (!layoutPosted_) {
    layoutPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          layoutPosted_ = false;
          if (dirty_) Relayout();
        },
        Qt::QueuedConnection);
  }
  update();
}

void TProgressPanel::paintEvent(QPaintEvent* event) {
  if (onPainting) onPainting();
  QFrame::paintEvent(event);
}

void TProgressPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (!inLayout_) Invalidate();
}

void TProgressPanel::LayoutRow(const std::vector<TProgressLabel*>& row, int top, bool words) {
  const int sideMargin = MulDivRound(8, charWidth_, 4);
  int sum = 0;
  for (TProgressLabel* l : row) sum += l->widestWidth;
  if (words) sum = std::min(sum, kWordsRowChars * charWidth_);
  neededWidth_ = std::max(neededWidth_, 2 * sideMargin + sum);
  if (width() < neededWidth_) {
    resize(neededWidth_, height());
    if (onResized) onResized();
  }
  if (words) {
    // What does not fit goes from the middle, where a name keeps its start
    // and its extension; the whole text is the label's hint.
    TProgressLabel* l = row.front();
    const int room = std::max(0, width() - 2 * sideMargin);
    if (l->room != room) {
      l->room = room;
      const QString shown = l->fontMetrics().elidedText(l->whole, Qt::ElideMiddle, room);
      l->setText(shown);
      l->adjustSize();
      l->setToolTip(shown == l->whole ? QString() : PlainHint(l->whole.toStdString()));
    }
    sum = l->width();
  }
  // The row starts where its widest texts centre it, so that it does not
  // jump as values grow and shrink; its pieces follow one another at their
  // own widths, so that a value narrower than before ("0 bytes", then
  // "126 KB") leaves no gap before the words after it.
  int left = (width() - sum) / 2;
  for (TProgressLabel* l : row) {
    l->setGeometry(left, top, l->width(), l->height());
    left += l->width();
  }
}

void TProgressPanel::Relayout() {
  if (inLayout_) return;
  inLayout_ = true;
  dirty_ = false;
  const QSize c = MeasureAverageCharSize(font());
  charWidth_ = c.width();
  charHeight_ = c.height();
  const int cy = charHeight_;
  int margin = cy;
  int gap = MulDivRound(5, cy, 8);
  const int side = MulDivRound(8, charWidth_, 4);
  const int rowCount = model_.Parsed().rowCount;
  const int n = rowCount + (timeLabels_.empty() ? 0 : 1);

  neededHeight_ = kProgressBarHeight + margin + n * (cy + gap);
  if (height() < neededHeight_) {
    resize(width(), neededHeight_);
    if (onResized) onResized();
  } else if (height() > neededHeight_ && n > 0) {
    // Share the surplus among the gaps and centre the rows.
    const int surplus = height() - neededHeight_;
    const int k = surplus * 8 / (n * gap + margin) * gap / 8;
    margin += (surplus - n * k) / 2;
    gap += k;
  }

  // Texts first: OnUpdate runs here on every refresh.
  std::vector<std::vector<TProgressLabel*>> rows(size_t(std::max(rowCount, 0)));
  const auto& parsed = model_.Parsed().pieces;
  for (size_t i = 0; i < pieces_.size() && i < parsed.size(); ++i) {
    TProgressLabel* l = pieces_[i];
    const QString text = QString::fromUtf8(parsed[i].text + model_.ValueText(*this, l->code));
    // A text that did not change keeps its label (and a row of words its
    // fitting to the panel).
    if (l->room < 0 || text != l->whole) {
      l->whole = text;
      l->room = -1;
      l->setText(text);
      l->adjustSize();
      l->widestWidth = std::max(l->widestWidth, l->width());
    }
    rows[size_t(l->row)].push_back(l);
  }
  for (size_t r = 0; r < rows.size(); ++r)
    LayoutRow(rows[r], (cy + gap) * int(r) + margin,
              r == 0 && model_.NamesFirstRow() && rows[r].size() == 1 && rows[r].front()->code == 0);

  const int barTop = (cy + gap) * rowCount + margin;
  barFrame_->setGeometry(side, barTop, std::max(0, width() - 2 * side), kProgressBarHeight);
  bar_->setGeometry(barFrame_->contentsRect());
  const TBarScale scale = BarScale();
  bar_->setMaximum(scale.max);
  bar_->setValue(scale.position);

  if (!timeLabels_.empty()) {
    const std::vector<std::string> times = model_.TimeTexts();
    for (size_t i = 0; i < timeLabels_.size() && i < times.size(); ++i) {
      timeLabels_[i]->setText(QString::fromUtf8(times[i]));
      timeLabels_[i]->adjustSize();
      timeLabels_[i]->widestWidth = std::max(timeLabels_[i]->widestWidth, timeLabels_[i]->width());
    }
    LayoutRow(timeLabels_, barFrame_->geometry().bottom() + 1 + gap);
  }
  inLayout_ = false;
}

// ---- TProgressForm ----

TProgressForm::TProgressForm(const TProgressRequest& request)
    : TMessageForm(nullptr),
      onExecute_(request.onExecute),
      keepOpen_((request.flags & mf::KeepOpen) != 0) {
  setObjectName(QStringLiteral("TProgressForm"));
  setWindowTitle(QString::fromUtf8(request.caption));
  BuildButtons(request.flags, request.helpContext);
  // Cancel has the keys: Return on it stops the work as Escape and a click do.
  if (QPushButton* cancel = ButtonWithResult(mrCancel)) cancel->setFocus();
  // Buttons report into ResultCode and leave the dialog open (ButtonClicked).
  clientWidth_ = std::max(50, buttonPanel_->width());

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("Log"));
  log_->setReadOnly(true);
  // Long lines (the rescue's hints) wrap at the pane's edge rather than go
  // past it, between words only: a path is never broken inside a name (one
  // wider than the pane is scrolled to instead).
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_->setWordWrapMode(QTextOption::WordWrap);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  for (const TPanelPlan& plan : PlanPanels(request)) AddPanel(plan, request.onUpdate);
  if (panels_.size() == 2) {
    // Panel 1's texts may follow panel 0's values.
    TProgressPanel* second = panels_[1];
    panels_[0]->onChange = [second] { second->Invalidate(); };
  }
  LayoutForm();
  // The log is hidden before the dialog is placed, so it opens centred
  // where its record says at the size it is shown at.
  SetLogVisible(false);
  RegisterProgressForm(this);
}

TProgressForm::~TProgressForm() { UnregisterProgressForm(this); }

void TProgressForm::AddPanel(const TPanelPlan& plan, const TProgressValueToStr& onUpdate) {
  auto* panel = new TProgressPanel(this);
  panel->setGeometry(0, 0, 400, 250);
  panel->SetOnUpdate(onUpdate);
  if (plan.names)
    panel->SetNameText(plan.text);
  else
    panel->SetText(plan.text);
  panel->SetEstimation(plan.estimation);
  panel->Relayout();
  panel->resize(panel->width(), panel->NeededHeight() * 5 / 4);
  panel->onResized = [this, panel] {
    EnsureClientWidth(panel->width());
    LayoutForm();
  };
  EnsureClientWidth(panel->NeededWidth() * 5 / 4);
  panels_.push_back(panel);
}

void TProgressForm::EnsureClientWidth(int width) { clientWidth_ = std::max(clientWidth_, width); }

int TProgressForm::PanelsHeight() const {
  int y = 0;
  for (const TProgressPanel* p : panels_) y += p->height();
  return y;
}

void TProgressForm::LayoutForm() {
  const int top = PanelsHeight() + buttonBar_->height();
  if (!logVisible_) {
    log_->hide();
    setFixedSize(clientWidth_, top);
  } else {
    // With its log the dialog may be made larger (the log follows) or, down
    // to a few lines of log, smaller.
    const int fewLines = 4 * log_->fontMetrics().height();
    setMinimumSize(clientWidth_, top + fewLines);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (width() < minimumWidth() || height() < minimumHeight()) resize(size().expandedTo(minimumSize()));
    log_->show();
  }
  PlaceChildren();
}

void TProgressForm::PlaceChildren() {
  const int w = logVisible_ ? std::max(width(), clientWidth_) : clientWidth_;
  int y = 0;
  for (TProgressPanel* p : panels_) {
    if (p->width() != w || p->y() != y) p->setGeometry(0, y, w, p->height());
    y += p->height();
  }
  const int barHeight = buttonBar_->height();
  buttonBar_->setGeometry(0, y, w, barHeight);
  buttonPanel_->move(w - buttonPanel_->width(), 0);
  if (logVisible_) log_->setGeometry(0, y + barHeight, w, std::max(0, height() - y - barHeight));
}

void TProgressForm::resizeEvent(QResizeEvent* event) {
  TMessageForm::resizeEvent(event);
  PlaceChildren();
}

TProgressPanel* TProgressForm::Panel(int index) const {
  if (index < 0 || index >= int(panels_.size())) return nullptr;
  return panels_[size_t(index)];
}

void TProgressForm::AddLog(const std::string& line) {
  log_->appendPlainText(QString::fromUtf8(line));
  // The log follows its cursor, also when it is first shown: at the start of
  // the newest line it shows that line without scrolling sideways to the end
  // of a long one.
  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::StartOfBlock);
  log_->setTextCursor(cursor);
}

std::vector<std::string> TProgressForm::LogLines() const {
  std::vector<std::string> out;
  const QString text = log_->toPlainText();
  if (text.isEmpty()) return out;
  for (const QString& l : text.split(QLatin1Char('\n'))) out.push_back(l.toStdString());
  return out;
}

void TProgressForm::RefreshPanels() {
  for (TProgressPanel* p : panels_) p->Relayout();
}

void TProgressForm::ProcessMessages() {
  RefreshPanels();
  QCoreApplication::processEvents();
}

void TProgressForm::SetLogVisible(bool visible) {
  if (visible == logVisible_) return;
  logVisible_ = visible;
  if (visible) {
    // The log opens below the buttons at its height, the dialog kept on
    // its screen (a small one takes less of the log).
    const QPoint center = GetControlCenter(this);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(std::max(width(), clientWidth_), PanelsHeight() + buttonBar_->height() + kProgressLogHeight);
    LayoutForm();
    if (isVisible()) CenterControlAt(this, center + QPoint(0, kProgressLogHeight / 2));
    return;
  }
  LayoutForm();
}

void TProgressForm::showEvent(QShowEvent* event) {
  TMessageForm::showEvent(event);
  if (started_) return;
  started_ = true;
  // The worker starts from inside the modal loop, once the dialog is up.
  QTimer::singleShot(0, this, [this] { RunWorker(); });
}

void TProgressForm::RunWorker() {
  bool failed = false;
  int workerResult = 0;
  if (onExecute_) {
    TProgressExecuteEvent worker = std::move(onExecute_);
    onExecute_ = nullptr;
    if (const std::exception_ptr error = RunCatchingAll([&] { workerResult = worker(*this); })) {
      AddLog(InternalErrorLine(error));
      failed = true;
    }
  }
  workerReturned_ = true;
  // The time elapsed stays the run's, however long the finished dialog
  // stays open and whenever it is drawn again.
  for (TProgressPanel* p : panels_) p->StopClock();
  // A worker that failed never reads as done; its report stays on screen.
  resultCode_ = failed ? (resultCode_ != 0 ? resultCode_ : int(mrAbort))
                       : ResultAfterWorker(resultCode_, workerResult);
  RefreshPanels();
  if (keepOpen_ || failed) {
    setWindowTitle(QString::fromStdString(FinishedCaption(windowTitle().toStdString())));
    if (QPushButton* cancel = ButtonWithResult(mrCancel)) {
      cancel->setText(QStringLiteral("Close"));
      cancel->setProperty("closes", true);
    }
    if (failed) SetLogVisible(true);
  } else {
    QMetaObject::invokeMethod(this, [this] { done(resultCode_); }, Qt::QueuedConnection);
  }
}

void TProgressForm::ButtonClicked(QPushButton* button) {
  const int code = button->property("result").toInt();
  if (code == mrNone) {
    MessageService().ShowHelp(helpContext_);
  } else if (button->property("closes").toBool()) {
    QDialog::done(resultCode_);
  } else if (code == mrDetails) {
    SetLogVisible(!logVisible_);
  } else {
    resultCode_ = code;
  }
}

void TProgressForm::done(int result) {
  if (!workerReturned_) {
    // While nothing can be stopped the request is not taken at all.
    if (cancelEnabled_) resultCode_ = mrCancel;
    return;
  }
  QDialog::done(result);
}

void TProgressForm::SetCancelEnabled(bool enabled) {
  cancelEnabled_ = enabled;
  if (QPushButton* cancel = ButtonWithResult(mrCancel)) cancel->setEnabled(enabled);
}

void TProgressForm::reject() { done(resultCode_); }

// ---- Runner ----

int TQtProgressRunner::Execute(const TProgressRequest& request) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    THeadlessProgressRunner headless;
    return headless.Execute(request);
  }
  TProgressForm form(request);
  form.SetResultCode(request.onStart ? request.onStart(form) : 0);
  if (form.ResultCode() == 0)
    ShowModalRemembered(OwnerWidget(request.owner), &form,
                        (request.flags & mf::CancelOnDeactivate) != 0);
  return form.ResultCode();
}

void InstallProgressDialog() {
  static TQtProgressRunner runner;
  SetProgressRunner(&runner);
}

}  // namespace vt
