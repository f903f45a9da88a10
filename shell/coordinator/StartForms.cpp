/*
 * Makes the preference-page forms and the search-options form only when asked for: the constructor
 * registers Make(pageOwner) as the property-pages maker, each group is built at most once behind
 * its flag, and the destructor unregisters that maker before it frees the forms.
 */
#include "shell/coordinator/StartForms.h"

#include "foundation/kUtf8.h"
#include "foundation/ui/kPropPag.h"
#include "shell/preferences/dAePage.h"
#include "shell/preferences/dISOPage.h"
#include "shell/preferences/dResPage.h"
#include "shell/preferences/dTstPage.h"
#include "shell/preferences/dUDFPage.h"
#include "shell/preferences/kPrefers.h"
#include "shell/search/dFindOpt.h"

namespace vt {

TStartUpForms::TStartUpForms(TVTrack& track) : track_(track) {
  SetPropertyPagesMaker([this](const std::string& pageOwner) { Make(pageOwner); });
}

// The maker is cleared first, so that no dialog request reaches Make while the forms are being
// freed; the preference forms then go in the reverse of the order MakePreferences made them.
TStartUpForms::~TStartUpForms() {
  SetPropertyPagesMaker(nullptr);
  isoPage_.reset();
  udfPage_.reset();
  findOptForm_.reset();
  testPage_.reset();
  rescuePage_.reset();
  pePage_.reset();
  audioExtractionPage_.reset();
}

void TStartUpForms::Make(const std::string& pageOwner) {
  if (CompareNamesNoCase(pageOwner, "Preferences") == 0) MakePreferences();
  else if (CompareNamesNoCase(pageOwner, "Search Options") == 0) MakeSearchOptions();
}

void TStartUpForms::Make() {
  MakePreferences();
  MakeSearchOptions();
}

void TStartUpForms::MakePreferences() {
  // The flag is set before any form is made, so a second call (even one that a form's construction
  // sets off) makes nothing.
  if (preferencesMade_) return;
  preferencesMade_ = true;
  audioExtractionPage_ = std::make_unique<TAudioExtractionPage>();
  pePage_ = std::make_unique<TPePage>(&track_);
  rescuePage_ = std::make_unique<TRescuePage>();
  testPage_ = std::make_unique<TTestPageForm>();
  udfPage_ = std::make_unique<TUDFReaderPageForm>(&track_);
  isoPage_ = std::make_unique<TISOReaderPageForm>();
}

void TStartUpForms::MakeSearchOptions() {
  if (searchOptionsMade_) return;
  searchOptionsMade_ = true;
  findOptForm_ = std::make_unique<TdFindOptForm>();
}

}  // namespace vt
