#pragma once
// The program's own dialogs: the message box TMessageForm (every message goes
// through it, by way of the message service) and the placement records that
// bring each modal dialog back where the user last left one of its class.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace vt {

// The average character of a font: the extent of "A".."Z" "a".."z" over 52.
QSize MeasureAverageCharSize(const QFont& font);
// Round(value * numerator / denominator), as the dialog units are computed.
int MulDivRound(int value, int numerator, int denominator);

class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  // An empty form with the message font and its metrics (the progress dialog
  // builds on this); BuildBox then makes it a message box.
  explicit TMessageForm(QWidget* parent = nullptr);
  void BuildBox(const TMessageRequest& request);

  // Buttons in layout order, each with its result in the "result" property.
  void BuildButtons(TMessageFlags flags, int helpContext);
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }
  QPushButton* ButtonWithResult(int result) const;
  QPushButton* DefaultButton() const { return defaultButton_; }
  QPushButton* EscapeButton() const { return cancelButton_; }
  QLabel* TextLabel() const { return textLabel_; }
  QLabel* IconLabel() const { return iconLabel_; }
  QCheckBox* DontShowAgainBox() const { return dontShow_; }
  QWidget* ButtonBar() const { return buttonBar_; }
  QWidget* ButtonPanel() const { return buttonPanel_; }
  int HelpContext() const { return helpContext_; }

  int horzMargin = 0, vertMargin = 0, horzSpacing = 0, vertSpacing = 0;
  int buttonWidth = 0, buttonHeight = 0, buttonSpacing = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The window's close button answers 2 (Escape is handled apart).
  void reject() override;
  virtual void ButtonClicked(QPushButton* button);

  std::vector<QPushButton*> buttons_;
  QPushButton* defaultButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* buttonBar_ = nullptr;
  QWidget* buttonPanel_ = nullptr;
  QLabel* textLabel_ = nullptr;
  QLabel* iconLabel_ = nullptr;
  QCheckBox* dontShow_ = nullptr;
  int helpContext_ = 0;

 private:
  void AddDontShowAgain();
};

// The placement record of a dialog class: the offset of its centre from its
// owner's centre, its width and its height.
using TPlacement = std::array<int, 4>;
// Where the records are kept: the configuration file's integer lists.
struct TPlacementStore {
  std::function<int(const std::string& key, int* values, int count)> readIntegers;
  std::function<void(const std::string& key, const int* values, int count)> writeIntegers;
};
// Null members put the default store back.
void SetPlacementStore(TPlacementStore store);
bool ReadPlacement(const std::string& key, TPlacement& placement);
void WritePlacement(const std::string& key, const TPlacement& placement);

// The key of a form's record: its class name.
std::string PlacementKeyOf(const QWidget* form);
// Shows any modal dialog at its remembered offset from its owner (and size,
// when sizeable), then records where the user left it. Any exception gives 2.
int ShowModalRemembered(QWidget* owner, QDialog* form, bool cancelOnDeactivate);

// Shows every box in a TMessageForm; registered by InstallMessageBoxes.
class TQtMessageService : public TMessageService {
 public:
  TMessageAnswer Ask(const TMessageRequest& request) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void RequestTerminate() override;
  void ShowHelp(int helpContext) override;
};

// Makes the windowed message boxes the program's message service.
void InstallMessageBoxes();

}  // namespace vt
