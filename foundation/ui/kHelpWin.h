#pragma once
// The program's help: a manual of topics, one Markdown file a topic, with a
// table from help context to topic ("help-contexts.txt"; "index.md" is the
// contents page), shown in a help window of the program's own, so that it
// works on any desktop. The help function of the message service opens a help
// context's topic here; a field of a preference page shows its topic in a
// popup beside the field, whose links open their topics in the help window.
#include <QTextBrowser>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QLineEdit;
class QToolButton;

namespace vt {

// One manual folder and its table of help contexts.
class THelpManual {
 public:
  static constexpr const char* kContextTable = "help-contexts.txt";
  static constexpr const char* kContentsPage = "index.md";

  explicit THelpManual(std::string folder);

  // The folder holds the table and the contents page.
  bool IsInstalled() const { return installed_; }
  // The same, asked without reading the table (a start asks it of the
  // folders where the manual may be).
  static bool IsInstalledAt(const std::string& folder);
  // The folder, ending in "/".
  const std::string& Folder() const { return folder_; }
  // Context -> topic file name, as the table lists them.
  const std::map<int, std::string>& Contexts() const { return contexts_; }
  // The full path of a context's topic (0: the contents page); "" when the
  // table names none or its file is missing.
  std::string TopicPath(int helpContext) const;

  struct THit {
    std::string path;
    std::string title;
  };
  // The topics that hold every word of `words` (without regard to case), the
  // ones with the words in their title first, then by name.
  std::vector<THit> Search(const std::string& words) const;

  // A topic's title: the text of its first heading, else its file name.
  static std::string TitleOf(const std::string& path);
  // A table's lines: "<context> <topic file>", blanks or a tab between; a
  // line beginning with "#" and an empty line say nothing. A line that is
  // neither is reported in `errors` (with its number) and skipped.
  static std::map<int, std::string> ParseContextTable(const std::string& text, std::vector<std::string>* errors);

 private:
  std::string folder_;
  bool installed_ = false;
  std::map<int, std::string> contexts_;
};

// Where the manual is: "manual/" beside the program in the build tree, else
// share/doc/vantorel/ of the prefix the program is installed in (the program
// is PREFIX/lib/vantorel/vantorel). "" when neither holds a manual.
std::string DefaultHelpFolder();

// The manual the help function shows (the program's help file); empty, and
// so no help, until the program sets it.
void SetHelpFile(const std::string& folder);
const std::string& HelpFile();

// The text view of the help window: topic files load as Markdown, and the
// address "search:<words>" is the page of the topics holding the words.
class THelpBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit THelpBrowser(QWidget* parent = nullptr) : QTextBrowser(parent) {}
  QVariant loadResource(int type, const QUrl& name) override;
  const THelpManual* manual = nullptr;
};

// The one help window of the run: the topic, with Contents, Back and Forward
// and a search field above it; Escape closes it.
class THelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit THelpWindow(const std::string& folder);

  const THelpManual& Manual() const { return manual_; }
  // Shows a topic file (a full path) and brings the window to the front.
  void ShowTopic(const std::string& path);
  // Shows the search page of the words.
  void ShowSearch(const QString& words);
  // The title of the topic shown.
  QString TopicTitle() const { return topicTitle_; }

  THelpBrowser* Browser;
  QToolButton *ContentsButton, *BackButton, *ForwardButton;
  QLineEdit* SearchEdit;

 private:
  void SourceChanged(const QUrl& url);
  void Present();

  THelpManual manual_;
  QString topicTitle_;
};

// Opens the topic of a help context (0: the contents page) in the help
// window, made on first use; false when no manual is installed or the table
// has no topic for the context.
bool ShowHelpTopic(int helpContext);
// Shows the topic of a field's help context in a popup at the centre of the
// control; false as above.
bool ShowHelpPopup(int helpContext, QWidget* control);
// The help window, when one was made.
THelpWindow* HelpWindow();
// Closes and frees the help window (the end of the run, and tests).
void FreeHelpWindow();

}  // namespace vt
