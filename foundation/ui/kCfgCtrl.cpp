/*
 * Implements the option controls around the building state that TCfgControl keeps. While building_
 * is true, every value a control is given is also recorded as its default. Loaded ends the
 * building and then loads the value from ConfigFile. Destroying, called from each most-derived
 * destructor, unbinds the option and stores the value. Each store key is the object name plus one
 * of the property names below, read and written through the published-property accessors each kind
 * overrides. FormLoaded starts the loading for a whole form.
 */
#include "foundation/ui/kCfgCtrl.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace vt {

namespace {

// Property names: the second half of each store key and the names the published-property accessors
// answer to.
const char* const kValue = "Value";
const char* const kItems = "Items";
const char* const kText = "Text";

bool IsOneOf(TOptionKind kind, std::initializer_list<TOptionKind> kinds) {
  for (TOptionKind k : kinds)
    if (k == kind) return true;
  return false;
}

// The catalogue entry a control is made for; a control of the wrong kind is a
// programming error.
const TOptionEntry& EntryFor(TOption option, std::initializer_list<TOptionKind> kinds) {
  const TOptionEntry& e = OptionEntry(option);
  // Fails at construction when a control is made for a catalogue entry of another kind, naming the
  // entry's component.
  if (!IsOneOf(e.kind, kinds)) throw std::logic_error("option control of the wrong kind: " + e.component);
  return e;
}

bool IsSessionKind(TOptionKind kind) {
  return IsOneOf(kind, {TOptionKind::SessionCheckBox, TOptionKind::SessionComboList, TOptionKind::SessionEdit});
}

QStringList ToQStrings(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& s : items) list << QString::fromStdString(s);
  return list;
}

// Gives an index within 0..count-1, or 0 for an empty list; for example 5 with three items gives
// 2, and -1 gives 0.
int32_t LimitToItems(int32_t value, int count) { return ClampToRange(value, 0, count > 0 ? count - 1 : 0); }

// Saturates instead of truncating: an ordinal of 5000000000 becomes INT32_MAX.
int32_t ToInt32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

bool SameTextNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

void FormLoaded(QWidget* form) {
  if (!form) return;
  // The children list is taken before any Loaded runs, and the form comes first, so a form's own
  // Loaded runs before those of its controls.
  std::vector<TFormLoadable*> loadables;
  if (auto* self = dynamic_cast<TFormLoadable*>(form)) loadables.push_back(self);
  // findChildren lists a widget before the widgets inside it.
  for (QWidget* w : form->findChildren<QWidget*>()) {
    auto* loadable = dynamic_cast<TFormLoadable*>(w);
    if (!loadable) continue;
    // A control whose outer control builds and loads it is left to that owner.
    if (auto* control = dynamic_cast<TCfgControl*>(w); control && control->loadedByOwner) continue;
    loadables.push_back(loadable);
  }
  for (TFormLoadable* l : loadables) l->Loaded();
}

// ---- TCfgControl ----

TCfgControl::~TCfgControl() = default;

std::string TCfgControl::ComponentName() const { return self_->objectName().toStdString(); }

// The catalogue's component name becomes the object name and so the store key. Session kinds are
// not stored. BindOption makes this control the option's live value.
void TCfgControl::BindTo(TOption option) {
  const TOptionEntry& e = OptionEntry(option);
  option_ = option;
  self_->setObjectName(QString::fromStdString(e.component));
  persistent_ = !IsSessionKind(e.kind);
  BindOption(option, this);
}

void TCfgControl::Destroying() {
  // Runs once: StoreNow also checks destroyed_, so nothing stores after the end.
  if (destroyed_) return;
  destroyed_ = true;
  // TOption::Count marks a control that was never bound.
  if (option_ != TOption::Count) UnbindOption(option_, this);
  // A control without a name has no key of its own ("" + ".Value" would be
  // shared by every such control).
  if (persistent_ && !self_->objectName().isEmpty()) StoreToStore();
}

void StoreLiveOptionControls() {
  for (size_t id = 0; id < size_t(TOption::Count); ++id)
    if (auto* control = dynamic_cast<TCfgControl*>(BoundOption(TOption(id)))) control->StoreNow();
}

void TCfgControl::SetPersistent(bool value) {
  // While building, this only decides whether Loaded will load and Destroying will store.
  if (building_) {
    persistent_ = value;
    return;
  }
  if (value)
    StoreToStore();
  else
    LoadFromStore();
}

bool TCfgControl::IsValidated() {
  // While building, no validation runs: the switch itself is returned.
  if (building_) return validateSwitch_;
  if (!validateSwitch_) return true;
  bool allow = true;
  // OnValidate receives allow by reference and can veto. AfterValidation runs only on acceptance,
  // where a combo box adds its text to its history.
  FireChangeEvent(self_, allow, OnValidate);
  if (allow) AfterValidation(allow);
  return allow;
}

void TCfgControl::Loaded() {
  if (loaded_) return;
  loaded_ = true;
  // Building ends before the load, so the loaded value, or the default restored after a failure,
  // is not recorded as a new default.
  building_ = false;
  if (persistent_) LoadFromStore();
}

void TCfgControl::LoadFromStore() {
  // LoadKey is false when there is no ConfigFile or the stored value is missing or malformed; the
  // default then comes back and OnLoadFails is told.
  if (LoadKey(kValue)) return;
  RestoreDefault();
  FireNotifyEvent(self_, OnLoadFails);
}

void TCfgControl::StoreToStore() { SaveKey(kValue); }

// ---- TCfgValueControl ----

std::optional<TPropertyKind> TCfgValueControl::FindPublishedProperty(const std::string& name) const {
  if (name == kValue) return TPropertyKind::Ordinal;
  return std::nullopt;
}
int64_t TCfgValueControl::GetOrdinal(const std::string& name) const { return name == kValue ? Value() : 0; }
void TCfgValueControl::SetOrdinal(const std::string& name, int64_t value) {
  if (name == kValue) SetValue(ToInt32(value));
}

// ---- TCfgCheckBox ----

TCfgCheckBox::TCfgCheckBox(QWidget* parent) : QCheckBox(parent), TCfgValueControl(this) {}

TCfgCheckBox::TCfgCheckBox(TOption option, QWidget* parent) : TCfgCheckBox(parent) {
  const TOptionEntry& e = EntryFor(option, {TOptionKind::CheckBox, TOptionKind::SessionCheckBox});
  SetValue(e.defaultValue);
  BindTo(option);
}

TCfgCheckBox::~TCfgCheckBox() { Destroying(); }

void TCfgCheckBox::SetValue(int32_t value) {
  // Any non-zero input other than 1 is limited: 5 checks the box, -3 unchecks it.
  value = ClampToRange(value, 0, 1);
  if (building_) default_ = value;
  setChecked(value == 1);
}


// ---- TCfgComboList ----

TCfgComboList::TCfgComboList(QWidget* parent) : QComboBox(parent), TCfgValueControl(this) {
  setEditable(false);
  // activated comes only from the user's choice, not from setCurrentIndex, so program assignments
  // reach OnChange only through SetValue.
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { UserSelected(index); });
}

TCfgComboList::TCfgComboList(TOption option, QWidget* parent) : TCfgComboList(parent) {
  const TOptionEntry& e = EntryFor(option, {TOptionKind::ComboList, TOptionKind::SessionComboList});
  SetItems(e.items);
  SetValue(e.defaultValue);
  BindTo(option);
}

TCfgComboList::~TCfgComboList() { Destroying(); }

void TCfgComboList::SetItems(const std::vector<std::string>& items) {
  // Signals are blocked while the items are replaced. The previous index is kept, limited to the
  // new items: index 4 with three new items becomes 2.
  const QSignalBlocker block(this);
  clear();
  addItems(ToQStrings(items));
  setCurrentIndex(LimitToItems(value_, count()));
  value_ = currentIndex();
}

void TCfgComboList::SetValue(int32_t value) {
  value = LimitToItems(value, count());
  if (building_) default_ = value;
  {
    const QSignalBlocker block(this);
    setCurrentIndex(value);
  }
  value_ = currentIndex();
  FireNotifyEvent(this, OnChange);
}

void TCfgComboList::Loaded() {
  // TCfgControl::Loaded sets loaded_, so the check must come first for a repeated call to do
  // nothing.
  if (loaded_) return;
  TCfgControl::Loaded();
  if (!persistent_) FireNotifyEvent(this, OnChange);
}

void TCfgComboList::UserSelected(int index) {
  value_ = index;
  FireNotifyEvent(this, OnChange);
}


// ---- TCfgComboBox ----

TCfgComboBox::TCfgComboBox(QWidget* parent) : QComboBox(parent), TCfgValueControl(this) {
  setEditable(false);
  // Typed text is never inserted by Qt; the history changes only through AddToHistory and
  // SetItems.
  setInsertPolicy(QComboBox::NoInsert);
  // The visible-item count doubles as the history limit that AddToHistory trims to.
  setMaxVisibleItems(kMruDropDownCount);
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { UserSelected(index); });
}

TCfgComboBox::~TCfgComboBox() { Destroying(); }

void TCfgComboBox::SetValue(int32_t value) {
  value = LimitToItems(value, count());
  if (building_) default_ = value;
  // value_ keeps the limited index even for an empty box, where nothing is shown (index -1) and
  // Value stays 0.
  value_ = value;
  const QSignalBlocker block(this);
  setCurrentIndex(count() > 0 ? value : -1);
}

std::vector<std::string> TCfgComboBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < count(); ++i) items.push_back(itemText(i).toStdString());
  return items;
}

void TCfgComboBox::SetItems(const std::vector<std::string>& items) {
  // The shown text is read before clear empties the box, so an editable box can show it again.
  // value_ is left unchanged.
  const QString shown = currentText();
  const QSignalBlocker block(this);
  clear();
  addItems(ToQStrings(items));
  if (isEditable()) setEditText(shown);
}

void TCfgComboBox::SetText(const std::string& text) {
  const QString t = QString::fromStdString(text);
  const QSignalBlocker block(this);
  if (isEditable()) {
    setEditText(t);
  } else {
    // A drop-down box only selects an item matching the text exactly; an unknown text leaves the
    // selection as it was.
    const int i = findText(t);
    if (i >= 0) setCurrentIndex(i);
  }
}

void TCfgComboBox::UserSelected(int index) {
  value_ = index;
  FireNotifyEvent(this, OnChange);
}

void TCfgComboBox::LoadFromStore() {
  // Items load first, so the stored Value is then limited to the loaded history rather than the
  // old one. A failed items load still lets the value load.
  if (!LoadKey(kItems)) FireNotifyEvent(this, OnLoadItemsFails);
  if (LoadKey(kValue)) return;
  RestoreDefault();
  FireNotifyEvent(this, OnLoadValueFails);
}

void TCfgComboBox::StoreToStore() {
  SaveKey(kValue);
  SaveKey(kItems);
}

void TCfgComboBox::AfterValidation(bool allowed) {
  if (allowed) AddToHistory(Text());
}

void TCfgComboBox::AddToHistory(const std::string& entry) {
  const QString text = QString::fromStdString(entry);
  const QSignalBlocker block(this);
  // At most one case-insensitive equal entry is removed, so "D:\Rips" replaces "d:\rips".
  for (int i = 0; i < count(); ++i) {
    if (SameTextNoCase(itemText(i), text)) {
      removeItem(i);
      break;
    }
  }
  while (count() > maxVisibleItems()) removeItem(count() - 1);
  insertItem(0, text);
  value_ = 0;
  setCurrentIndex(0);
}

std::optional<TPropertyKind> TCfgComboBox::FindPublishedProperty(const std::string& name) const {
  if (name == kItems) return TPropertyKind::StringList;
  return TCfgValueControl::FindPublishedProperty(name);
}
std::vector<std::string> TCfgComboBox::GetStrings(const std::string& name) const {
  return name == kItems ? Items() : std::vector<std::string>{};
}
void TCfgComboBox::SetStrings(const std::string& name, const std::vector<std::string>& value) {
  if (name == kItems) SetItems(value);
}

// ---- TCfgEdit ----

TCfgEdit::TCfgEdit(QWidget* parent) : QLineEdit(parent), TCfgControl(this) {
  // textChanged also fires for program changes, so SetText and the load reach OnChange too.
  connect(this, &QLineEdit::textChanged, this, [this] { FireNotifyEvent(this, OnChange); });
}

TCfgEdit::TCfgEdit(TOption option, QWidget* parent) : TCfgEdit(parent) {
  const TOptionEntry& e = EntryFor(option, {TOptionKind::Edit, TOptionKind::SessionEdit});
  SetText(e.defaultText);
  BindTo(option);
}

TCfgEdit::~TCfgEdit() { Destroying(); }

void TCfgEdit::SetText(const std::string& text) {
  if (building_) default_ = text;
  setText(QString::fromStdString(text));
}

void TCfgEdit::Loaded() {
  // The text the form gave the edit, also when it was set without SetText.
  if (!loaded_) default_ = Text();
  TCfgControl::Loaded();
}

void TCfgEdit::LoadFromStore() {
  if (LoadKey(kText)) return;
  RestoreDefault();
  FireNotifyEvent(this, OnLoadFails);
}

void TCfgEdit::StoreToStore() { SaveKey(kText); }

std::optional<TPropertyKind> TCfgEdit::FindPublishedProperty(const std::string& name) const {
  if (name == kText) return TPropertyKind::String;
  return std::nullopt;
}
std::string TCfgEdit::GetString(const std::string& name) const { return name == kText ? Text() : std::string(); }
void TCfgEdit::SetString(const std::string& name, const std::string& value) {
  if (name == kText) SetText(value);
}

// ---- TCfgRadioGroup ----

TCfgRadioGroup::TCfgRadioGroup(QWidget* parent)
    : QGroupBox(parent), TCfgValueControl(this), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  // The items stand one under the other in the frame below the caption,
  // close together as in a designed radio group.
  auto* column = new QVBoxLayout(this);
  // No top or bottom margin, so the buttons sit right under the caption; the buttons later go into
  // this layout.
  column->setContentsMargins(8, 0, 8, 0);
  column->setSpacing(0);
  // idClicked comes from user clicks, not from setChecked, so SetValue and SetItems do not call
  // OnClick.
  connect(group_, &QButtonGroup::idClicked, this, [this] { FireNotifyEvent(this, OnClick); });
}

TCfgRadioGroup::TCfgRadioGroup(TOption option, QWidget* parent) : TCfgRadioGroup(parent) {
  const TOptionEntry& e = EntryFor(option, {TOptionKind::RadioGroup});
  SetItems(e.items);
  SetValue(e.defaultValue);
  BindTo(option);
}

TCfgRadioGroup::~TCfgRadioGroup() { Destroying(); }

void TCfgRadioGroup::SetItems(const std::vector<std::string>& items) {
  // The checked index is read before the buttons go. Button ids equal their positions, so
  // checkedId is the item index.
  const int32_t checked = Value();
  for (QRadioButton* b : buttons_) {
    group_->removeButton(b);
    delete b;
  }
  buttons_.clear();
  for (const auto& item : items) {
    auto* b = new QRadioButton(QString::fromStdString(item), this);
    group_->addButton(b, int(buttons_.size()));
    layout()->addWidget(b);
    buttons_.push_back(b);
  }
  // The old check is kept only when that index still exists: with item 3 checked and two new
  // items, none is checked and Value becomes -1.
  if (checked >= 0 && size_t(checked) < buttons_.size()) buttons_[size_t(checked)]->setChecked(true);
}

QRadioButton* TCfgRadioGroup::Button(int index) const {
  return index >= 0 && size_t(index) < buttons_.size() ? buttons_[size_t(index)] : nullptr;
}

int32_t TCfgRadioGroup::Value() const { return group_->checkedId(); }

void TCfgRadioGroup::SetValue(int32_t value) {
  value = LimitToItems(value, ItemCount());
  if (building_) default_ = value;
  // In an empty group the limited value 0 has no button, so nothing is checked; the exclusive
  // group also means no value unchecks every button.
  if (QRadioButton* b = Button(value)) b->setChecked(true);
}


TCfgCheckBox* AddCfgCheckBox(QWidget* parent, TOption option, const QString& text, int x, int y, int w, int h) {
  auto* box = new TCfgCheckBox(option, parent);
  box->setText(text);
  // The place is set as given, in the units of the design.
  box->setGeometry(x, y, w, h);
  return box;
}

TCfgComboList* AddCfgComboList(QWidget* parent, TOption option, int x, int y, int w, int h) {
  auto* list = new TCfgComboList(option, parent);
  list->setGeometry(x, y, w, h);
  return list;
}

}  // namespace vt
