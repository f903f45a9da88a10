#pragma once
// What a long operation sees of the progress dialog: panels with texts and
// values, the result code it polls, a log, and event pumping. ExecuteProgress
// hands the request to the registered TProgressRunner: the windowed dialog of
// foundation/ui, or (without a screen) the headless runner below, which also
// serves the tests of the workers. The text rules of the panels (placeholders,
// bar scaling, time rows) live here so both runners show the same texts.
// Here too is the one handler of the exceptions nothing below expects.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"

namespace vt {

enum class TEstimation { estNone, estLinear, estAdaptive };

class IProgressPanel {
 public:
  virtual ~IProgressPanel() = default;
  virtual void SetText(const std::string& text) = 0;
  // A text whose first row holds a name (a file's, a folder's or a path,
  // after the words before it): the window keeps that row to the width a
  // name may take and shortens a longer one in its middle, so the dialog
  // keeps its width from name to name. The rows of SetText are shown whole.
  virtual void SetNameText(const std::string& text) = 0;
  virtual std::string GetText() const = 0;
  virtual void SetValue(int64_t value) = 0;
  virtual int64_t GetValue() const = 0;
  virtual void SetValueMax(int64_t valueMax) = 0;
  virtual int64_t GetValueMax() const = 0;
  virtual TEstimation GetEstimation() const = 0;
  // Restarts the elapsed-time clock.
  virtual void SetEstimation(TEstimation estimation) = 0;
};

class IProgressForm {
 public:
  virtual ~IProgressForm() = default;
  // 0 while running; 2 once Cancel or a close request came: workers stop on 2.
  virtual int ResultCode() const = 0;
  virtual int GetPanelCount() const = 0;
  virtual IProgressPanel* GetPanel(int index) = 0;
  virtual void AddLog(const std::string& line) = 0;
  virtual std::vector<std::string> LogLines() const = 0;
  // Lets the user interface breathe between blocks of work (and so lets Cancel in).
  virtual void ProcessMessages() = 0;
  // Recomputes every panel's texts (through OnUpdate) and redraws them.
  virtual void RefreshPanels() = 0;
  // The dialog as the owner of boxes asked during the work.
  virtual TWindowRef Window() = 0;
  // A worker that runs several steps names the current one in the caption.
  virtual void SetCaption(const std::string& caption) = 0;
  // A step that cannot be stopped (the wait for the medium) disables Cancel,
  // and a close request is ignored meanwhile; enabled again after it.
  virtual void SetCancelEnabled(bool enabled) = 0;
};

// Index is the placeholder's code; an empty answer selects the default text.
using TProgressValueToStr = std::function<std::string(IProgressPanel& sender, int index)>;
using TProgressExecuteEvent = std::function<int(IProgressForm& sender)>;

struct TProgressRequest {
  TWindowRef owner = nullptr;
  std::string caption;
  std::string text1;
  bool text1Names = false;  // text1's first row holds a name (SetNameText)
  std::optional<std::string> text2;  // a second panel
  TMessageFlags flags = mf::Cancel | mf::Estimation;
  int helpContext = 0;
  TProgressValueToStr onUpdate;
  TProgressExecuteEvent onStart;
  TProgressExecuteEvent onExecute;
};

class TProgressRunner {
 public:
  virtual ~TProgressRunner() = default;
  virtual int Execute(const TProgressRequest& request) = 0;
};

// Runs the worker inside the registered runner's dialog; returns its final result code.
int ExecuteProgress(const TProgressRequest& request);
int ExecuteProgress(TWindowRef owner, const std::string& caption, const std::string& text1,
                    const std::optional<std::string>& text2, TMessageFlags flags,
                    int helpContext, TProgressValueToStr onUpdate,
                    TProgressExecuteEvent onStart, TProgressExecuteEvent onExecute);

// nullptr puts the headless runner back; returns the previous one (the caller owns both).
TProgressRunner* SetProgressRunner(TProgressRunner* runner);

// Every open progress dialog registers itself; the coordinator's busy callback
// refreshes them all.
void RegisterProgressForm(IProgressForm* form);
void UnregisterProgressForm(IProgressForm* form);
void RefreshAllProgressForms();
size_t OpenProgressFormCount();
// Whether an open dialog's Cancel came (its result code is 2).
bool ProgressCancelPending();

// Millisecond tick source of the time rows (replaceable by tests; nullptr restores the clock).
int64_t ProgressTickMs();
void SetProgressTickSource(std::function<int64_t()> source);

// Takes the dialog's events while a worker goes through many small steps
// (the files of a copy) that need no drive command, whose callback takes
// them otherwise: at the first step and then at most every `everyMs`, so
// that a Cancel is seen before the next step.
class TStepPump {
 public:
  explicit TStepPump(int64_t everyMs = 100) : everyMs_(everyMs) {}
  void Step(IProgressForm& form);

 private:
  int64_t everyMs_;
  int64_t last_ = -1;
};

// ---- Text rules shared by every kind of panel ----

struct TProgressPiece {
  std::string text;  // shown before the value
  int code = 0;      // placeholder digit, 0 for none
  int row = 0;
};
struct TParsedProgressText {
  std::vector<TProgressPiece> pieces;
  int rowCount = 0;
};
// Markers as for message boxes (a leading caption part is dropped); "%%" and one
// character form a placeholder whose digit is the piece's code.
TParsedProgressText ParseProgressText(const std::string& text);

struct TBarScale {
  int32_t position = 0;
  int32_t max = 0;
};
// Value above ValueMax shows an empty bar (0 of 0); a ValueMax beyond 32 bits is scaled.
TBarScale ScaleBar(int64_t value, int64_t valueMax);
// "07:05", "1:07:05"; 24 hours or more "23:59:59".
std::string FormatProgressTime(int64_t milliseconds);
// The remaining time, empty while too little is done to tell.
std::string EstimatedRemainingText(int64_t elapsedMs, int64_t value, int64_t valueMax);
// The default text of a placeholder code.
std::string DefaultValueText(int code, int64_t value, int64_t valueMax);

// The value and text state of one panel, shared by the headless and windowed panels.
class TProgressPanelModel {
 public:
  void SetText(const std::string& text, bool names = false);
  const std::string& Text() const { return text_; }
  // The first row holds a name (IProgressPanel::SetNameText).
  bool NamesFirstRow() const { return names_; }
  const TParsedProgressText& Parsed() const { return parsed_; }
  int64_t value = 0;
  int64_t valueMax = 0;
  TEstimation estimation = TEstimation::estNone;
  int64_t startTick = 0;
  // The tick at which the work ended, -1 while it runs: the time row then
  // shows the run's time, whenever it is drawn again.
  int64_t stopTick = -1;
  TProgressValueToStr onUpdate;

  void RestartClock() {
    startTick = ProgressTickMs();
    stopTick = -1;
  }
  void StopClock() {
    if (stopTick < 0) stopTick = ProgressTickMs();
  }
  // OnUpdate's text for the code, else the default text.
  std::string ValueText(IProgressPanel& self, int code) const;
  // Each row as the texts of its labels (piece text followed by its value text).
  std::vector<std::vector<std::string>> RowTexts(IProgressPanel& self) const;
  // "Time elapsed : ..." and "  Time estimated : ..."; empty without estimation.
  std::vector<std::string> TimeTexts() const;

 private:
  std::string text_;
  TParsedProgressText parsed_;
  bool names_ = false;
};

// The runner used without a screen: panels keep their texts, the worker runs
// once, Cancel comes from `onProcessMessages` (tests press buttons there).
class THeadlessProgressForm;
class THeadlessProgressRunner : public TProgressRunner {
 public:
  int Execute(const TProgressRequest& request) override;
  // Called at every ProcessMessages of the running form.
  std::function<void(THeadlessProgressForm&)> onProcessMessages;
  // The log and final texts of the last run, for tests and tools.
  std::vector<std::string> lastLog;
  std::vector<std::vector<std::vector<std::string>>> lastRows;  // per panel
  std::string lastCaption;
  // Every caption a worker set during the last run, in order.
  std::vector<std::string> captions;
  bool lastShown = false;
  // What ended the last worker, said in its log; null when it returned.
  std::exception_ptr lastError;
};

class THeadlessProgressPanel : public IProgressPanel {
 public:
  void SetText(const std::string& text) override { model.SetText(text); }
  void SetNameText(const std::string& text) override { model.SetText(text, true); }
  std::string GetText() const override { return model.Text(); }
  void SetValue(int64_t v) override { model.value = v; }
  int64_t GetValue() const override { return model.value; }
  void SetValueMax(int64_t v) override { model.valueMax = v; }
  int64_t GetValueMax() const override { return model.valueMax; }
  TEstimation GetEstimation() const override { return model.estimation; }
  void SetEstimation(TEstimation e) override {
    model.estimation = e;
    model.RestartClock();
  }
  TProgressPanelModel model;
  std::vector<std::vector<std::string>> rows;  // texts as of the last refresh
};

class THeadlessProgressForm : public IProgressForm {
 public:
  THeadlessProgressForm(THeadlessProgressRunner& runner, const TProgressRequest& request);
  ~THeadlessProgressForm() override;
  int ResultCode() const override { return resultCode_; }
  int GetPanelCount() const override { return int(panels_.size()); }
  IProgressPanel* GetPanel(int index) override;
  void AddLog(const std::string& line) override;
  std::vector<std::string> LogLines() const override { return log_; }
  void ProcessMessages() override;
  void RefreshPanels() override;
  TWindowRef Window() override { return nullptr; }
  void SetCaption(const std::string& caption) override;
  void SetCancelEnabled(bool enabled) override { cancelEnabled_ = enabled; }
  bool CancelEnabled() const { return cancelEnabled_; }

  // What the user can do: press a button of the dialog (its result becomes
  // the result code).
  void PressButton(int result) { resultCode_ = result; }
  void SetResultCode(int code) { resultCode_ = code; }
  THeadlessProgressPanel& Panel(int index) { return *panels_.at(size_t(index)); }

 private:
  THeadlessProgressRunner& runner_;
  std::vector<std::unique_ptr<THeadlessProgressPanel>> panels_;
  std::vector<std::string> log_;
  int resultCode_ = 0;
  bool cancelEnabled_ = true;
};

// Builds the panels of a request as the dialog does: with a second text, panel 0
// without estimation and panel 1 with it (when flagged); else panel 0 with it.
struct TPanelPlan {
  std::string text;
  TEstimation estimation;
  bool names = false;  // the text's first row holds a name
};
std::vector<TPanelPlan> PlanPanels(const TProgressRequest& request);

// The caption of a dialog that stays open after its work: " - Finished"
// after the running caption, whose own trailing blank ("CD Data Rescue ")
// is not doubled.
std::string FinishedCaption(std::string caption);

// The result code after the worker returned: a code set meanwhile stays,
// else the worker's own, and a worker's 0 reads as 1 (done).
int ResultAfterWorker(int currentCode, int workerResult);

// The one handler of the exceptions that nothing below catches (anything but
// what the streams and readers throw for bad data or a failed read, and those
// when no caller took them): the worker runners, the window's event loop
// (TApplication), the writer thread of the copies (which hands it to its
// worker) and discprobe run their work through it. Runs body and answers the
// exception that escaped it, null when none did.
std::exception_ptr RunCatchingAll(const std::function<void()>& body);
// The line that says an operation stopped on that exception: "The operation
// stopped on an internal error: " and what the exception says.
std::string InternalErrorLine(const std::exception_ptr& error);

}  // namespace vt
