#pragma once
// Option controls: check box, drop-down list, combo box with a
// most-recently-used list, edit and radio group that load their value from the
// configuration store when their form has been built and store it again when
// they are destroyed, under their objectName, a full stop and the property
// name ("Value"; "Items" for a combo box's history; "Text" for an edit).
//
// How a page uses them:
//   auto* box = new TCfgCheckBox(TOption::peApplyMRWReader, page);  // name, default, binding
//   box->setText("Apply Mount Rainier reader");
//   list->OnChange = [](void*) { ... };   // before the form is loaded
//   FormLoaded(form);                      // the form is built: every control loads
// Until FormLoaded (or the control's own Loaded) the control is "being built":
// every value assigned is recorded as its default, which comes back when the
// stored value is missing or malformed (and OnLoadFails is called then).
// A control made for a catalogue entry (the TOption constructors) takes the
// entry's name, items and default and is the entry's live value for the
// option queries of kOptions.h while it exists; a catalogue entry that is not
// stored (a "session" kind) gives a control with Persistent false.
//
// Each kind publishes the Qt properties "Persistent" and "Validated" (bool),
// which the property-pages dialog reads and writes on every control of a page:
// reading Validated runs the control's validation; writing Persistent at run
// time stores (true) or reloads (false) the value at once.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

class QButtonGroup;
class QRadioButton;

namespace vt {

// Something a form finishes when it has been built (option controls load,
// property pages move their controls into their dialog).
class TFormLoadable {
 public:
  virtual ~TFormLoadable() = default;
  // Called once; later calls do nothing.
  virtual void Loaded() = 0;
};
// Calls Loaded on the form itself (when it is loadable) and on every widget
// inside it, parents before their children, in creation order.
void FormLoaded(QWidget* form);

// The part every option control shares.
class TCfgControl : public TFormLoadable, public TPublishedObject, public TOptionSource {
 public:
  ~TCfgControl() override;

  bool IsPersistent() const { return persistent_; }
  // While being built: sets whether the control loads and stores. Afterwards:
  // true stores the current value at once, false reloads the stored one (with
  // the fallback to the default); neither changes whether it stores when destroyed.
  void SetPersistent(bool value);
  // While being built: the switch. Afterwards: true when the switch is off;
  // else OnValidate decides (Allow starts true).
  bool IsValidated();
  void SetValidated(bool value) { validateSwitch_ = value; }

  // Loads from the store (unless not persistent); ends the building.
  void Loaded() override;
  // Stores the value now, as the control's end will, when it is persistent.
  void StoreNow() {
    if (persistent_ && !destroyed_ && !self_->objectName().isEmpty()) StoreToStore();
  }
  // Ends the building without loading (a file box loads its inner box itself).
  void EndBuilding() { building_ = false; }
  // A control that an outer control builds and loads: FormLoaded skips it.
  bool loadedByOwner = false;

  TChangeEvent OnValidate;
  TNotifyEvent OnLoadFails;

  std::string ComponentName() const override;
  // No published property: each kind overrides the accessors of its own.
  std::optional<TPropertyKind> FindPublishedProperty(const std::string&) const override { return std::nullopt; }
  int64_t GetOrdinal(const std::string&) const override { return 0; }
  void SetOrdinal(const std::string&, int64_t) override {}
  std::string GetString(const std::string&) const override { return {}; }
  void SetString(const std::string&, const std::string&) override {}
  std::vector<std::string> GetStrings(const std::string&) const override { return {}; }
  void SetStrings(const std::string&, const std::vector<std::string>&) override {}

 protected:
  explicit TCfgControl(QWidget* self) : self_(self) {}
  // Binds the control to a catalogue entry: name, and the live value.
  void BindTo(TOption option);
  // Call from the most derived destructor: stores when persistent, unbinds.
  void Destroying();
  virtual void LoadFromStore();
  virtual void StoreToStore();
  // Runs after an accepted validation.
  virtual void AfterValidation(bool /*allowed*/) {}
  // Sets the default again after a failed load.
  virtual void RestoreDefault() = 0;
  bool LoadKey(const char* property) { return ConfigFile && ConfigFile->LoadProperty(*this, property); }
  void SaveKey(const char* property) {
    if (ConfigFile) ConfigFile->SaveProperty(*this, property);
  }

  QWidget* self_;
  bool building_ = true;
  bool persistent_ = true;
  bool validateSwitch_ = true;
  bool loaded_ = false;
  bool destroyed_ = false;
  TOption option_ = TOption::Count;
};

// The kinds whose value is a number, published as "Value" (an ordinal) and
// answered as the bound option's value: check box, lists, radio group.
class TCfgValueControl : public TCfgControl {
 public:
  virtual int32_t Value() const = 0;
  // While being built, the value assigned is also the default.
  virtual void SetValue(int32_t value) = 0;

  std::optional<TPropertyKind> FindPublishedProperty(const std::string& name) const override;
  int64_t GetOrdinal(const std::string& name) const override;
  void SetOrdinal(const std::string& name, int64_t value) override;
  int32_t BoundValue() const override { return Value(); }
  void SetBoundValue(int32_t value) override { SetValue(value); }

 protected:
  using TCfgControl::TCfgControl;
  void RestoreDefault() override { SetValue(default_); }

  int32_t default_ = 0;
};

// ---- The five kinds ----

class TCfgCheckBox : public QCheckBox, public TCfgValueControl {
  Q_OBJECT
  Q_PROPERTY(bool Persistent READ IsPersistent WRITE SetPersistent)
  Q_PROPERTY(bool Validated READ IsValidated WRITE SetValidated)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
 public:
  explicit TCfgCheckBox(QWidget* parent = nullptr);
  TCfgCheckBox(TOption option, QWidget* parent);
  ~TCfgCheckBox() override;

  // 0 unchecked, 1 checked; assignments are limited to 0..1.
  int32_t Value() const override { return isChecked() ? 1 : 0; }
  void SetValue(int32_t value) override;
};

// A drop-down list (selection only): Value is the selected item's index.
class TCfgComboList : public QComboBox, public TCfgValueControl {
  Q_OBJECT
  Q_PROPERTY(bool Persistent READ IsPersistent WRITE SetPersistent)
  Q_PROPERTY(bool Validated READ IsValidated WRITE SetValidated)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
 public:
  explicit TCfgComboList(QWidget* parent = nullptr);
  TCfgComboList(TOption option, QWidget* parent);
  ~TCfgComboList() override;

  int32_t Value() const override { return value_; }
  // Limited to the items (0 for an empty list), selected, then taken back from
  // the selection; OnChange is called every time, also when nothing changed.
  void SetValue(int32_t value) override;
  void SetItems(const std::vector<std::string>& items);
  // A list that is not persistent calls OnChange here too, so every list calls
  // it once when its form is built.
  void Loaded() override;

  // After every assignment of Value and every selection by the user.
  TNotifyEvent OnChange;

 private:
  void UserSelected(int index);
  int32_t value_ = 0;
};

// A combo box whose items are a most-recently-used list (drop-down list after
// construction; setEditable(true) makes it a typed box). A validated text moves
// to the top of the list, which keeps at most maxVisibleItems() + 1 entries.
class TCfgComboBox : public QComboBox, public TCfgValueControl {
  Q_OBJECT
  Q_PROPERTY(bool Persistent READ IsPersistent WRITE SetPersistent)
  Q_PROPERTY(bool Validated READ IsValidated WRITE SetValidated)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
 public:
  explicit TCfgComboBox(QWidget* parent = nullptr);
  ~TCfgComboBox() override;

  int32_t Value() const override { return value_; }
  // Limited to the items, selected; OnChange is not called.
  void SetValue(int32_t value) override;
  std::vector<std::string> Items() const;
  // Replaces the items; the shown text stays when the box is editable.
  void SetItems(const std::vector<std::string>& items);
  std::string Text() const { return currentText().toStdString(); }
  void SetText(const std::string& text);
  // Puts text at the top of the history: an equal entry (without regard to
  // case) goes, the list is cut to maxVisibleItems() before, Value becomes 0.
  void AddToHistory(const std::string& text);

  // A selection by the user.
  TNotifyEvent OnChange;
  // Loading failures of "Items" (the items stay) and of "Value" (the default comes back).
  TNotifyEvent OnLoadItemsFails;
  TNotifyEvent OnLoadValueFails;

  // "Value", and the history as "Items" (a string list).
  std::optional<TPropertyKind> FindPublishedProperty(const std::string& name) const override;
  std::vector<std::string> GetStrings(const std::string& name) const override;
  void SetStrings(const std::string& name, const std::vector<std::string>& value) override;
  std::string BoundText() const override { return Text(); }
  std::vector<std::string> BoundHistory() const override { return Items(); }

 protected:
  void LoadFromStore() override;
  void StoreToStore() override;
  void AfterValidation(bool allowed) override;

 private:
  void UserSelected(int index);
  int32_t value_ = 0;
};

class TCfgEdit : public QLineEdit, public TCfgControl {
  Q_OBJECT
  Q_PROPERTY(bool Persistent READ IsPersistent WRITE SetPersistent)
  Q_PROPERTY(bool Validated READ IsValidated WRITE SetValidated)
 public:
  explicit TCfgEdit(QWidget* parent = nullptr);
  TCfgEdit(TOption option, QWidget* parent);
  ~TCfgEdit() override;

  std::string Text() const { return text().toStdString(); }
  void SetText(const std::string& text);
  const std::string& DefaultText() const { return default_; }

  // Every change of the shown text, by the user or the program.
  TNotifyEvent OnChange;

  // "Text" (a string).
  std::optional<TPropertyKind> FindPublishedProperty(const std::string& name) const override;
  std::string GetString(const std::string& name) const override;
  void SetString(const std::string& name, const std::string& value) override;
  void Loaded() override;
  int32_t BoundValue() const override { return 0; }
  std::string BoundText() const override { return Text(); }
  void SetBoundText(const std::string& text) override { SetText(text); }

 protected:
  void LoadFromStore() override;
  void StoreToStore() override;
  void RestoreDefault() override { SetText(default_); }

 private:
  std::string default_;
};

// A framed group of radio buttons, one per item, in one column.
class TCfgRadioGroup : public QGroupBox, public TCfgValueControl {
  Q_OBJECT
  Q_PROPERTY(bool Persistent READ IsPersistent WRITE SetPersistent)
  Q_PROPERTY(bool Validated READ IsValidated WRITE SetValidated)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
 public:
  explicit TCfgRadioGroup(QWidget* parent = nullptr);
  TCfgRadioGroup(TOption option, QWidget* parent);
  ~TCfgRadioGroup() override;

  // The checked item's index, -1 when none is checked.
  int32_t Value() const override;
  void SetValue(int32_t value) override;
  void SetItems(const std::vector<std::string>& items);
  int ItemCount() const { return int(buttons_.size()); }
  QRadioButton* Button(int index) const;

  // A click on one of the buttons (the user's choice).
  TNotifyEvent OnClick;

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

// The usual making of a page's controls: the control of the option on
// parent, at its place in the units of the design.
TCfgCheckBox* AddCfgCheckBox(QWidget* parent, TOption option, const QString& text, int x, int y, int w, int h = 20);
TCfgComboList* AddCfgComboList(QWidget* parent, TOption option, int x, int y, int w, int h = 24);

// Stores the value of every option control that is alive, as their ends
// will: for a run that ends before its windows go (the X server gone).
void StoreLiveOptionControls();

}  // namespace vt
