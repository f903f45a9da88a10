#pragma once
// TOpenFileBox: a framed parameter box for a file, a program or a folder, with
// its history (newest first) in an editable combo box and a browse button. The
// inner box `MruBox` is an option control named after the box plus "Mru", so
// the box keeps its history under name + "Mru.Items" and its selection under
// name + "Mru.Value" (loaded when the form is built, stored when destroyed).
//
//   auto* box = new TOpenFileBox(TOption::pePlayerPath, page);  // name, default history
//   box->setTitle("Player");                 // the frame's label
//   box->Options = os::AllowArgs | os::MustExist;
//   box->OnChanging = [](void*, bool& allow) { ... };  // may overrule the check
//   FormLoaded(form);
// A text is checked, and enters the history, when MruBox's Validated is read:
// by SetFileName, or by the property-pages dialog's "Ok".
#include <QGroupBox>
#include <string>
#include <vector>

#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kDialogs.h"

class QToolButton;

namespace vt {

class TOpenFileBox : public QGroupBox, public TFormLoadable, public TOptionSource {
  Q_OBJECT
 public:
  explicit TOpenFileBox(QWidget* parent = nullptr);
  // For a file box of the option catalogue: its name, and its default text as
  // the history of the form description. The box is then the option's live value.
  TOpenFileBox(TOption option, QWidget* parent);
  ~TOpenFileBox() override;

  QWidget* RightPanel;
  QWidget* ClientPanel;
  TCfgComboBox* MruBox;
  QToolButton* ButtonDlg;
  TSelectOptions Options = os::MustExist;
  // Asked after the box's own check, with its answer; may change it. A
  // handler that refuses may say why in Refusal (emptied before it is asked),
  // which the "Invalid Parameter" box then shows.
  TChangeEvent OnChanging;
  std::string Refusal;

  std::string GetFileName() const;
  // Shows the text, then validates it: checked and, when accepted, moved to the
  // top of the history. The answer of the check.
  bool SetFileName(const std::string& fileName);
  // Called when the stored history cannot be loaded (MruBox's OnLoadItemsFails).
  void SetOnLoadFails(TNotifyEvent event);

  // Names MruBox after the box, loads its history and selection, shows the newest.
  void Loaded() override;
  // Browses with the selection dialog (the button's click).
  void Browse();
  // The text test of Options, without OnChanging or a message.
  bool TextAccepted(const std::string& text) const;

  int32_t BoundValue() const override { return MruBox->Value(); }
  std::string BoundText() const override { return GetFileName(); }
  std::vector<std::string> BoundHistory() const override { return MruBox->Items(); }
  // A program write: the text goes to the top of the history unchecked.
  void SetBoundText(const std::string& text) override;

 private:
  void Check(bool& allow);
  bool loaded_ = false;
  TOption option_ = TOption::Count;
};

}  // namespace vt
