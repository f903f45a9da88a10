// Every viewer orders the same names the same way: the root, data, search
// and lost-object viewers compare names in the user's locale, not by code
// points, so a list does not change its order from one window to the next.
#include <QLocale>
#include <gtest/gtest.h>

#include "shell/explorer/dViewExp.h"
#include "shell/lost/dViewLst.h"
#include "shell/search/dViewFnd.h"
#include "tests/shell/fakeTrack.h"
#include "tests/support/optionScope.h"

namespace vt {
namespace {

using test::TFakeTrack;

// The names in an order that code points give differently: "_" after the
// letters and "É" after "Z".
const std::vector<std::string> kNames = {"Zeta.txt", "Éclair.txt", "alpha.txt", "a-b.txt", "_notes.txt"};
// The order of an English locale, as its users see lists sorted elsewhere.
const std::vector<std::string> kLocaleOrder = {"_notes.txt", "a-b.txt", "alpha.txt", "Éclair.txt", "Zeta.txt"};

// The user's locale for one scope.
class LocaleScope {
 public:
  explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(saved_); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  QLocale saved_;
};

// The owner of every kind of viewer: sorted by name, ascending.
class TSortOwner : public TFindOwner, public TLostWindowCommands {
 public:
  int32_t GetSortMode() const override { return 0; }
  bool GetSortReverse() const override { return false; }
  void SetSortMode(int32_t) override {}
  void SetSortReverse(bool) override {}
  const TSearchProgress& Progress() const override { return progress_; }
  QWidget* Window() override { return &window_; }
  void NewWindow1Click() override {}
  void Identify1Click() override {}
  void SendTo1Click() override {}
  void Rescue1Click() override {}

 private:
  TSearchProgress progress_;
  QWidget window_;
};

// The names as folders and as files (of one size and date, so only the names order them).
std::unique_ptr<TFileCollection> Collection() {
  auto c = std::make_unique<TFileCollection>();
  for (bool folder : {true, false})
    for (const std::string& name : kNames) {
      TDirRecordEx* r = folder ? c->Folders().AppendRecord() : c->Files().AppendRecord();
      ClearRecord(*r);
      r->Name.Assign(name);
      r->Size = 100;
      r->Flags = MakeExtentWord(30, 0);
      r->ParentId = 65536;
      r->FolderId = folder ? TFolderId(65536 + c->FolderCount()) : -1;
      r->Date = 1000;
    }
  return c;
}

// The names of the viewer's rows: the folders, then the files.
std::vector<std::string> Names(TViewer& viewer) {
  viewer.Refill();
  std::vector<std::string> names;
  for (const TViewRow& r : viewer.Model()->Rows()) names.push_back(r.texts[0].toStdString());
  return names;
}

TEST(ViewerSort, EveryViewerOrdersNamesInTheUsersLocale) {
  test::OptionScope options;
  LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
  TFakeTrack track;
  for (const std::string& name : kNames) track.entries.push_back({name, '?', efEntryData, 4, 100, 1000});
  TSortOwner owner;

  std::vector<std::string> twice = kLocaleOrder;
  twice.insert(twice.end(), kLocaleOrder.begin(), kLocaleOrder.end());

  TViewerRoot root(&track);
  root.SetOwnerForm(&owner);
  EXPECT_EQ(Names(root), kLocaleOrder);

  TViewerData data(&track);
  data.SetOwnerForm(&owner);
  data.SetCollection(Collection());
  EXPECT_EQ(Names(data), twice);

  TViewerFind find(&track);
  find.SetFindOwner(&owner);
  find.SetCollection(Collection());
  EXPECT_EQ(Names(find), twice);

  TViewerLost& lost = *new TViewerLost(&track, owner.Window());
  lost.SetOwnerForm(&owner);
  lost.SetLostWindow(&owner);
  lost.SetCollection(Collection());
  EXPECT_EQ(Names(lost), twice);
}

}  // namespace
}  // namespace vt
