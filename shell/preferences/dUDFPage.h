#pragma once
// The UDF Reader page of the Preferences dialog: reading UDF discs, the
// lost-object scan and its forced-scan disc profiles, the integrity check of
// compressed files, and the path of the decoder library (libvorna.so). The
// form is made at start-up and never shown itself; the decoder binding of the
// run is held by the coordinator and changed only through this page.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/kOptions.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

namespace vt {

class TCfgCheckBox;
class TCfgComboList;
class TLiveOption;
class TOpenFileBox;
class TPacketDecoder;
class TPropertyPagePanel;
class TVTrack;

class TUDFReaderPageForm : public QWidget {
  Q_OBJECT
 public:
  explicit TUDFReaderPageForm(TVTrack* track, QWidget* parent = nullptr);
  ~TUDFReaderPageForm() override;
  static TUDFReaderPageForm* Instance();

  TPropertyPagePanel* urPagePanel;
  QGroupBox* urScanUDFDiscGroupBox;
  QLabel* urLostObjectsLabel;
  QLabel* urForceScanLabel;
  TCfgComboList* urLostObjectsComboList;
  QComboBox* urForceScanComboList;  // not stored: "Don't apply" at every start
  QCheckBox* urForceUnpack;         // not stored: unchecked at every start
  TCfgCheckBox* urLoadTableOfContents;
  TCfgCheckBox* urAlwaysTryToIdentify;
  TCfgCheckBox* urApplyDVDReader;
  TCfgCheckBox* urReadAllVATs;
  TCfgCheckBox* urCheckFileHeaderCheckBox;
  TOpenFileBox* urPathToDecoderOpenFileBox;

  // Forced-scan profile index when the page was shown.
  int32_t SavedProfileIndex = 0;
  // The decoder path the page showed when it was shown.
  std::string SavedDecoderText;

  // The queries of the disc code and the commands (answered from the
  // catalogue without a page).
  static bool IsForcedScanSelected() { return vt::IsForcedScanSelected(); }
  static bool IsMRWProfileSelected() { return vt::IsMRWProfileSelected(); }
  static bool IsUnpackRequested() { return vt::IsUnpackRequested(); }

  // The bound decoder (null when none) and its path.
  TPacketDecoder* Decoder() const;
  std::string DecoderPath() const;
  // False for an empty path, a file that is not an existing libvorna.so or a
  // library without Entry07 (the previous binding stays); else the new binding.
  bool BindDecoder(const std::string& path);

  // Handlers.
  void urPathToDecoderOpenFileBoxChanging(bool& allow);
  void urPathToDecoderOpenFileBoxLoadFails();
  void urPagePanelShow();
  void urPagePanelHideCancel();

 private:
  void FormCreate();
  TVTrack* track_;
  std::unique_ptr<TLiveOption> profileOption_, unpackOption_;
};

}  // namespace vt
