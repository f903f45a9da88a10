/*
 * Implements the progress API of kProgressApi.h. ExecuteProgress hands a request to the runner set
 * by SetProgressRunner, or to one process-wide headless runner when none is set. Open forms
 * register in a shared list that RefreshAllProgressForms and ProgressCancelPending walk. The text
 * rules split a panel text into rows of pieces, fill each placeholder from OnUpdate or a default,
 * scale values to a 32-bit bar and derive elapsed and remaining times from a replaceable
 * millisecond tick. The headless runner builds its form from PlanPanels, runs onStart and then
 * onExecute through RunCatchingAll, settles the result code and keeps the final log, rows and
 * captions.
 */
#include "foundation/kProgressApi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "foundation/kSysUtil.h"

namespace vt {

// ---- Runner and registry ----

namespace {
// Function-local static, so the fallback runner exists from the first ExecuteProgress on, whatever
// the order of static initialisation.
THeadlessProgressRunner& HeadlessRunner() {
  static THeadlessProgressRunner runner;
  return runner;
}
// Not owned here; null selects the headless runner.
TProgressRunner* g_runner = nullptr;
// Plain pointers in registration order; each form must unregister before it is destroyed, or later
// walks would reach a dead form.
std::vector<IProgressForm*>& OpenForms() {
  static std::vector<IProgressForm*> forms;
  return forms;
}
// Empty until a test sets one; ProgressTickMs then reads the steady clock.
std::function<int64_t()>& TickSource() {
  static std::function<int64_t()> source;
  return source;
}
}  // namespace

int ExecuteProgress(const TProgressRequest& request) {
  return (g_runner ? *g_runner : HeadlessRunner()).Execute(request);
}

int ExecuteProgress(TWindowRef owner, const std::string& caption, const std::string& text1,
                    const std::optional<std::string>& text2, TMessageFlags flags,
                    int helpContext, TProgressValueToStr onUpdate,
                    TProgressExecuteEvent onStart, TProgressExecuteEvent onExecute) {
  TProgressRequest r;
  r.owner = owner;
  r.caption = caption;
  r.text1 = text1;
  r.text2 = text2;
  r.flags = flags;
  r.helpContext = helpContext;
  r.onUpdate = std::move(onUpdate);
  r.onStart = std::move(onStart);
  r.onExecute = std::move(onExecute);
  return ExecuteProgress(r);
}

// The caller keeps the returned runner to put it back later.
TProgressRunner* SetProgressRunner(TProgressRunner* runner) {
  TProgressRunner* previous = g_runner;
  g_runner = runner;
  return previous;
}

void RegisterProgressForm(IProgressForm* form) { OpenForms().push_back(form); }

void UnregisterProgressForm(IProgressForm* form) {
  auto& forms = OpenForms();
  // Erase-remove drops every copy of the pointer; a form that was never registered leaves the list
  // unchanged.
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

void RefreshAllProgressForms() {
  // A refresh may run a worker's OnUpdate, which may open or close a dialog:
  // walk a copy and skip forms that went away meanwhile.
  const std::vector<IProgressForm*> forms = OpenForms();
  for (IProgressForm* form : forms) {
    // Fetched again on each pass because the previous form's refresh may have changed the list.
    const auto& now = OpenForms();
    if (std::find(now.begin(), now.end(), form) != now.end()) form->RefreshPanels();
  }
}

size_t OpenProgressFormCount() { return OpenForms().size(); }

bool ProgressCancelPending() {
  const auto& forms = OpenForms();
  return std::any_of(forms.begin(), forms.end(), [](const IProgressForm* f) { return f->ResultCode() == mrCancel; });
}

int64_t ProgressTickMs() {
  // A set tick source replaces the clock entirely, which makes the time rows repeatable.
  if (TickSource()) return TickSource()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetProgressTickSource(std::function<int64_t()> source) { TickSource() = std::move(source); }

void TStepPump::Step(IProgressForm& form) {
  const int64_t now = ProgressTickMs();
  // last_ starts at -1, so the first step always pumps; with everyMs 100, steps at ticks 0, 50 and
  // 120 pump at 0 and 120 only.
  if (last_ >= 0 && now - last_ < everyMs_) return;
  last_ = now;
  form.ProcessMessages();
}

// ---- Text rules ----

TParsedProgressText ParseProgressText(const std::string& text) {
  TParsedProgressText out;
  const std::string body = SplitMessageText(text, "\n").text;
  size_t lineStart = 0;
  int row = 0;
  while (true) {
    const size_t lineEnd = body.find('\n', lineStart);
    // The last line has no newline after it, so npos takes the rest of the text.
    const std::string line =
        body.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
    size_t pos = 0;
    while (true) {
      const size_t ph = line.find("%%", pos);
      if (ph == std::string::npos) {
        out.pieces.push_back({line.substr(pos), 0, row});
        break;
      }
      int code = 0;
      // Only a digit becomes the code; any other character after "%%" is still consumed, with code
      // 0. "Copied %%1 of %%2" gives pieces ("Copied ", 1) and (" of ", 2).
      if (ph + 2 < line.size() && line[ph + 2] >= '0' && line[ph + 2] <= '9')
        code = line[ph + 2] - '0';
      out.pieces.push_back({line.substr(pos, ph - pos), code, row});
      // A placeholder spans three characters; the clamp covers a "%%" at the very end of a line.
      pos = std::min(line.size(), ph + 3);
      if (pos >= line.size()) break;  // the placeholder ends the row
    }
    ++row;
    if (lineEnd == std::string::npos) break;
    lineStart = lineEnd + 1;
  }
  // Every line counts as a row, so an empty text still yields one row with one empty piece.
  out.rowCount = row;
  return out;
}

TBarScale ScaleBar(int64_t value, int64_t valueMax) {
  // Any invalid pair gives {0, 0}.
  if (value > valueMax || valueMax <= 0 || value < 0) return {};
  if (valueMax <= INT32_MAX) return {int32_t(value), int32_t(valueMax)};
  // For example, valueMax 4,000,000,000 and value 2,000,000,000 give position 1,073,741,823 of
  // INT32_MAX; the min guards against rounding above the 32-bit limit.
  const double scaled = double(value) / double(valueMax) * 2147483647.0;
  return {int32_t(std::min(scaled, 2147483647.0)), INT32_MAX};
}

std::string FormatProgressTime(int64_t ms) {
  if (ms < 0) ms = 0;
  // Rounds to the nearest second: 59,500 ms becomes 60,000 and shows "01:00".
  ms += 500;
  const int64_t hours = ms / 3600000;
  if (hours >= 24) return "23:59:59";
  const int64_t rest = ms % 3600000;
  char buf[32];
  if (hours > 0)
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", int(hours), int(rest / 60000),
                  int(rest / 1000 % 60));
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d", int(rest / 60000), int(rest / 1000 % 60));
  return buf;
}

std::string EstimatedRemainingText(int64_t elapsedMs, int64_t value, int64_t valueMax) {
  // No estimate until more than a twentieth is done; with valueMax 1000 the value must exceed 50.
  if (value == 0 || value <= valueMax / 20) return {};
  const TBarScale bar = ScaleBar(value, valueMax);
  // Nothing to divide by (the empty bar of a value above its maximum, or a
  // position scaled down to 0): no estimate rather than a division by zero.
  if (bar.position <= 0) return {};
  const double remaining =
      double(std::max<int64_t>(elapsedMs, 0)) * double(bar.max - bar.position) / bar.position;
  // The 1e15 cap keeps llround within int64 range; FormatProgressTime then caps the text at a day.
  return FormatProgressTime(int64_t(std::llround(std::min(remaining, 1e15))));
}

std::string DefaultValueText(int code, int64_t value, int64_t valueMax) {
  // Codes 1 and 2 are the plain value and maximum, 3 and 4 the same values through FormatSize, and
  // 5 a whole percentage; any other code gives an empty text.
  switch (code) {
    case 1: return std::to_string(value);
    case 2: return std::to_string(valueMax);
    case 3: return FormatSize(value);
    case 4: return FormatSize(valueMax);
    case 5: {
      if (valueMax <= 0) return "0";
      // More done than planned fills the percentage rather than dividing 0 by 0.
      if (value > valueMax) return "100";
      const TBarScale bar = ScaleBar(value, valueMax);
      if (bar.max <= 0) return "0";
      // Computed on the scaled bar, so maxima beyond 32 bits work too; 1 of 3 gives 33.
      return std::to_string(std::llround(double(bar.position) * 100.0 / bar.max));
    }
    default: return {};
  }
}

void TProgressPanelModel::SetText(const std::string& text, bool names) {
  text_ = text;
  parsed_ = ParseProgressText(text);
  names_ = names;
}

std::string TProgressPanelModel::ValueText(IProgressPanel& self, int code) const {
  if (onUpdate) {
    std::string s = onUpdate(self, code);
    // An empty answer falls through to the default text of that code.
    if (!s.empty()) return s;
  }
  return DefaultValueText(code, value, valueMax);
}

std::vector<std::vector<std::string>> TProgressPanelModel::RowTexts(IProgressPanel& self) const {
  std::vector<std::vector<std::string>> rows(size_t(parsed_.rowCount));
  for (const auto& piece : parsed_.pieces)
    rows[size_t(piece.row)].push_back(piece.text + ValueText(self, piece.code));
  return rows;
}

std::vector<std::string> TProgressPanelModel::TimeTexts() const {
  if (estimation == TEstimation::estNone) return {};
  // Once StopClock has run, the elapsed time stays frozen at the run's length.
  const int64_t elapsed = (stopTick >= 0 ? stopTick : ProgressTickMs()) - startTick;
  return {"Time elapsed : " + FormatProgressTime(elapsed),
          "  Time estimated : " + EstimatedRemainingText(elapsed, value, valueMax)};
}

// ---- Shared dialog rules ----

std::vector<TPanelPlan> PlanPanels(const TProgressRequest& request) {
  const TEstimation est = (request.flags & mf::Estimation) ? TEstimation::estLinear
                                                           : TEstimation::estNone;
  // Only the first panel carries text1Names; the second panel always takes the default names
  // value.
  if (request.text2) return {{request.text1, TEstimation::estNone, request.text1Names}, {*request.text2, est}};
  return {{request.text1, est, request.text1Names}};
}

std::string FinishedCaption(std::string caption) {
  while (!caption.empty() && caption.back() == ' ') caption.pop_back();
  return caption + " - Finished";
}

int ResultAfterWorker(int currentCode, int workerResult) {
  // A code set during the work, such as a Cancel, wins; otherwise worker 0 becomes mrOk and 3
  // stays 3.
  if (currentCode != 0) return currentCode;
  return workerResult != 0 ? workerResult : mrOk;
}

std::exception_ptr RunCatchingAll(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // Catches everything, including exceptions that do not derive from std::exception.
    return std::current_exception();
  }
  return nullptr;
}

std::string InternalErrorLine(const std::exception_ptr& error) {
  std::string what;
  try {
    // Rethrowing is the only way to reach what(); a null pointer or a foreign exception yields
    // "unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return "The operation stopped on an internal error: " + (what.empty() ? std::string("unknown error") : what);
}

// ---- Headless runner ----

THeadlessProgressForm::THeadlessProgressForm(THeadlessProgressRunner& runner,
                                             const TProgressRequest& request)
    : runner_(runner) {
  for (const TPanelPlan& plan : PlanPanels(request)) {
    auto panel = std::make_unique<THeadlessProgressPanel>();
    panel->model.onUpdate = request.onUpdate;
    panel->model.SetText(plan.text, plan.names);
    // SetEstimation also restarts the clock, so elapsed time counts from the form's construction.
    panel->SetEstimation(plan.estimation);
    panels_.push_back(std::move(panel));
  }
  // Registered so that RefreshAllProgressForms and ProgressCancelPending see this form while it
  // runs; the destructor unregisters it.
  RegisterProgressForm(this);
}

THeadlessProgressForm::~THeadlessProgressForm() { UnregisterProgressForm(this); }

IProgressPanel* THeadlessProgressForm::GetPanel(int index) {
  if (index < 0 || index >= int(panels_.size())) return nullptr;
  return panels_[size_t(index)].get();
}

void THeadlessProgressForm::AddLog(const std::string& line) {
  log_.push_back(line);
}

void THeadlessProgressForm::ProcessMessages() {
  // Refreshing first lets the test hook see current rows before it presses a button.
  RefreshPanels();
  if (runner_.onProcessMessages) runner_.onProcessMessages(*this);
}

void THeadlessProgressForm::SetCaption(const std::string& caption) {
  runner_.lastCaption = caption;
  runner_.captions.push_back(caption);
}

void THeadlessProgressForm::RefreshPanels() {
  for (auto& p : panels_) {
    p->rows = p->model.RowTexts(*p);
    std::vector<std::string> times = p->model.TimeTexts();
    if (!times.empty()) p->rows.push_back(std::move(times));
  }
}

int THeadlessProgressRunner::Execute(const TProgressRequest& request) {
  THeadlessProgressForm form(*this, request);
  lastCaption = request.caption;
  captions.clear();
  lastShown = false;
  lastError = nullptr;
  // A non-zero start code skips the worker and leaves lastShown false.
  int code = request.onStart ? request.onStart(form) : 0;
  form.SetResultCode(code);
  if (code == 0) {
    lastShown = true;
    if (request.onExecute) {
      // The worker runs first: a Cancel pressed while it works is the code
      // it leaves behind.
      int workerResult = 0;
      // An exception out of the worker is logged and ends the run as mrAbort, unless a code such
      // as Cancel was already set.
      if ((lastError = RunCatchingAll([&] { workerResult = request.onExecute(form); }))) {
        form.AddLog(InternalErrorLine(lastError));
        form.SetResultCode(form.ResultCode() != 0 ? form.ResultCode() : mrAbort);
      } else {
        form.SetResultCode(ResultAfterWorker(form.ResultCode(), workerResult));
      }
    } else {
      form.SetResultCode(ResultAfterWorker(form.ResultCode(), 0));
    }
    if (request.flags & mf::KeepOpen) lastCaption = FinishedCaption(lastCaption);
  }
  // Clocks stop before the last refresh, so the kept time rows show the length of the run.
  for (int i = 0; i < form.GetPanelCount(); ++i) form.Panel(i).model.StopClock();
  form.RefreshPanels();
  lastLog = form.LogLines();
  lastRows.clear();
  for (int i = 0; i < form.GetPanelCount(); ++i) lastRows.push_back(form.Panel(i).rows);
  return form.ResultCode();
}

}  // namespace vt
