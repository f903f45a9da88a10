/*
 * Keeps a window's named commands as QActions and links them to menus, tool buttons and F1 help.
 * TCommandSet::Add creates each action as a child of the window and adds it to the window, keyed
 * by name, so a menu (AddTo) and a tool button (MakeButton) show one shared action and EnableAll
 * reaches every copy. Help contexts travel as each action's "helpContext" property.
 * MenuHelpContext reads that property from the highlighted item or the menu chain, and the F1
 * filter that InstallMenuHelp puts on a menu tree uses it to close the menus and open help.
 */
#include "foundation/ui/kCommands.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "foundation/kMsgService.h"

namespace vt {

QAction* TCommandSet::Add(const char* name, const QString& text, const QKeySequence& shortcut,
                          std::function<void()> handler, int helpContext) {
  // The window is the parent and so owns the action. A later Add with the same name replaces the
  // map entry, but the earlier action stays on the window.
  auto* action = new QAction(text, window_);
  action->setObjectName(name);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (helpContext != 0) action->setProperty("helpContext", helpContext);
  // The handler is moved into the lambda, and the window is the context object, so the connection
  // ends when the window is destroyed. An empty handler leaves triggered unconnected.
  if (handler) QObject::connect(action, &QAction::triggered, window_, [handler = std::move(handler)] { handler(); });
  // Added to the window itself: the shortcut works while the window is
  // active, also with its bars hidden.
  window_->addAction(action);
  // Find, MakeButton and EnableAll all reach commands through this map.
  actions_[name] = action;
  return action;
}

QAction* TCommandSet::AddTo(QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut,
                            std::function<void()> handler, int helpContext) {
  QAction* action = Add(name, text, shortcut, std::move(handler), helpContext);
  menu->addAction(action);
  return action;
}

QAction* TCommandSet::Find(const std::string& name) const {
  auto it = actions_.find(name);
  // Returns null for an unknown name, so callers must check.
  return it == actions_.end() ? nullptr : it->second;
}

QToolButton* TCommandSet::MakeButton(QWidget* parent, const char* buttonName, const char* command, const char* glyph,
                                     const QString& hint) {
  QAction* action = Find(command);
  // There is no button for a command that was never added.
  if (!action) return nullptr;
  // The icon and tool tip are set on the shared action, so its menu item shows the same glyph,
  // taken from ":/vantorel/<glyph>.png".
  action->setIcon(QIcon(QStringLiteral(":/vantorel/%1.png").arg(QLatin1String(glyph))));
  action->setToolTip(hint);
  auto* button = new QToolButton(parent);
  button->setObjectName(buttonName);
  button->setDefaultAction(action);
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  // A tool bar's buttons are not stops of Tab: their commands are the menu's.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAccessibleName(hint);
  return button;
}

void TCommandSet::EnableAll(bool enabled) {
  for (auto& [name, action] : actions_) action->setEnabled(enabled);
}

// An action without the property yields toInt() of an invalid variant, which is 0.
int CommandHelpContext(const QAction* action) { return action ? action->property("helpContext").toInt() : 0; }

int MenuHelpContext(const QMenu* menu) {
  if (menu)
    if (const int context = CommandHelpContext(menu->activeAction()); context != 0) return context;
  // Climbs through QMenu parents only, checking each menu's own menuAction, and stops at the first
  // ancestor that is not a menu. A submenu reaches its enclosing menu's context only if it is
  // parented to that menu.
  for (const QObject* o = menu; o; o = o->parent()) {
    const auto* m = qobject_cast<const QMenu*>(o);
    if (!m) break;
    if (const int context = CommandHelpContext(m->menuAction()); context != 0) return context;
  }
  return 0;
}

namespace {
class TMenuHelpFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only a bare F1 is handled; other keys, or F1 with a modifier, go on to the menu.
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
    const int context = MenuHelpContext(qobject_cast<QMenu*>(watched));
    // With no context anywhere, F1 is left to the menu's normal handling.
    if (context == 0) return false;
    // Closes nested popups from the innermost out. The break stops the loop when a popup refuses
    // to close, which would otherwise spin forever.
    while (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      if (QApplication::activePopupWidget() == popup) break;
    }
    // Once the menus are gone, as a click on a help command would.
    QTimer::singleShot(0, qApp, [context] { MessageService().ShowHelp(context); });
    // Consumes the F1 so the menu does not act on it as well.
    return true;
  }
};
}  // namespace

void InstallMenuHelp(QMenu* menu) {
  if (!menu) return;
  // One filter serves the whole tree. Its parent is the menu, so it is deleted with the menu.
  auto* filter = new TMenuHelpFilter(menu);
  menu->installEventFilter(filter);
  // findChildren searches recursively but sees only the submenus that exist at this call; submenus
  // added later get no filter.
  for (QMenu* sub : menu->findChildren<QMenu*>()) sub->installEventFilter(filter);
}

}  // namespace vt
