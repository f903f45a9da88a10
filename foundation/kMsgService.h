#pragma once
// The one road every message box, question and report of the program takes.
// The entry points (ShowMessageBox and its kinds, ShowMessageBoxOnce,
// ReportError) compose the request; a registered TMessageService shows it.
// The windowed service lives in foundation/ui; without one, a headless service
// answers as closing the box would, so workers and tools run without a screen.
// Tests install a TScriptedMessageService that answers from a script.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vt {

// The window a box is placed against; nullptr stands for the screen. Opaque at
// this level so that plain code can hand a dialog on without knowing the toolkit.
using TWindowRef = void*;

// Button bits (laid out left to right in bit order) and option bits.
using TMessageFlags = uint32_t;
namespace mf {
constexpr TMessageFlags Yes = 0x1, YesToAll = 0x2, No = 0x4, NoToAll = 0x8, Ok = 0x10,
                        Cancel = 0x20, Abort = 0x40, Retry = 0x80, Ignore = 0x100, All = 0x200,
                        Details = 0x400, Help = 0x800;
constexpr TMessageFlags ButtonMask = 0xFFF;
constexpr TMessageFlags LeftJustify = 0x1000000, RightJustify = 0x2000000,
                        CancelOnDeactivate = 0x4000000;
// Progress dialog only.
constexpr TMessageFlags Estimation = 0x10000000, KeepOpen = 0x20000000;
}  // namespace mf

// Results of the buttons (Help has none: it shows help and leaves the box open).
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrDetails = 143,
};

// Kinds of box: the caption and icon they bring.
enum TMessageKind : int {
  mkPlain = 0,        // application title, no icon
  mkApplication = 1,  // application title, the program's icon
  mkWarning = 2,
  mkError = 3,
  mkInformation = 4,
  mkConfirm = 5,
};

struct TMessageButton {
  TMessageFlags bit;
  const char* caption;
  int result;  // 0 for Help
};

// The twelve buttons in layout order.
const std::vector<TMessageButton>& MessageButtons();
// The buttons a box with these flags shows, in order; Help only with a help context.
std::vector<TMessageButton> ButtonsOf(TMessageFlags flags, int helpContext);
// The default button (OK, else Yes, else Retry) and the one Escape presses
// (Cancel, else No, else OK); 0 when the box has none.
TMessageFlags DefaultButtonOf(TMessageFlags flags);
TMessageFlags CancelButtonOf(TMessageFlags flags);

const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& title);
// "Warning", "Error", "Information", "Confirm", else the application title.
std::string KindCaption(int kind);

// A message text after its markers were read: "~~" or "^^", whichever comes
// first, breaks lines; a text that begins with the marker may carry the box's
// caption up to the next marker.
struct TMessageText {
  std::string caption;  // empty: the kind's caption
  std::string text;     // markers replaced by `lineBreak`
  std::vector<std::string> lines;  // the text's lines, between its markers
};
TMessageText SplitMessageText(const std::string& msg, const std::string& lineBreak = "\n");

struct TMessageRequest {
  TWindowRef owner = nullptr;
  std::string msg;  // with its markers, as the caller wrote it
  int kind = mkPlain;
  TMessageFlags flags = mf::Ok;
  int helpContext = 0;
  bool offerDontShowAgain = false;  // the "Don't show this message again" box
};

struct TMessageAnswer {
  int result = mrCancel;
  bool dontShowAgain = false;
};

class TMessageService {
 public:
  virtual ~TMessageService() = default;
  virtual TMessageAnswer Ask(const TMessageRequest& request) = 0;
  // The system's own plain box, for the very last report of a run (a failed
  // save of the configuration), shown when the program's windows are gone.
  virtual void ShowSystemMessage(const std::string& caption, const std::string& text) = 0;
  // A fatal report was shown: the program ends once control returns to its loop.
  virtual void RequestTerminate() = 0;
  // The help topic of a help context (the Help buttons; 0 the contents).
  virtual void ShowHelp(int helpContext) = 0;
  // The help topic of a field's help context, in a popup beside the field
  // (`control`, the field's window); the plain topic when there is no popup.
  virtual void ShowHelpPopup(int helpContext, TWindowRef control) {
    (void)control;
    ShowHelp(helpContext);
  }
};

// The registered service (the headless one when none is). Setting returns the
// previous one; nullptr puts the headless service back. The caller keeps
// ownership of what it registers.
TMessageService& MessageService();
TMessageService* SetMessageService(TMessageService* service);

// Writes every box to standard error and answers as closing it would (2), so a
// worker without a screen never retries forever. Help and terminate do nothing.
class THeadlessMessageService : public TMessageService {
 public:
  TMessageAnswer Ask(const TMessageRequest& request) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void RequestTerminate() override {}
  void ShowHelp(int) override {}
};

// Answers from a script, in order, and records everything asked. Installs
// itself while it lives. When the script runs out the answer is `fallback`
// (closing the box, 2, unless a test sets another) and `unscripted` counts it.
class TScriptedMessageService : public TMessageService {
 public:
  struct TAsked {
    TMessageRequest request;
    TMessageAnswer answer;
  };
  TScriptedMessageService();
  ~TScriptedMessageService() override;
  TScriptedMessageService(const TScriptedMessageService&) = delete;
  TScriptedMessageService& operator=(const TScriptedMessageService&) = delete;

  TScriptedMessageService& Then(int result, bool dontShowAgain = false);
  // An answer computed from the request (and the moment it is asked).
  TScriptedMessageService& Then(std::function<TMessageAnswer(const TMessageRequest&)> answer);

  TMessageAnswer Ask(const TMessageRequest& request) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void RequestTerminate() override { ++terminateRequests; }
  void ShowHelp(int helpContext) override { helpShown.push_back(helpContext); }
  void ShowHelpPopup(int helpContext, TWindowRef) override { helpPopups.push_back(helpContext); }

  std::vector<TAsked> asked;
  std::vector<std::pair<std::string, std::string>> systemMessages;
  std::vector<int> helpShown;
  std::vector<int> helpPopups;
  int terminateRequests = 0;
  int unscripted = 0;
  TMessageAnswer fallback{mrCancel, false};

 private:
  std::deque<std::function<TMessageAnswer(const TMessageRequest&)>> script_;
  TMessageService* previous_;
};

int ShowMessageBox(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                   int helpContext);
int ShowErrorBox(TWindowRef owner, const std::string& msg, int helpContext);
int ShowWarningBox(TWindowRef owner, const std::string& msg, int helpContext);
// Msg + "~~Proceed anyway ?" with Yes, No (and Help); true for Yes.
bool ConfirmProceed(TWindowRef owner, const std::string& msg, int helpContext);
// Returns `remembered` at once when it is not 0; otherwise asks with the
// "Don't show this message again" box and sets `remembered` to the answer when
// the box was ticked, else to 0. The caller keeps it under a "Dont..." key.
int ShowMessageBoxOnce(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                       int helpContext, int& remembered);
// The same with the answer kept in the configuration store under `key` (a name
// beginning with "Dont"): a stored answer is returned without asking; a ticked
// box stores the answer, an unticked one removes it.
int ShowMessageBoxOnce(TWindowRef owner, const std::string& msg, int kind, TMessageFlags flags,
                       int helpContext, const std::string& key);
// A library path stored in the settings that no longer exists (the prefix it
// was installed in went) and the library beside the program taken in its
// place: said once a run for each gone path, as information. `library` names
// it for the user ("library of the Lame MP3 Encoder").
void SayLibraryReplaced(const std::string& library, const std::string& gone, const std::string& used);
// A library a setting names that is not loaded because another user could
// have put code in it (`why` names the path and the reason), and the library
// beside the program used for the run in its place (`used`, or empty when
// there is none): said once a run for each reason, as a warning.
void SayLibraryRefused(const std::string& library, const std::string& why, const std::string& used);
// What a box or a command line says of such a library it refuses.
std::string LibraryRefusedText(const std::string& why);
// A numbered internal report; severity 0 hint .. 3 fatal (which ends the program).
void ReportError(TWindowRef owner, int severity, int code, const std::string& msg,
                 int helpContext);
// The text ReportError shows (level caption as the box's caption).
std::string ReportErrorText(int severity, int code, const std::string& msg);

}  // namespace vt
