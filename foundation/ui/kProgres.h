#pragma once
// The progress dialog every long operation runs in. ExecuteProgress (through
// the runner InstallProgressDialog registers) builds a TProgressForm with one
// or two TProgressPanels, shows it, and runs the worker once inside the
// dialog's modal loop on the user-interface thread; the worker updates the
// panels, pumps events between blocks and stops when ResultCode becomes 2.
#include <QFrame>
#include <QLabel>
#include <functional>
#include <vector>

#include "foundation/kProgressApi.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kSysUtilUi.h"

class QPlainTextEdit;
class QProgressBar;

namespace vt {

class TProgressLabel : public QLabel {
  Q_OBJECT
 public:
  TProgressLabel(int row, int code, QWidget* parent);
  int row;
  int widestWidth = 0;  // rows are laid out with it, so values do not make them jump
  int code;             // placeholder code, 0 for none
  QString whole;        // the text, of which a row of words shows what fits
  int room = -1;        // the width `whole` was fitted to (-1: not yet)
};

class TProgressPanel : public QFrame, public IProgressPanel {
  Q_OBJECT
 public:
  explicit TProgressPanel(QWidget* parent);

  void SetText(const std::string& text) override { SetTextOf(text, false); }
  void SetNameText(const std::string& text) override { SetTextOf(text, true); }
  std::string GetText() const override { return model_.Text(); }
  void SetValue(int64_t value) override;
  int64_t GetValue() const override { return model_.value; }
  void SetValueMax(int64_t valueMax) override;
  int64_t GetValueMax() const override { return model_.valueMax; }
  TEstimation GetEstimation() const override { return model_.estimation; }
  void SetEstimation(TEstimation estimation) override;
  void SetOnUpdate(TProgressValueToStr onUpdate) { model_.onUpdate = std::move(onUpdate); }
  // The work ended: the time row keeps the run's time from now on.
  void StopClock() { model_.StopClock(); }

  // Recomputes the value texts (running OnUpdate) and lays the rows out. Called
  // on every refresh, also while the dialog is minimised and never painted,
  // so workers that poll through OnUpdate keep seeing Cancel.
  void Relayout();
  void Invalidate();

  const std::vector<TProgressLabel*>& Pieces() const { return pieces_; }
  const std::vector<TProgressLabel*>& TimeLabels() const { return timeLabels_; }
  QProgressBar* Bar() const { return bar_; }
  QFrame* BarFrame() const { return barFrame_; }
  int RowCount() const { return model_.Parsed().rowCount; }
  int NeededHeight() const { return neededHeight_; }
  int NeededWidth() const { return neededWidth_; }
  TBarScale BarScale() const { return ScaleBar(model_.value, model_.valueMax); }

  std::function<void()> onChanging, onChange, onPainting;
  // The panel changed its own size (grew to fit its rows).
  std::function<void()> onResized;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetTextOf(const std::string& text, bool names);
  // `words`: the row is one text without values that holds a name (with the
  // words before it), which never widens the panel past kWordsRowChars and
  // is shortened in the middle to the panel's width.
  void LayoutRow(const std::vector<TProgressLabel*>& row, int top, bool words = false);

  TProgressPanelModel model_;
  std::vector<TProgressLabel*> pieces_;
  std::vector<TProgressLabel*> timeLabels_;
  QFrame* barFrame_;
  QProgressBar* bar_;
  int charWidth_ = 0, charHeight_ = 0;
  int neededHeight_ = 0, neededWidth_ = 0;
  bool dirty_ = true;
  bool inLayout_ = false;
  bool layoutPosted_ = false;
};

class TProgressForm : public TMessageForm, public IProgressForm {
  Q_OBJECT
 public:
  explicit TProgressForm(const TProgressRequest& request);
  ~TProgressForm() override;

  int ResultCode() const override { return resultCode_; }
  int GetPanelCount() const override { return int(panels_.size()); }
  IProgressPanel* GetPanel(int index) override { return Panel(index); }
  TProgressPanel* Panel(int index) const;
  void AddLog(const std::string& line) override;
  std::vector<std::string> LogLines() const override;
  void ProcessMessages() override;
  void RefreshPanels() override;
  TWindowRef Window() override { return WindowRefOf(this); }
  void SetCaption(const std::string& caption) override { setWindowTitle(QString::fromUtf8(caption)); }
  void SetCancelEnabled(bool enabled) override;

  QPlainTextEdit* Log() const { return log_; }
  bool WorkerReturned() const { return workerReturned_; }
  void SetResultCode(int code) { resultCode_ = code; }

  // A close request (the window's close button, Escape on a box without
  // Cancel, switching away with cancel-on-deactivate) while the worker has not
  // returned sets the result to 2 and keeps the window open.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;
  void ButtonClicked(QPushButton* button) override;

 private:
  void AddPanel(const TPanelPlan& plan, const TProgressValueToStr& onUpdate);
  void LayoutForm();
  // The panels and the button bar at the top, the log (when shown) below
  // them in the rest of the dialog, all as wide as the dialog.
  void PlaceChildren();
  int PanelsHeight() const;
  void EnsureClientWidth(int width);
  void SetLogVisible(bool visible);
  void RunWorker();

  TProgressExecuteEvent onExecute_;
  std::vector<TProgressPanel*> panels_;
  QPlainTextEdit* log_;
  bool logVisible_ = true;
  int clientWidth_ = 50;
  int resultCode_ = 0;
  bool keepOpen_;
  bool started_ = false;
  bool workerReturned_ = false;
  bool cancelEnabled_ = true;
};

class TQtProgressRunner : public TProgressRunner {
 public:
  int Execute(const TProgressRequest& request) override;
};

// Makes the windowed progress dialog the runner of ExecuteProgress.
void InstallProgressDialog();

// A row of words that holds a name (the file a copy is at, the folder a
// reading is in) widens the dialog up to this many average characters:
// names of up to 254 characters are shortened in the middle instead, so the
// dialog keeps its width from file to file. Any other text is shown whole.
constexpr int kWordsRowChars = 40;

// The time rows' clock and the log height, exposed for layout checks.
constexpr int kProgressLogHeight = 150;
constexpr int kProgressBarHeight = 24;

}  // namespace vt
