#pragma once
// The forms of the preference pages and of the search options. Their option
// controls are the program's settings while they exist; before, the option
// catalogue answers with the same stored values and defaults, so the start-up
// and every command read the same settings without them. A form is made when
// its dialog is first asked for (the preference pages with the Preferences
// dialog, the search options with theirs), so a start pays for none of them
// and a dialog never shown leaves its settings in the store as they were.
// They go in the reverse order, and store their values then.
#include <memory>
#include <string>

namespace vt {

class TAudioExtractionPage;
class TISOReaderPageForm;
class TPePage;
class TRescuePage;
class TTestPageForm;
class TUDFReaderPageForm;
class TVTrack;
class TdFindOptForm;

class TStartUpForms {
 public:
  // Becomes the maker of the property-pages dialogs until it goes.
  explicit TStartUpForms(TVTrack& track);
  ~TStartUpForms();
  TStartUpForms(const TStartUpForms&) = delete;
  TStartUpForms& operator=(const TStartUpForms&) = delete;

  // Makes the forms whose pages the dialog of that owner shows ("Preferences"
  // or "Search Options", without regard to case), once; another owner, none.
  void Make(const std::string& pageOwner);
  // Makes every form, once.
  void Make();
  bool PreferencesMade() const { return preferencesMade_; }
  bool SearchOptionsMade() const { return searchOptionsMade_; }

 private:
  void MakePreferences();
  void MakeSearchOptions();

  TVTrack& track_;
  bool preferencesMade_ = false;
  bool searchOptionsMade_ = false;
  std::unique_ptr<TAudioExtractionPage> audioExtractionPage_;
  std::unique_ptr<TPePage> pePage_;
  std::unique_ptr<TRescuePage> rescuePage_;
  std::unique_ptr<TTestPageForm> testPage_;
  std::unique_ptr<TdFindOptForm> findOptForm_;
  std::unique_ptr<TUDFReaderPageForm> udfPage_;
  std::unique_ptr<TISOReaderPageForm> isoPage_;
};

}  // namespace vt
