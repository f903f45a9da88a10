/*
 * Implements the program's help. THelpManual reads a manual folder's context table, resolves topic
 * paths and searches the topic files. THelpBrowser answers "search:" addresses with an HTML list
 * of hits from that manual, and THelpWindow puts the browser below Contents, Back and Forward
 * buttons and a search field. A single window is kept in a guarded pointer, and WindowOfHelpFile
 * rebuilds it whenever the folder given to SetHelpFile changes. ShowHelpTopic opens a context's
 * topic in that window, while ShowHelpPopup renders the topic into a What's This popup whose links
 * are routed to the window through an event filter.
 */
#include "foundation/ui/kHelpWin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <QWhatsThisClickedEvent>
#include <QWindow>

#include <algorithm>
#include <filesystem>

#include "foundation/kAppPaths.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

namespace {

// A topic is a page of text; anything larger is not one of ours.
constexpr qint64 kMaxTopicBytes = 1 << 20;
// Contexts are small numbers; a larger one is a typing error in the table.
constexpr long kMaxHelpContext = 999999;

QString ReadTopic(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened and one over kMaxTopicBytes both read as empty text, which is
  // then a topic with no words and no heading.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTopicBytes) return {};
  return QString::fromUtf8(file.readAll());
}

bool IsTopicFileName(const std::string& name) {
  // Example: "a.md" passes; ".md" is too short, "x/a.md" holds a slash and ".a.md" starts with a
  // dot, so all three fail.
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0 && name.find('/') == std::string::npos &&
         name[0] != '.';
}

// The separator of the words searched for, compiled once for the run, when
// the first search asks for it.
const QRegularExpression& Blanks() {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return blanks;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; such a path counts
  // as no file.
  return std::filesystem::is_regular_file(path, ec);
}

// The words of a topic as a reader sees them: link targets left out.
QString SearchableText(const QString& markdown) {
  // Example: "[see](b.md)" becomes "[see]", so a search for "md" does not match through a link
  // target.
  static const QRegularExpression linkTarget(QStringLiteral("\\]\\([^)]*\\)"));
  QString text = markdown;
  text.replace(linkTarget, QStringLiteral("]"));
  return text.toCaseFolded();
}

// The title of the topic read from `path`: its first heading, else its file name.
std::string TitleIn(const QString& markdown, const std::string& path) {
  for (const QString& line : markdown.split(QLatin1Char('\n'))) {
    // Only a level-one heading counts; "## Part" lines are passed over and the scan goes on.
    if (line.startsWith(QStringLiteral("# "))) return line.mid(2).trimmed().toStdString();
  }
  return std::filesystem::path(path).filename().string();
}

QString SearchPageHtml(const THelpManual& manual, const QString& words) {
  QString html = QStringLiteral("<h1>Search: %1</h1>").arg(words.toHtmlEscaped());
  const auto hits = manual.Search(words.toStdString());
  if (hits.empty()) return html + QStringLiteral("<p>No topic holds all of these words.</p>");
  html += QStringLiteral("<ul>");
  for (const auto& hit : hits)
    html += QStringLiteral("<li><a href=\"%1\">%2</a></li>")
                .arg(QUrl::fromLocalFile(QString::fromStdString(hit.path)).toString(QUrl::FullyEncoded),
                     QString::fromStdString(hit.title).toHtmlEscaped());
  return html + QStringLiteral("</ul>");
}

// Tables of a topic read as tables: a little room in the cells and one line
// between them (Markdown gives none).
void SpaceOutTables(QTextDocument* document) {
  // Only the root frame's direct children are visited, so a table nested inside another frame
  // keeps its own format.
  for (QTextFrame* frame : document->rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table) continue;
    QTextTableFormat format = table->format();
    format.setCellPadding(4);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
    format.setBorder(1);
    format.setBorderBrush(QColor(160, 160, 160));
    table->setFormat(format);
  }
}

std::string& HelpFileStore() {
  static std::string folder;
  return folder;
}

QPointer<THelpWindow>& WindowStore() {
  static QPointer<THelpWindow> window;
  return window;
}

}  // namespace

// ---- THelpManual ----

THelpManual::THelpManual(std::string folder) : folder_(AddTrailingSlash(std::move(folder))) {
  // A folder without the table or the contents page leaves installed_ false and contexts_ empty,
  // so TopicPath and Search return nothing.
  if (!IsInstalledAt(folder_)) return;
  // No error list is passed: bad lines are simply dropped from the table.
  contexts_ = ParseContextTable(ReadTopic(folder_ + kContextTable).toStdString(), nullptr);
  installed_ = true;
}

bool THelpManual::IsInstalledAt(const std::string& folder) {
  const std::string f = AddTrailingSlash(folder);
  // No folder names none, not the working folder.
  return !f.empty() && f != "/" && IsFile(f + kContextTable) && IsFile(f + kContentsPage);
}

std::map<int, std::string> THelpManual::ParseContextTable(const std::string& text, std::vector<std::string>* errors) {
  std::map<int, std::string> table;
  const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Fields stand between runs of blanks: read at every start, the table
    // is split without a regular expression (compiling one costs the start
    // more than the whole table).
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // simplified turns tabs and runs of blanks into single spaces, so "12\tintro.md" gives exactly
    // two fields.
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    bool isNumber = false;
    const long context = fields.value(0).toLong(&isNumber);
    const std::string topic = fields.value(1).toStdString();
    // A repeated context keeps the topic from its first line, and the later line is reported as an
    // error.
    const bool good = fields.size() == 2 && isNumber && context > 0 && context <= kMaxHelpContext &&
                      IsTopicFileName(topic) && !table.count(int(context));
    if (good)
      table[int(context)] = topic;
    else if (errors)
      errors->push_back("line " + std::to_string(i + 1) + ": " + line.toStdString());
  }
  return table;
}

std::string THelpManual::TopicPath(int helpContext) const {
  if (!installed_) return {};
  std::string name = kContentsPage;
  // Context 0 means the contents page without a lookup; a context missing from the table gives an
  // empty path.
  if (helpContext != 0) {
    auto it = contexts_.find(helpContext);
    if (it == contexts_.end()) return {};
    name = it->second;
  }
  const std::string path = folder_ + name;
  // The table may name a file that is not in the folder; that also gives an empty path.
  return IsFile(path) ? path : std::string();
}

std::string THelpManual::TitleOf(const std::string& path) { return TitleIn(ReadTopic(path), path); }

std::vector<THelpManual::THit> THelpManual::Search(const std::string& words) const {
  const QStringList wanted =
      QString::fromStdString(words).toCaseFolded().split(Blanks(), Qt::SkipEmptyParts);
  std::vector<std::pair<bool, THit>> found;
  if (!installed_ || wanted.isEmpty()) return {};
  const QStringList files = QDir(QString::fromStdString(folder_)).entryList({QStringLiteral("*.md")}, QDir::Files,
                                                                             QDir::Name);
  for (const QString& file : files) {
    const std::string path = folder_ + file.toStdString();
    const QString markdown = ReadTopic(path);
    const QString text = SearchableText(markdown);
    // Each word matches as a substring, so "play" is found in "player".
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const QString& w) { return text.contains(w); });
    if (!all) continue;
    THit hit{path, TitleIn(markdown, path)};
    const QString title = QString::fromStdString(hit.title).toCaseFolded();
    // A hit counts as a title hit when any one of the words appears in its title.
    const bool inTitle = std::any_of(wanted.begin(), wanted.end(), [&](const QString& w) { return title.contains(w); });
    found.emplace_back(inTitle, std::move(hit));
  }
  // The comparator puts title hits first; stable_sort keeps name order inside both groups.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first && !b.first; });
  std::vector<THit> hits;
  for (auto& f : found) hits.push_back(std::move(f.second));
  return hits;
}

std::string DefaultHelpFolder() {
  const std::string exe = ExecutableFolder();
  for (const std::string& folder : {exe + "manual/", exe + "../../share/doc/vantorel/"}) {
    if (THelpManual::IsInstalledAt(folder)) {
      std::error_code ec;
      const auto canonical = std::filesystem::canonical(folder, ec);
      // The canonical form ends in a slash, like the folder THelpManual keeps; when
      // canonicalisation fails, the folder is returned as it was built.
      return ec ? folder : AddTrailingSlash(canonical.string());
    }
  }
  return {};
}

void SetHelpFile(const std::string& folder) { HelpFileStore() = folder; }
const std::string& HelpFile() { return HelpFileStore(); }

// ---- THelpBrowser ----

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
  // The words of a search are the URL's path; without a manual, the address goes to the default
  // loader.
  if (name.scheme() == QLatin1String("search") && manual) return SearchPageHtml(*manual, name.path());
  return QTextBrowser::loadResource(type, name);
}

// ---- THelpWindow ----

THelpWindow::THelpWindow(const std::string& folder) : QWidget(nullptr, Qt::Window), manual_(folder) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Vantorel Help"));
  setWindowIcon(QApplication::windowIcon());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  auto* bar = new QHBoxLayout;
  outer->addLayout(bar);
  const auto button = [this, bar](const char* name, const QString& text, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(b);
    return b;
  };
  ContentsButton = button("ContentsButton", QStringLiteral("&Contents"), QStringLiteral("The list of topics"));
  BackButton = button("BackButton", QStringLiteral("&Back"), QStringLiteral("The topic shown before (Alt+Left)"));
  ForwardButton = button("ForwardButton", QStringLiteral("&Forward"), QStringLiteral("Alt+Right"));
  bar->addStretch(1);
  auto* searchLabel = new QLabel(QStringLiteral("&Search:"), this);
  bar->addWidget(searchLabel);
  SearchEdit = new QLineEdit(this);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setPlaceholderText(QStringLiteral("words to find"));
  SearchEdit->setClearButtonEnabled(true);
  searchLabel->setBuddy(SearchEdit);
  bar->addWidget(SearchEdit, 1);

  Browser = new THelpBrowser(this);
  Browser->setObjectName(QStringLiteral("Topic"));
  // The browser points at manual_, a member of this window, and the browser is a child widget, so
  // the pointer lives as long as the browser.
  Browser->manual = &manual_;
  Browser->setOpenExternalLinks(true);
  outer->addWidget(Browser, 1);

  // Both buttons start disabled, and the browser's availability signals enable them once it has a
  // history.
  BackButton->setEnabled(false);
  ForwardButton->setEnabled(false);
  connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QWidget::setEnabled);
  connect(Browser, &QTextBrowser::forwardAvailable, ForwardButton, &QWidget::setEnabled);
  connect(BackButton, &QToolButton::clicked, Browser, &QTextBrowser::backward);
  connect(ForwardButton, &QToolButton::clicked, Browser, &QTextBrowser::forward);
  connect(ContentsButton, &QToolButton::clicked, this,
          [this] { ShowTopic(manual_.Folder() + THelpManual::kContentsPage); });
  connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { ShowSearch(SearchEdit->text()); });
  connect(Browser, &QTextBrowser::sourceChanged, this, &THelpWindow::SourceChanged);
  CloseOnEscape(this);
  resize(660, 540);
}

void THelpWindow::ShowTopic(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  if (Browser->source() == url)
    Browser->reload();
  else
    Browser->setSource(url, QTextDocument::MarkdownResource);
  Present();
}

void THelpWindow::ShowSearch(const QString& words) {
  if (words.trimmed().isEmpty()) return;
  QUrl url;
  url.setScheme(QStringLiteral("search"));
  // simplified collapses inner whitespace, so "a   b" and "a b" give the same address and the same
  // title.
  url.setPath(words.simplified());
  Browser->setSource(url, QTextDocument::HtmlResource);
  Present();
}

void THelpWindow::SourceChanged(const QUrl& url) {
  topicTitle_ = url.scheme() == QLatin1String("search")
                    ? QStringLiteral("Search: ") + url.path()
                    : QString::fromStdString(THelpManual::TitleOf(url.toLocalFile().toStdString()));
  setWindowTitle(topicTitle_ + QStringLiteral(" - Vantorel Help"));
  // Every newly loaded document comes with Markdown's default table format, so the tables are
  // reformatted on each change of source.
  SpaceOutTables(Browser->document());
}

// The window stays usable while a modal dialog (the box whose Help was
// pressed, the Preferences) waits: it is that dialog's transient window, and
// a modal dialog blocks no window of its own.
void THelpWindow::Present() {
  QWidget* modal = QApplication::activeModalWidget();
  // When the help window is itself the modal widget, it gets no transient parent from itself.
  if (modal == this) modal = nullptr;
  // No native window means the window has never been shown; it is centred only then, on the modal
  // dialog or else on the active window.
  const bool first = !windowHandle();
  if (first) {
    CenterControlAt(this, GetControlCenter(modal ? modal : QApplication::activeWindow()));
    // create() makes the native window, so setTransientParent below has one to act on.
    create();
  }
  // With no modal dialog the transient parent is cleared, so the window stops following a dialog
  // that has since closed.
  windowHandle()->setTransientParent(modal ? modal->window()->windowHandle() : nullptr);
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  Browser->setFocus();
}

// ---- The help function's two ways ----

namespace {
// The help window of the help file, made again when the file changed.
THelpWindow* WindowOfHelpFile() {
  QPointer<THelpWindow>& window = WindowStore();
  if (HelpFile().empty()) return nullptr;
  // A window built for another folder is freed and made again; the comparison uses the
  // trailing-slash form the manual stores.
  if (window && window->Manual().Folder() != AddTrailingSlash(HelpFile())) FreeHelpWindow();
  if (!window) {
    auto* made = new THelpWindow(HelpFile());
    // A folder without a manual gives no window and keeps none, so the next call tries again.
    if (!made->Manual().IsInstalled()) {
      delete made;
      return nullptr;
    }
    window = made;
  }
  return window;
}
}  // namespace

bool ShowHelpTopic(int helpContext) {
  THelpWindow* window = WindowOfHelpFile();
  if (!window) return false;
  const std::string path = window->Manual().TopicPath(helpContext);
  if (path.empty()) return false;
  window->ShowTopic(path);
  return true;
}

namespace {
// A link of a field's popup opens its topic in the help window, as a link
// of the window does; the popup closes.
class TPopupLinks : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Events other than a link click pass through unchanged.
    if (event->type() != QEvent::WhatsThisClicked) return QObject::eventFilter(watched, event);
    const std::string href = static_cast<QWhatsThisClickedEvent*>(event)->href().toStdString();
    QWhatsThis::hideText();
    // Only a bare topic file name opens a topic; any other link just closes the popup, since the
    // event is consumed either way.
    if (IsTopicFileName(href)) {
      if (THelpWindow* window = WindowOfHelpFile()) {
        const std::string path = window->Manual().Folder() + href;
        if (IsFile(path)) window->ShowTopic(path);
      }
    }
    return true;
  }
};

void OpenPopupLinksIn(QWidget* control) {
  static const char* const kName = "HelpPopupLinks";
  // The filter is named and looked for among the control's direct children, so repeated popups on
  // one control install it only once.
  if (control->findChild<TPopupLinks*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return;
  auto* links = new TPopupLinks(control);
  links->setObjectName(QLatin1String(kName));
  control->installEventFilter(links);
}
}  // namespace

bool ShowHelpPopup(int helpContext, QWidget* control) {
  if (!control) return false;
  // Each popup builds a short-lived manual from the help folder and rereads its table; no help
  // window is made unless a link is followed.
  const std::string path = THelpManual(HelpFile()).TopicPath(helpContext);
  if (path.empty()) return false;
  // A note beside a field: its title in bold, not as a page's heading.
  QString markdown = ReadTopic(path);
  if (markdown.startsWith(QStringLiteral("# "))) {
    const qsizetype end = markdown.indexOf(QLatin1Char('\n'));
    // Example: "# Volume\nText" becomes "**Volume**\nText", and a file holding only the heading
    // line becomes the bold title alone.
    markdown = QStringLiteral("**") + markdown.mid(2, end < 0 ? -1 : end - 2).trimmed() + QStringLiteral("**") +
               (end < 0 ? QString() : markdown.mid(end));
  }
  QTextDocument text;
  text.setMarkdown(markdown);
  SpaceOutTables(&text);
  OpenPopupLinksIn(control);
  // The popup shows HTML converted from the Markdown document, placed at the control's centre.
  QWhatsThis::showText(GetControlCenter(control), text.toHtml(), control);
  return true;
}

THelpWindow* HelpWindow() { return WindowStore(); }

void FreeHelpWindow() {
  QPointer<THelpWindow>& window = WindowStore();
  // When no window exists the pointer is null, and deleting it does nothing.
  delete window.data();
  window = nullptr;
}

}  // namespace vt
