#pragma once
// The "Audio Extraction" page of the Preferences dialog. Its option controls
// are the program's audio settings: how the digital audio reader reads the
// disc, and which encoder, file extension and quality the extraction uses.
// While the page is shown it holds one encoder of the chosen kind, shows its
// output format and opens its options dialog; "Ok" makes the encoder save its
// settings. The form is made at start-up and lives for the whole run.
#include <QWidget>
#include <memory>
#include <string>

#include "operations/dAudio.h"

class QLabel;
class QPushButton;

namespace vt {

class TCfgCheckBox;
class TCfgComboList;
class TPropertyPagePanel;

class TAudioExtractionPage : public QWidget {
  Q_OBJECT
 public:
  explicit TAudioExtractionPage(QWidget* parent = nullptr);
  ~TAudioExtractionPage() override;

  TPropertyPagePanel* AePagePanel;
  TCfgComboList* AeExtractionMethodCfgComboList;
  TCfgComboList* AeCDReadFunctionCfgComboList;
  TCfgCheckBox* AeSwapStereoChannelsCfgCheckBox;
  TCfgCheckBox* AeBigEndianCfgCheckBox;
  TCfgComboList* AeEncoderCfgComboList;
  TCfgComboList* AeFileExtensionCfgComboList;
  TCfgCheckBox* AeHighQualityCfgCheckBox;
  QPushButton* AeOptionsButton;
  QLabel* AeFormatSelectedLabel;

  // The encoder of the chosen kind while the page is shown, else none.
  TAudioEncoder* PageEncoder() const { return pageEncoder_.get(); }

  void AePagePanelShow();
  void AePagePanelHideOk();
  void AePagePanelHideCancel();
  void AePagePanelHideAbort();
  void AeEncoderCfgComboListChange();
  void AeOptionsButtonClick();

 private:
  void MakePageEncoder();
  void UpdateFormatLabel();

  std::unique_ptr<TAudioEncoder> pageEncoder_;
  bool shown_ = false;
};

// Shows text in label, cut at its end with "..." to fit designWidth (in the
// 7 by 16 design) scaled by the label's average character; an empty text
// hides the label.
void FitLabelText(QLabel* label, int designWidth, const std::string& text);

}  // namespace vt
