#pragma once
// Small pieces the windows and pages share: the typed file save and open
// dialogs (one file type each, offered by its extension), the keeping of
// list-view column widths and of a window's place in the configuration store.
#include <string>

class QTreeWidget;
class QWidget;

namespace vt {

// The one filter of a typed file dialog: "CDI Files (*.cdi)" for "CDI".
std::string TypedFileFilter(const std::string& extension);

// The platform's save dialog: title, suggested file name, default extension
// and one filter made of it, started in initialFolder; it asks before
// overwriting an existing file. True with the chosen path in result; false
// (result empty) when the user cancels.
bool ExecuteSaveDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result);
// The same for an existing file to open.
bool ExecuteOpenDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result);

// The widths of all columns, in column order, as one integer list under key;
// nothing for no list, an empty key or a list without columns.
void SaveListViewColumns(const QTreeWidget* list, const std::string& key);
// Applies the widths stored under key only when exactly one per column is stored.
void LoadListViewColumns(QTreeWidget* list, const std::string& key);

// A window's left, top, width and height under key (at least four integers
// stored; a fifth and more belong to the window). False when none are stored.
bool RestoreWindowPlacement(QWidget* window, const std::string& key);
void StoreWindowPlacement(const QWidget* window, const std::string& key);
void CentreOnScreen(QWidget* window);

}  // namespace vt
