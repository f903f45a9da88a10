#pragma once
// The format chooser of the audio compression layer: a dialog with the
// format tags ("Format") and the formats of the chosen tag ("Attributes"),
// in the place of the system's acmFormatChooseA window. The layer is plain
// code; installing the chooser gives it this window.
#include <QDialog>

#include "platform/acm/pAcm.h"

class QComboBox;

namespace vt {

// The help context of the chooser: the Audio Extraction page, whose Options
// button opens it for the ACM encoder.
constexpr int kAcmChooserHelp = 1340;

class TAcmFormatChooser : public QDialog {
 public:
  TAcmFormatChooser(QWidget* owner, const platform::AcmChooserRequest& request);

  // The indices picked: tag and format within it.
  int TagIndex() const;
  int FormatIndex() const;
  void Select(int tag, int format);

 private:
  void FillFormats(int tag);
  QComboBox* tags_;
  QComboBox* formats_;
};

// Gives the audio compression layer this dialog as its chooser, shown modally
// over the owner window the encoder passes.
void InstallAcmChooser();

}  // namespace vt
