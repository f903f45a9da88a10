#pragma once
// Small pieces the windows and pages share: the typed file save and open
// dialogs (one file type each, offered by its extension).
#include <string>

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

}  // namespace vt
