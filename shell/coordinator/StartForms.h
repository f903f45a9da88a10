#pragma once
// The forms of the preference pages and of the search options. Their option
// controls are the program's settings while they exist; before, the option
// catalogue answers with the same stored values and defaults, so the start-up
// reads the same settings without them. The program makes them right after
// its first window shows, or at once when a command asks for one of their
// dialogs first; they go in the reverse order, and store their values then.
#include <memory>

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

  // Makes the forms, once.
  void Make();
  bool Made() const { return made_; }

 private:
  TVTrack& track_;
  bool made_ = false;
  std::unique_ptr<TAudioExtractionPage> audioExtractionPage_;
  std::unique_ptr<TPePage> pePage_;
  std::unique_ptr<TRescuePage> rescuePage_;
  std::unique_ptr<TTestPageForm> testPage_;
  std::unique_ptr<TdFindOptForm> findOptForm_;
  std::unique_ptr<TUDFReaderPageForm> udfPage_;
  std::unique_ptr<TISOReaderPageForm> isoPage_;
};

}  // namespace vt
