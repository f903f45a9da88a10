/*
 * Implements the message entry points and the service they all end in: each Show... call builds a
 * TMessageRequest and hands it to MessageService().Ask, which goes to the registered service or,
 * while none is set, to a headless one. The file shares a few pieces of process-wide state: the
 * registered service pointer, the application title, and the sets that make the library notices
 * appear once per run. SplitMessageText turns the "~~" or "^^" markers into a caption, lines and
 * display text. ShowMessageBoxOnce adds a remembered answer, either in a caller's variable or in
 * the configuration store.
 */
#include "foundation/kMsgService.h"

#include <cstdio>
#include <set>

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"

namespace vt {

// Built once on first use; the order is the layout order, left to right, matching the bit order.
// Help carries mrNone because pressing it shows help and returns no result.
const std::vector<TMessageButton>& MessageButtons() {
  static const std::vector<TMessageButton> buttons = {
      {mf::Yes, "&Yes", mrYes},          {mf::YesToAll, "Y&es to All", mrYesToAll},
      {mf::No, "&No", mrNo},             {mf::NoToAll, "N&o to All", mrNoToAll},
      {mf::Ok, "OK", mrOk},              {mf::Cancel, "Cancel", mrCancel},
      {mf::Abort, "&Abort", mrAbort},    {mf::Retry, "&Retry", mrRetry},
      {mf::Ignore, "&Ignore", mrIgnore}, {mf::All, "&All", mrAll},
      {mf::Details, "&Details", mrDetails}, {mf::Help, "&Help", mrNone},
  };
  return buttons;
}

std::vector<TMessageButton> ButtonsOf(TMessageFlags flags, int helpContext) {
  // Without a help context the Help bit is cleared, so a box with context 0 never shows a Help
  // button.
  if (helpContext == 0) flags &= ~mf::Help;
  std::vector<TMessageButton> out;
  for (const auto& b : MessageButtons())
    if (flags & b.bit) out.push_back(b);
  return out;
}

// First match wins: Yes|No|Ok gives Ok, and Yes|No gives Yes.
TMessageFlags DefaultButtonOf(TMessageFlags flags) {
  if (flags & mf::Ok) return mf::Ok;
  if (flags & mf::Yes) return mf::Yes;
  if (flags & mf::Retry) return mf::Retry;
  return 0;
}

// Yes|No gives No; Yes|YesToAll gives 0, so Escape presses no button.
TMessageFlags CancelButtonOf(TMessageFlags flags) {
  if (flags & mf::Cancel) return mf::Cancel;
  if (flags & mf::No) return mf::No;
  if (flags & mf::Ok) return mf::Ok;
  return 0;
}

namespace {
// Constructed on first use; it holds the default title until SetApplicationTitle replaces it.
std::string& TitleStore() {
  static std::string title = "Vantorel";
  return title;
}
}  // namespace

const std::string& ApplicationTitle() { return TitleStore(); }
void SetApplicationTitle(const std::string& title) { TitleStore() = title; }

std::string KindCaption(int kind) {
  switch (kind) {
    case mkWarning: return "Warning";
    case mkError: return "Error";
    case mkInformation: return "Information";
    case mkConfirm: return "Confirm";
    default: return ApplicationTitle();
  }
}

TMessageText SplitMessageText(const std::string& msg, const std::string& lineBreak) {
  TMessageText out;
  const size_t tilde = msg.find("~~"), caret = msg.find("^^");
  if (tilde == std::string::npos && caret == std::string::npos) {
    out.text = msg;
    out.lines = {msg};
    return out;
  }
  // npos compares greater than any position, so a missing marker loses. In "a^^b~~c" the caret
  // comes first, so "^^" breaks lines and "~~" stays literal text.
  const std::string marker = tilde < caret ? "~~" : "^^";
  std::string rest = msg;
  // A caption needs the text to begin with the marker and at least one character before the next
  // marker: "~~Title~~Body" gives caption "Title" and rest "Body", while "~~~~x" gives no caption.
  if (rest.compare(0, 2, marker) == 0) {
    rest.erase(0, 2);
    const size_t next = rest.find(marker);
    if (next != std::string::npos && next >= 1) {
      out.caption = rest.substr(0, next);
      rest.erase(0, next + 2);
    }
  }
  for (size_t from = 0;;) {
    const size_t pos = rest.find(marker, from);
    // substr with npos takes the remainder, so "a~~b" yields the lines "a" and "b", and a trailing
    // marker yields a final empty line.
    out.lines.push_back(rest.substr(from, pos == std::string::npos ? pos : pos - from));
    if (pos == std::string::npos) break;
    from = pos + 2;
  }
  // The search resumes after the inserted break, so a break that contains the marker is never
  // rescanned.
  for (size_t pos = rest.find(marker); pos != std::string::npos; pos = rest.find(marker, pos)) {
    rest.replace(pos, 2, lineBreak);
    pos += lineBreak.size();
  }
  out.text = std::move(rest);
  return out;
}

namespace {
THeadlessMessageService& HeadlessService() {
  static THeadlessMessageService service;
  return service;
}
// Null means the headless service answers.
TMessageService* g_service = nullptr;
}  // namespace

TMessageService& MessageService() { return g_service ? *g_service : HeadlessService(); }

TMessageService* SetMessageService(TMessageService* service) {
  TMessageService* previous = g_service;
  g_service = service;
  return previous;
}

// Always mrCancel with the box unticked, so ShowMessageBoxOnce never remembers a headless answer.
TMessageAnswer THeadlessMessageService::Ask(const TMessageRequest& request) {
  const TMessageText t = SplitMessageText(request.msg);
  std::fprintf(stderr, "%s: %s\n", t.caption.empty() ? KindCaption(request.kind).c_str()
                                                     : t.caption.c_str(),
               t.text.c_str());
  return TMessageAnswer{mrCancel, false};
}

void THeadlessMessageService::ShowSystemMessage(const std::string& caption,
                                                const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

// Registers itself during construction and restores the previous service in its destructor. Nested
// instances must therefore be destroyed in reverse order, or a stale pointer is put back.
TScriptedMessageService::TScriptedMessageService() : previous_(SetMessageService(this)) {}

TScriptedMessageService::~TScriptedMessageService() { SetMessageService(previous_); }

TScriptedMessageService& TScriptedMessageService::Then(int result, bool dontShowAgain) {
  script_.push_back([=](const TMessageRequest&) { return TMessageAnswer{result, dontShowAgain}; });
  return *this;
}

TScriptedMessageService& TScriptedMessageService::Then(
    std::function<TMessageAnswer(const TMessageRequest&)> answer) {
  script_.push_back(std::move(answer));
  return *this;
}

// The answer starts as a copy of fallback. The script is consumed front first, and every question
// is recorded in asked, scripted or not.
TMessageAnswer TScriptedMessageService::Ask(const TMessageRequest& request) {
  TMessageAnswer answer = fallback;
  if (script_.empty()) {
    ++unscripted;
  } else {
    auto next = std::move(script_.front());
    script_.pop_front();
    answer = next(request);
  }
  asked.push_back({request, answer});
  return answer;
}

void TScriptedMessageService::ShowSystemMessage(const std::string& caption,
                                                const std::string& text) {
  systemMessages.emplace_back(caption, text);
}

int ShowMessageBox(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                   int helpContext) {
  TMessageRequest r{owner, msg, kind, flags, helpContext, false};
  return MessageService().Ask(r).result;
}

int ShowErrorBox(TWindowRef owner, const std::string& msg, int helpContext) {
  return ShowMessageBox(owner, msg, mkError, mf::Ok | mf::Help, helpContext);
}

int ShowWarningBox(TWindowRef owner, const std::string& msg, int helpContext) {
  return ShowMessageBox(owner, msg, mkWarning, mf::Ok | mf::Help, helpContext);
}

bool ConfirmProceed(TWindowRef owner, const std::string& msg, int helpContext) {
  return ShowMessageBox(owner, msg + "~~Proceed anyway ?", mkConfirm,
                        mf::Yes | mf::No | mf::Help, helpContext) == mrYes;
}

int ShowMessageBoxOnce(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                       int helpContext, int& remembered) {
  // Any nonzero remembered answer is returned without asking the service.
  if (remembered != 0) return remembered;
  TMessageRequest r{owner, msg, kind, flags, helpContext, true};
  const TMessageAnswer a = MessageService().Ask(r);
  // An unticked box resets remembered to 0, so the next call asks again.
  remembered = a.dontShowAgain ? a.result : 0;
  return a.result;
}

int ShowMessageBoxOnce(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                       int helpContext, const std::string& key) {
  int32_t stored = 0;
  // A missing key or a failed read counts as 0. Without a ConfigFile the box is always asked and
  // nothing is stored.
  if (ConfigFile && !ConfigFile->ReadInteger(key, stored)) stored = 0;
  int remembered = stored;
  const int result = ShowMessageBoxOnce(owner, msg, kind, flags, helpContext, remembered);
  // The store is written only when the remembered value changed. A cleared answer is written as an
  // empty string rather than as 0.
  if (ConfigFile && remembered != stored) {
    if (remembered != 0)
      ConfigFile->WriteInteger(key, remembered);
    else
      ConfigFile->WriteString(key, "");
  }
  return result;
}

void SayLibraryReplaced(const std::string& library, const std::string& gone, const std::string& used) {
  // Keyed on the gone path, so each distinct missing path is reported once per run.
  static std::set<std::string> said;
  if (!said.insert(gone).second) return;
  ShowMessageBox(nullptr,
                 "The " + library + " is no longer at:^^" + gone + "^^The one beside the program is used in its place:^^" +
                     used,
                 mkInformation, mf::Ok | mf::Help, kLibraryReplacedHelp);
}

std::string LibraryRefusedText(const std::string& why) {
  return "It is not loaded, as code another user could have changed: " + why;
}

void SayLibraryRefused(const std::string& library, const std::string& why, const std::string& used) {
  static std::set<std::string> said;
  // Keyed on `why`, so a repeated reason is reported only once, whatever library or replacement it
  // names.
  if (!said.insert(why).second) return;
  const std::string instead = used.empty() ? "^^None is used in its place."
                                           : "^^The one beside the program is used in its place:^^" + used;
  ShowMessageBox(nullptr,
                 "The " + library + " is not loaded, as code another user could have changed:^^" + why + "." + instead,
                 mkWarning, mf::Ok | mf::Help, kLibraryRefusedHelp);
}

namespace {
struct TReportLevel {
  const char* caption;
  const char* prefix;
  const char* suffix;
  int kind;
};
const TReportLevel kReportLevels[4] = {
    {"Application level hint", "Hint ", "if this message appears too frequently.", mkInformation},
    {"Application level warning", "Warning ", "if this message appears too frequently.",
     mkWarning},
    {"Application level nonfatal error", "Error ", "when this message will appear.", mkError},
    {"Application level fatal error", "Fatal error ", "when you'll see this message.", mkError},
};
// Clamps severity into the table: -2 becomes the hint level and 7 the fatal level.
const TReportLevel& LevelOf(int severity) {
  return kReportLevels[severity < 0 ? 0 : severity > 3 ? 3 : severity];
}
}  // namespace

std::string ReportErrorText(int severity, int code, const std::string& msg) {
  const TReportLevel& level = LevelOf(severity);
  std::string text = std::string("~~") + level.caption + "~~";
  // A code of 0 or below leaves out the numbered prefix.
  if (code > 0) text += level.prefix + std::to_string(code) + " : ";
  text += msg + "\n\rPlease report us " + level.suffix;
  return text;
}

void ReportError(TWindowRef owner, int severity, int code, const std::string& msg,
                 int helpContext) {
  ShowMessageBox(owner, ReportErrorText(severity, code, msg), LevelOf(severity).kind, mf::Ok | mf::Help,
                 helpContext);
  // Runs after the box returns, for any severity of 3 or more, including values clamped down to
  // fatal.
  if (severity >= 3) MessageService().RequestTerminate();
}

}  // namespace vt
