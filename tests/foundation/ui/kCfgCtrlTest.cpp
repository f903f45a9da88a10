/*
 * Tests for the controls that keep their values in the configuration store: check box, combo list,
 * radio group, edit and combo box. Each test puts keys into the fixture's store, named after the
 * control's object name plus ".Value", ".Text" or ".Items", then builds controls on a form and
 * calls FormLoaded so that they read those keys. Destroying the form writes the values back, so
 * checks on what was stored come after the form's scope ends. The object name and any form default
 * must be set before FormLoaded, since loading falls back to them. Cases cover limiting stored
 * values to the valid range, falling back with OnLoadFails, OnChange while the form is built, the
 * combo box's most-recently-used list, validation, Persistent changed at run time, and catalogue
 * controls that stand for TOption values.
 */
#include "foundation/ui/kCfgCtrl.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <memory>

#include "tests/foundation/ui/cfgStore.h"

namespace vt {
namespace {

// Adds nothing to the store fixture; it is used by the tests that need no parameter.
class CfgCtrlTest : public test::CfgStoreTest {};

// ---- Loading: stored text, the value that comes up, and the events ----

struct LoadCase {
  const char* stored;  // nullptr: no key
  // What Value() must return after loading; for the check box it also decides isChecked().
  int32_t value;
  const char* events;  // in the order they came
};

// Each LoadCase runs as its own check box test.
class CheckBoxLoadTest : public test::CfgStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CheckBoxLoadTest, LoadsLimitsOrFallsBack) {
  const LoadCase& c = GetParam();
  // The key is written before the control exists, so FormLoaded finds it on its first read.
  if (c.stored) Store("peApplyMRWReader.Value", c.stored);
  QWidget form;
  auto* box = new TCfgCheckBox(&form);
  box->setObjectName("peApplyMRWReader");
  // This becomes the fallback: with no key or with "abc" the value stays 1 and OnLoadFails fires.
  box->SetValue(1);  // the form description's value
  std::string events;
  // The handler also checks that the sender passed is the box itself.
  box->OnLoadFails = [&](void* sender) {
    EXPECT_EQ(sender, static_cast<void*>(box));
    events += "fails;";
  };
  FormLoaded(&form);
  EXPECT_EQ(box->Value(), c.value);
  EXPECT_EQ(box->isChecked(), c.value == 1);
  EXPECT_EQ(events, c.events);
}

// A stored "5" is limited to 1 and "-3" to 0, with no failure reported; "$1" loads as 1, also with
// no failure.
INSTANTIATE_TEST_SUITE_P(Stored, CheckBoxLoadTest,
                         ::testing::Values(LoadCase{nullptr, 1, "fails;"}, LoadCase{"0", 0, ""},
                                           LoadCase{"1", 1, ""}, LoadCase{"5", 1, ""},  // limited
                                           LoadCase{"-3", 0, ""}, LoadCase{"abc", 1, "fails;"},
                                           LoadCase{"$1", 1, ""}));

class ComboListLoadTest : public test::CfgStoreTest, public ::testing::WithParamInterface<LoadCase> {};

// OnChange fires exactly once while the form is built, even when the stored value equals the
// default; in the failure cases the change comes before the "fails;" report.
TEST_P(ComboListLoadTest, CallsOnChangeOnceWhileBuiltWhateverIsStored) {
  const LoadCase& c = GetParam();
  if (c.stored) Store("peDateFormat.Value", c.stored);
  QWidget form;
  auto* list = new TCfgComboList(&form);
  list->setObjectName("peDateFormat");
  // Three items make the valid range 0 to 2, so a stored "7" is limited to 2.
  list->SetItems({"Short Form", "Long Form", "Don't Show"});
  list->SetValue(1);
  std::string events;
  // Records Value() at the moment of the call, so the event string shows which value was current.
  list->OnChange = [&](void*) { events += "change " + std::to_string(list->Value()) + ";"; };
  list->OnLoadFails = [&](void*) { events += "fails;"; };
  FormLoaded(&form);
  EXPECT_EQ(list->Value(), c.value);
  EXPECT_EQ(list->currentIndex(), c.value);
  EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Stored, ComboListLoadTest,
                         ::testing::Values(LoadCase{"7", 2, "change 2;"},  // limited to the items
                                           LoadCase{"abc", 1, "change 1;fails;"},
                                           LoadCase{nullptr, 1, "change 1;fails;"},
                                           LoadCase{"1", 1, "change 1;"},  // equal to the default
                                           LoadCase{"0", 0, "change 0;"}));

// irReadPathTable gives a group of 3 buttons, so a stored "7" is limited to 2 and button 2 is
// checked.
TEST_F(CfgCtrlTest, RadioGroupLoadsLimitedAndReportsNoCheckedItem) {
  Store("irReadPathTable.Value", "7");
  {
    QWidget form;
    auto* group = new TCfgRadioGroup(TOption::irReadPathTable, &form);
    FormLoaded(&form);
    EXPECT_EQ(group->ItemCount(), 3);
    EXPECT_EQ(group->Value(), 2);
    EXPECT_TRUE(group->Button(2)->isChecked());
    // A user click on a button must update Value(), and so what is stored when the form goes away.
    group->Button(0)->click();
    EXPECT_EQ(group->Value(), 0);
  }
  // Written when the form and its group were destroyed at the end of the scope.
  EXPECT_EQ(Stored("irReadPathTable.Value"), "0");
  // A group built without an option has no buttons and reports -1.
  TCfgRadioGroup empty;
  EXPECT_EQ(empty.Value(), -1);
}

// ---- Storing ----

TEST_F(CfgCtrlTest, StoresOnDestructionUnlessNotPersistent) {
  // The stored 0 is flipped by the click below, so the final "1" shows a write on destruction.
  Store("RescueIncludeSubCfgCheckBox.Value", "0");
  Store("Quiet.Value", "1");
  {
    QWidget form;
    // A catalogue constructor takes its object name, and so its key, from the option.
    auto* stored = new TCfgCheckBox(TOption::RescueIncludeSubCfgCheckBox, &form);
    auto* quiet = new TCfgCheckBox(&form);
    quiet->setObjectName("Quiet");
    quiet->SetPersistent(false);  // as a form description may say
    FormLoaded(&form);
    EXPECT_EQ(stored->Value(), 0);
    EXPECT_EQ(quiet->Value(), 0);  // the stored 1 is ignored
    // The click changes the value in memory only; the store still holds "0".
    stored->click();
    quiet->SetValue(0);
    EXPECT_EQ(Stored("RescueIncludeSubCfgCheckBox.Value"), "0");  // not before destruction
  }
  EXPECT_EQ(Stored("RescueIncludeSubCfgCheckBox.Value"), "1");
  // The non-persistent box neither read the stored 1 nor overwrote it with its 0.
  EXPECT_EQ(Stored("Quiet.Value"), "1");
}

// Three forms in a row: a text is stored, cleared so that its key goes, set again by hand, then
// cleared again, so the third form finds no key and comes back with its form text.
TEST_F(CfgCtrlTest, ClearedEditComesBackWithItsFormTextAtTheNextStart) {
  std::string changes;
  {
    QWidget form;
    auto* edit = new TCfgEdit(&form);
    edit->setObjectName("vdDateCfgEdit");
    edit->setText("2001");  // the form's text, recorded as the default when loading
    FormLoaded(&form);
    EXPECT_EQ(edit->Text(), "2001");
    // Attached after loading, so only SetText and clear() below are counted.
    edit->OnChange = [&](void*) { changes += edit->Text() + ";"; };
    edit->SetText("1999");
    EXPECT_EQ(edit->DefaultText(), "2001");  // not a default once built
    // clear() raises OnChange with an empty text, which is the final ";" in the expected string.
    edit->clear();
  }
  EXPECT_EQ(changes, "1999;;");
  EXPECT_EQ(Stored("vdDateCfgEdit.Text"), "");  // an empty text removes the key
  // The stored text overrides the form's "2001" on the second start.
  Store("vdDateCfgEdit.Text", "1987");
  {
    QWidget form;
    auto* edit = new TCfgEdit(&form);
    edit->setObjectName("vdDateCfgEdit");
    edit->setText("2001");
    FormLoaded(&form);
    EXPECT_EQ(edit->Text(), "1987");
    // Removes the key again, so the third form loads with no key and falls back to "2001" with
    // OnLoadFails.
    edit->clear();
  }
  QWidget form;
  auto* edit = new TCfgEdit(&form);
  edit->setObjectName("vdDateCfgEdit");
  edit->setText("2001");
  bool failed = false;
  edit->OnLoadFails = [&](void*) { failed = true; };
  FormLoaded(&form);
  EXPECT_EQ(edit->Text(), "2001");
  EXPECT_TRUE(failed);
}

// ---- The combo box and its most-recently-used list ----

TEST_F(CfgCtrlTest, ComboBoxLoadsItemsBeforeValueAndFallsBackPerKey) {
  // Items are comma-separated, and an item that holds a space is quoted.
  Store("peImagesFolderPathMru.Items", "/a,\"/b c\",/d");
  Store("peImagesFolderPathMru.Value", "9");
  {
    QWidget form;
    auto* box = new TCfgComboBox(&form);
    box->setObjectName("peImagesFolderPathMru");
    box->setEditable(true);
    box->SetItems({"/form"});
    // Items load before the value, so "9" is limited against the 3 stored items, not the single
    // form item.
    FormLoaded(&form);
    EXPECT_EQ(box->Items(), (std::vector<std::string>{"/a", "/b c", "/d"}));
    EXPECT_EQ(box->Value(), 2);  // limited after the stored items came
    EXPECT_EQ(box->Text(), "/d");
  }
  // Written back in the same quoted form, with the limited value.
  EXPECT_EQ(Stored("peImagesFolderPathMru.Items"), "/a,\"/b c\",/d");
  EXPECT_EQ(Stored("peImagesFolderPathMru.Value"), "2");

  // Only an unreadable Value key is left, so both the items and the value fall back.
  store_->Clear();
  Store("peImagesFolderPathMru.Value", "x");
  QWidget form;
  auto* box = new TCfgComboBox(&form);
  box->setObjectName("peImagesFolderPathMru");
  box->SetItems({"/form", "/second"});
  box->SetValue(1);
  std::string events;
  // Items and value report their failures through separate callbacks, items first.
  box->OnLoadItemsFails = [&](void*) { events += "items;"; };
  box->OnLoadValueFails = [&](void*) { events += "value;"; };
  box->OnChange = [&](void*) { events += "change;"; };
  FormLoaded(&form);
  EXPECT_EQ(events, "items;value;");  // OnChange is not called by assignments
  EXPECT_EQ(box->Items(), (std::vector<std::string>{"/form", "/second"}));
  // The form's own items and SetValue(1) survive the failed load.
  EXPECT_EQ(box->Value(), 1);
}

// dropDownCount 0 leaves the default number of visible items; after is the expected list once the
// text is set.
struct MruCase {
  std::vector<std::string> items;
  int dropDownCount;
  const char* text;
  std::vector<std::string> after;
};

class ComboBoxMruTest : public test::CfgStoreTest, public ::testing::WithParamInterface<MruCase> {};

TEST_P(ComboBoxMruTest, ValidatedTextMovesToTheTop) {
  const MruCase& c = GetParam();
  QWidget form;
  auto* box = new TCfgComboBox(&form);
  box->setObjectName("Box");
  box->setEditable(true);
  if (c.dropDownCount) box->setMaxVisibleItems(c.dropDownCount);
  box->SetItems(c.items);
  FormLoaded(&form);
  // A validated text goes to the top, and any entry equal to it without regard to case is dropped.
  // The list then keeps dropDownCount + 1 entries: with 2, A B C plus D gives D A B.
  box->SetText(c.text);
  EXPECT_TRUE(box->IsValidated());
  EXPECT_EQ(box->Items(), c.after);
  // The new text is now the first item.
  EXPECT_EQ(box->Value(), 0);
  EXPECT_EQ(box->Text(), c.text);
}

// Numbered(3) gives /p1, /p2, /p3.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("/p" + std::to_string(i));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComboBoxMruTest,
    ::testing::Values(MruCase{{"A", "B", "C"}, 0, "C", {"C", "A", "B"}},
                      MruCase{{"A", "B", "C"}, 0, "c", {"c", "A", "B"}},  // without regard to case
                      MruCase{{"A", "B", "C"}, 2, "D", {"D", "A", "B"}},
                      MruCase{{}, 0, "/x", {"/x"}},
                      // With the default drop-down count of 8 the list keeps 9 entries.
                      MruCase{Numbered(12), 0, "/new",
                              {"/new", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7", "/p8"}}));

// ---- Validation ----

TEST_F(CfgCtrlTest, ValidatedAsksOnValidateOnlyWhenBuiltAndSwitchedOn) {
  // OnValidate refuses every text, so IsValidated() shows whether it was asked.
  QWidget form;
  auto* edit = new TCfgEdit(&form);
  edit->setObjectName("Edit");
  int asked = 0;
  edit->OnValidate = [&](void* sender, bool& allow) {
    EXPECT_EQ(sender, static_cast<void*>(edit));
    ++asked;
    allow = false;
  };
  // Before FormLoaded the switch is returned as it stands and OnValidate is not called.
  EXPECT_TRUE(edit->IsValidated());  // while being built: the switch
  edit->SetValidated(false);
  EXPECT_FALSE(edit->IsValidated());
  edit->SetValidated(true);
  // Toggling the switch while building asks nothing.
  EXPECT_EQ(asked, 0);
  // Once built, reading the property asks OnValidate, which refuses, so the property is false and
  // the count becomes 1.
  FormLoaded(&form);
  EXPECT_FALSE(edit->property("Validated").toBool());  // the dialog reads it as a property
  EXPECT_EQ(asked, 1);
  // With the switch off, IsValidated() answers true without calling OnValidate, so the count stays
  // 1.
  edit->SetValidated(false);
  EXPECT_TRUE(edit->IsValidated());  // switched off: true although OnValidate refuses
  EXPECT_EQ(asked, 1);
}

// A refused text leaves the list unchanged, so no most-recently-used move takes place.
TEST_F(CfgCtrlTest, RefusedComboBoxKeepsItsList) {
  QWidget form;
  auto* box = new TCfgComboBox(&form);
  box->setEditable(true);
  box->SetItems({"A", "B"});
  FormLoaded(&form);
  box->OnValidate = [](void*, bool& allow) { allow = false; };
  box->SetText("C");
  EXPECT_FALSE(box->IsValidated());
  EXPECT_EQ(box->Items(), (std::vector<std::string>{"A", "B"}));
}

// ---- Persistent written at run time: the snapshot and the restore ----

TEST_F(CfgCtrlTest, PersistentWrittenAtRunTimeStoresOrReloads) {
  QWidget form;
  auto* list = new TCfgComboList(TOption::peTimeFormat, &form);
  auto* edit = new TCfgEdit(&form);
  edit->setObjectName("Edit");
  edit->setText("form");
  FormLoaded(&form);
  list->SetValue(2);
  edit->SetText("kept");
  // Setting Persistent to true at run time stores the current values at once, as the next checks
  // show.
  list->setProperty("Persistent", true);
  edit->setProperty("Persistent", true);
  EXPECT_EQ(Stored("peTimeFormat.Value"), "2");
  EXPECT_EQ(Stored("Edit.Text"), "kept");
  // Changed after that snapshot, so setting Persistent to false can show the reload.
  list->SetValue(1);
  edit->SetText("typed");
  int changes = 0;
  list->OnChange = [&](void*) { ++changes; };
  // Setting it to false reloads the stored values: the list goes back to 2, firing OnChange once,
  // and the edit goes back to "kept".
  list->setProperty("Persistent", false);
  edit->setProperty("Persistent", false);
  EXPECT_EQ(list->Value(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->Text(), "kept");
  EXPECT_TRUE(list->property("Persistent").toBool());  // the flag itself is unchanged
}

// ---- Catalogue controls are the options' live values ----

TEST_F(CfgCtrlTest, CatalogueControlIsTheOptionsLiveValue) {
  Store("peTreatKByteAs.Value", "1");
  {
    QWidget form;
    // The catalogue constructor also fills the items: two for this option.
    auto* list = new TCfgComboList(TOption::peTreatKByteAs, &form);
    EXPECT_EQ(list->objectName(), "peTreatKByteAs");
    EXPECT_EQ(list->count(), 2);
    FormLoaded(&form);
    // With the stored value 1 the size option reads 1000.
    EXPECT_EQ(KByteSizeOption(), 1000);
    list->SetValue(0);  // changed on a page, not yet stored
    // While the control exists the option reads the control, not the store.
    EXPECT_EQ(OptionValue(TOption::peTreatKByteAs), 0);
    SetOptionValue(TOption::peTreatKByteAs, 1);  // a program write goes to the control
    EXPECT_EQ(list->Value(), 1);
    list->SetValue(0);
  }
  // Destroying the form stored the control's last value, and the option reads the store again.
  EXPECT_EQ(Stored("peTreatKByteAs.Value"), "0");
  EXPECT_EQ(OptionValue(TOption::peTreatKByteAs), 0);  // the store again
}

// These options give controls that are not persistent: option readers see their values while they
// exist, nothing is written to the store, and afterwards the options read as unset.
TEST_F(CfgCtrlTest, SessionEntriesGiveControlsThatAreNotStored) {
  {
    QWidget form;
    auto* force = new TCfgCheckBox(TOption::urForceUnpack, &form);
    auto* title = new TCfgEdit(TOption::vdTitleEdit, &form);
    auto* profile = new TCfgComboList(TOption::urForceScanComboList, &form);
    int changes = 0;
    profile->OnChange = [&](void*) { ++changes; };
    EXPECT_FALSE(force->IsPersistent());
    FormLoaded(&form);
    EXPECT_EQ(changes, 1);  // as every list does while its form is built
    profile->SetValue(3);
    force->SetValue(1);
    title->SetText("Live");
    EXPECT_TRUE(OptionChecked(TOption::urForceUnpack));
    EXPECT_EQ(OptionText(TOption::vdTitleEdit), "Live");
  }
  // Stored returns "" here because no key was ever written.
  EXPECT_EQ(Stored("urForceUnpack.Value"), "");
  EXPECT_EQ(Stored("vdTitleEdit.Text"), "");
  EXPECT_EQ(Stored("urForceScanComboList.Value"), "");
  EXPECT_FALSE(OptionChecked(TOption::urForceUnpack));
}

// A catalogue option builds only its own kind of control: irReadPathTable is a radio group option,
// so a combo list for it throws, as does a check box for peDateFormat.
TEST(CfgCtrl, ControlOfTheWrongKindIsRefused) {
  EXPECT_THROW({ TCfgCheckBox box(TOption::peDateFormat, nullptr); }, std::logic_error);
  EXPECT_THROW({ TCfgComboList list(TOption::irReadPathTable, nullptr); }, std::logic_error);
}

}  // namespace
}  // namespace vt
