#pragma once
// The commands of a window: each is one QAction with its text, glyph,
// shortcut and help context, owned by the window and added to it, so that its
// shortcut works whatever menu or bar shows it; the menu item and the tool
// button of a command show that same action, so all three are enabled
// together by the window's one enabling function.
#include <QKeySequence>
#include <QString>
#include <functional>
#include <map>
#include <string>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace vt {

class TCommandSet {
 public:
  explicit TCommandSet(QWidget* window) : window_(window) {}

  // A command named `name` (its objectName); `glyph` names a picture of the
  // program's icons (":/vantorel/<glyph>.png"), `hint` its tool tip.
  QAction* Add(const char* name, const QString& text, const QKeySequence& shortcut = {},
               std::function<void()> handler = {}, int helpContext = 0);
  QAction* Find(const std::string& name) const;
  // Adds the command to the menu and returns it.
  QAction* AddTo(QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut = {},
                 std::function<void()> handler = {}, int helpContext = 0);
  // A glyph-only tool button showing the command (its glyph and hint).
  QToolButton* MakeButton(QWidget* parent, const char* buttonName, const char* command, const char* glyph,
                          const QString& hint);
  // Every command enabled or disabled at once.
  void EnableAll(bool enabled);
  const std::map<std::string, QAction*>& All() const { return actions_; }

 private:
  QWidget* window_;
  std::map<std::string, QAction*> actions_;
};

// The help context a command carries; 0 for none.
int CommandHelpContext(const QAction* action);

// F1 while the menu or one of its submenus is open closes the menus and shows
// the help of the highlighted item's context, else of the nearest menu's (a
// menu's context is its menu action's "helpContext" property).
void InstallMenuHelp(QMenu* menu);
// The context F1 shows for the open menu: its highlighted item's, else its
// own or the nearest enclosing menu's; 0 for none.
int MenuHelpContext(const QMenu* menu);

}  // namespace vt
