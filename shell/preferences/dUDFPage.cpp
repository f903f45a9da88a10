/*
 * Builds the UDF Reader page: option-bound combo lists and check boxes, an unstored forced-scan
 * profile combo and unpack box, and a file box holding the decoder library path. The decoder is
 * bound, queried and dropped through the TVTrack passed in; with no track, every query returns
 * empty and every binding fails. FormCreate settles the path box at start: an empty path shows
 * "None", a stored path is bound unless it is bound already, and "None" leads to a try of the
 * library beside the executable. Changing the path binds or drops the decoder at once. Show
 * records the profile and path, and Cancel or abort put them back into the controls.
 */
#include "shell/preferences/dUDFPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "foundation/kAppPaths.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kFileBox.h"
#include "foundation/ui/kPageBind.h"
#include "foundation/ui/kPropPag.h"
#include "shell/coordinator/VolTrack.h"

namespace vt {

namespace {
// The fields whose help shows beside them: not a whole topic's context (a
// multiple of 10).
constexpr int kScanGroupHelp = 1575;
constexpr int kDecoderPathHelp = 1571;

// Null until a page is made, and again after that page is destroyed; Instance returns it.
TUDFReaderPageForm* g_udfPage = nullptr;
// The text meaning "no decoder"; FormCreate, the changing handler and the load-failure handler all
// compare against or write this literal.
constexpr const char* kNone = "None";
}  // namespace

TUDFReaderPageForm::TUDFReaderPageForm(TVTrack* track, QWidget* parent) : QWidget(parent), track_(track) {
  setObjectName("UDFReaderPageForm");
  urPagePanel = new TPropertyPagePanel("Preferences", "UDF Reader", 2, this);
  urPagePanel->setObjectName("urPagePanel");
  urPagePanel->HelpContext = 1570;
  urPagePanel->resize(460, 296);
  urPagePanel->OnShow = [this](void*) { urPagePanelShow(); };
  urPagePanel->OnHideCancel = [this](void*) { urPagePanelHideCancel(); };
  // An abort is handled exactly as a Cancel.
  urPagePanel->OnHideAbort = [this](void*) { urPagePanelHideCancel(); };
  urPagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1570); };
  QWidget* p = urPagePanel;

  urScanUDFDiscGroupBox = new QGroupBox("Scan UDF Disc", p);
  urScanUDFDiscGroupBox->setObjectName("urScanUDFDiscGroupBox");
  urScanUDFDiscGroupBox->setGeometry(8, 6, 444, 168);
  // The whole scan group carries this one field context; urPagePanelShow copies it down to the
  // group's children.
  SetHelpContext(urScanUDFDiscGroupBox, kScanGroupHelp);
  QWidget* g = urScanUDFDiscGroupBox;
  urLostObjectsLabel = AddLabel(g, "Lost objects:", 12, 26, 84);
  urLostObjectsLabel->setObjectName("urLostObjectsLabel");
  urLostObjectsComboList = AddCfgComboList(g, TOption::urLostObjectsComboList, 96, 22, 150);
  urForceScanLabel = AddLabel(g, "Forced scan:", 12, 56, 84);
  urForceScanLabel->setObjectName("urForceScanLabel");
  urForceScanComboList = new QComboBox(g);
  urForceScanComboList->setObjectName("urForceScanComboList");
  // The profile names come from the option's item list, but the choice is held by the TLiveOption
  // below, not by a Cfg control.
  for (const std::string& item : OptionEntry(TOption::urForceScanComboList).items)
    urForceScanComboList->addItem(QString::fromStdString(item));
  urForceScanComboList->setGeometry(96, 52, 150, 24);
  urForceUnpack = new QCheckBox("Unpack files after forced scan", g);
  urForceUnpack->setObjectName("urForceUnpack");
  urForceUnpack->setGeometry(96, 84, 260, 20);
  urLoadTableOfContents = AddCfgCheckBox(g, TOption::urLoadTableOfContents,
                                         "Load Table Of Contents from file", 12, 104, 260);
  urAlwaysTryToIdentify = AddCfgCheckBox(g, TOption::urAlwaysTryToIdentify,
                                         "Always try to identify file type", 12, 124, 260);
  urApplyDVDReader = AddCfgCheckBox(g, TOption::urApplyDVDReader, "Apply DVD Reader", 12, 144, 260);

  urReadAllVATs = AddCfgCheckBox(p, TOption::urReadAllVATs, "Search of all VATs", 20, 180, 260);
  urCheckFileHeaderCheckBox = AddCfgCheckBox(p, TOption::urCheckFileHeaderCheckBox,
                                             "Always check file integrity", 20, 202, 260);
  urPathToDecoderOpenFileBox = new TOpenFileBox(TOption::urPathToDecoderOpenFileBox, p);
  SetHelpContext(urPathToDecoderOpenFileBox, kDecoderPathHelp);
  urPathToDecoderOpenFileBox->setTitle("Path to external decoder (library) to unpack compressed files");
  // Only an existing file is accepted, except that "None" is allowed by the changing handler.
  urPathToDecoderOpenFileBox->Options = os::MustExist;
  urPathToDecoderOpenFileBox->OnChanging = [this](void*, bool& allow) { urPathToDecoderOpenFileBoxChanging(allow); };
  urPathToDecoderOpenFileBox->SetOnLoadFails([this](void*) { urPathToDecoderOpenFileBoxLoadFails(); });
  urPathToDecoderOpenFileBox->setGeometry(8, 232, 444, 56);

  // The setter clamps to the list, so e.g. a value of 9 with four profiles selects index 3, and a
  // negative value selects 0.
  profileOption_ = std::make_unique<TLiveOption>(
      TOption::urForceScanComboList, [this] { return int32_t(urForceScanComboList->currentIndex()); },
      [this](int32_t v) { urForceScanComboList->setCurrentIndex(ClampToRange(v, 0, urForceScanComboList->count() - 1)); });
  // Any positive value checks the box; 0 or a negative value unchecks it.
  unpackOption_ = std::make_unique<TLiveOption>(
      TOption::urForceUnpack, [this] { return int32_t(urForceUnpack->isChecked() ? 1 : 0); },
      [this](int32_t v) { urForceUnpack->setChecked(v > 0); });

  FormLoaded(this);
  // Runs after FormLoaded, so the path box already holds the loaded path when FormCreate inspects
  // it.
  FormCreate();
  g_udfPage = this;
}

TUDFReaderPageForm::~TUDFReaderPageForm() {
  if (g_udfPage == this) g_udfPage = nullptr;
}

TUDFReaderPageForm* TUDFReaderPageForm::Instance() { return g_udfPage; }

void TUDFReaderPageForm::FormCreate() {
  const std::string path = urPathToDecoderOpenFileBox->GetFileName();
  // An empty path is shown as "None", and no binding is tried.
  if (path.empty()) {
    urPathToDecoderOpenFileBox->MruBox->SetText(kNone);
  } else if (path != kNone) {
    // A page made after the start-up finds the path bound already: the
    // binding that the run's readers were given stays.
    if (DecoderPath() != path) BindDecoder(path);  // a failure leaves the text and no decoder
  } else {
    // The text is "None": try the library beside the executable. Its path replaces "None" only if
    // it is already the bound decoder, or if it exists and binds.
    const std::string own = ExecutableFolder() + "libvorna.so";
    // Checking DecoderPath first avoids binding the same library a second time when the page is
    // made again.
    if (DecoderPath() == own || (FileOrFolderExists(own) && BindDecoder(own)))
      urPathToDecoderOpenFileBox->MruBox->SetText(DecoderPath());
  }
  // Index 0 at every creation; the TLiveOption made above can change it later.
  urForceScanComboList->setCurrentIndex(0);
  ScaleFormControls(this);
}

// Null when there is no track.
TPacketDecoder* TUDFReaderPageForm::Decoder() const { return track_ ? track_->Decoder.get() : nullptr; }
std::string TUDFReaderPageForm::DecoderPath() const { return track_ ? track_->DecoderPath : std::string(); }

// Fails without a track; otherwise the track's BindDecoder decides.
bool TUDFReaderPageForm::BindDecoder(const std::string& path) { return track_ && track_->BindDecoder(path); }

void TUDFReaderPageForm::urPathToDecoderOpenFileBoxChanging(bool& allow) {
  const std::string text = urPathToDecoderOpenFileBox->GetFileName();
  // "None" always passes and unbinds any decoder the track holds.
  if (text == kNone) {
    allow = true;
    if (track_) track_->DropDecoder();
    return;
  }
  std::string refused;
  // The change passes only if the track binds the new path. Any refusal text the track reports
  // becomes the box's message.
  allow = track_ && track_->BindDecoder(text, &refused);
  if (!refused.empty())
    urPathToDecoderOpenFileBox->Refusal = LibraryRefusedText(refused);
}

// A stored path that fails to load falls back to "None".
void TUDFReaderPageForm::urPathToDecoderOpenFileBoxLoadFails() { urPathToDecoderOpenFileBox->MruBox->SetText(kNone); }

void TUDFReaderPageForm::urPagePanelShow() {
  // The MRU box and every child of the scan group are given their container's help context, so
  // each of them carries the same context as the control they sit in.
  const QVariant context = urPathToDecoderOpenFileBox->property("helpContext");
  urPathToDecoderOpenFileBox->MruBox->setProperty("helpContext", context);
  const QVariant groupContext = urScanUDFDiscGroupBox->property("helpContext");
  for (QWidget* child : urScanUDFDiscGroupBox->findChildren<QWidget*>()) child->setProperty("helpContext", groupContext);
  // Recorded on every show; Cancel compares the controls against these.
  SavedProfileIndex = urForceScanComboList->currentIndex();
  SavedDecoderText = urPathToDecoderOpenFileBox->GetFileName();
}

// Cancel leaves the decoder bound as it was; the box shows its path again
// (the library beside the program is shown but not in the stored history,
// which the dialog has just put back).
void TUDFReaderPageForm::urPagePanelHideCancel() {
  // Each control is reset only when it differs from what was recorded.
  if (urForceScanComboList->currentIndex() != SavedProfileIndex) urForceScanComboList->setCurrentIndex(SavedProfileIndex);
  if (urPathToDecoderOpenFileBox->GetFileName() != SavedDecoderText)
    urPathToDecoderOpenFileBox->MruBox->SetText(SavedDecoderText);
}

}  // namespace vt
