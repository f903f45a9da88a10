#pragma once
// The New Extension dialog of a lost-object window: the user picks or types
// the extension the selected lost files get. Its list is a most-recently-used
// list kept in the configuration store, with sixteen common extensions as
// the first defaults.
#include <QDialog>
#include <string>

class QComboBox;
class QPushButton;

namespace vt {

// The most items the list keeps, whatever "KeyExtensionsListNum" says.
constexpr int kMaxExtensionItems = 256;

// ".pdf", "*.pdf" and "*pdf" give "pdf"; a text with neither "*" nor "."
// comes back unchanged, and so does one with a "." only inside ("a.b").
std::string NormalizeExtension(const std::string& text);

class TNewExtension : public QDialog {
  Q_OBJECT
 public:
  // FormCreate: the list from the store, the box showing its first item.
  explicit TNewExtension(QWidget* owner);

  QWidget* nePanel;
  QComboBox* neList;
  QPushButton* neOKButton;

  // The extension chosen, without "*" or "."; empty until OK is pressed with
  // a usable text.
  std::string Extension;

  void LoadList();
  void SaveList();
  // The chosen extension goes to the top of the list, which is stored.
  void neOKButtonClick();
};

}  // namespace vt
