#pragma once
// The options dialogs of the library encoders: "Lame MP3 Encoder", "Blade MP3
// Encoder" and "Ogg Vorbis Encoder". Their option controls keep the settings
// and the library path in the configuration store (loaded when the dialog is
// made, stored when it is destroyed with its encoder); the encoder reads and
// writes them through IEncoderDialog.
#include <QDialog>
#include <string>
#include <utility>
#include <vector>

#include "operations/dWaveMP3.h"

class QPushButton;

namespace vt {

class TOpenFileBox;

class TEncoderDialog : public QDialog, public IEncoderDialog {
  Q_OBJECT
 public:
  ~TEncoderDialog() override;

  int32_t Value(TOption control) override;
  void SetValue(TOption control, int32_t value) override;
  std::string Text(TOption control) override;
  void SetText(TOption control, const std::string& text) override;
  std::string GetFileName() override;
  void SetFileName(const std::string& path) override;
  // Centred on the owner window; 1 OK, 2 Cancel.
  int ShowModal(void* parent) override;

  // "OK": closes with 1 when OnOk allows it. "Cancel": 2. "&Help": the panel's topic.
  void OkClicked();

  QWidget* MainPanel;
  TOpenFileBox* FileBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QPushButton* HelpButton;
  int HelpContext;

  // The control of an option, or null.
  QWidget* Control(TOption option) const;

 protected:
  TEncoderDialog(const char* caption, int helpContext, TOption fileBox, const char* fileBoxCaption);
  // Places a control made for its option and records it.
  template <class T>
  T* Add(TOption option, int x, int y, int w, int h);
  QWidget* Label(const char* text, int x, int y);
  // The "Flags" row of the MP3 encoders at y: Private, Checksum, Original,
  // Copyright.
  void AddMp3Flags(const TOption (&boxes)[4], int y);
  // Ends the building: the controls load, the form scales.
  void Finish(int width, int height);

 private:
  std::vector<std::pair<TOption, QWidget*>> controls_;
};

class TLameDialog : public TEncoderDialog {
  Q_OBJECT
 public:
  TLameDialog();
};

class TBladeDialog : public TEncoderDialog {
  Q_OBJECT
 public:
  TBladeDialog();
};

class TVorbisDialog : public TEncoderDialog {
  Q_OBJECT
 public:
  TVorbisDialog();
};

// Makes these the dialogs of the encoders.
void InstallEncoderDialogs();

}  // namespace vt
