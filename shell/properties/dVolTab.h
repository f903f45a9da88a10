#pragma once
// The volume tabs of a volume entry's properties: TVolSheet (label, type,
// size and date of any volume; a stored short image's General tab),
// TDataCDSheet (a data or mixed disc, with compression, profile and the one
// editable value of the dialog, the label the program shows the volume by),
// TAudioCDSheet (an audio disc with its catalogue number) and
// TImageFileSheet (the fields of a stored image file).
#include <functional>
#include <string>

#include "shell/properties/dPropTab.h"

class QLineEdit;

namespace vt {

class TVolSheet : public TPropSheet {
  Q_OBJECT
 public:
  explicit TVolSheet(QWidget* owner = nullptr);
  // label, type, size, creation date
  void Fill() override;

  QLabel *VolTypeValue, *VolSizeValue, *VolCreatedValue;
  QLineEdit* VolLabelEdit;

 protected:
  // The four common values; false unless Items holds exactly `count` strings.
  bool FillVolume(size_t count);
};

class TDataCDSheet : public TVolSheet {
  Q_OBJECT
 public:
  explicit TDataCDSheet(QWidget* owner = nullptr);
  // the four, then "Yes"/"No" (compressed files) and the profile name
  void Fill() override;
  std::string GetEditedText() const override { return editedLabel_; }
  bool IsModified() const override { return applied_; }

  // Every change of the edit: a backslash or a colon is refused with a message.
  void LabelChange();
  // OK: renames the volume when the label changed other than in letter case.
  void ApplyLabel(QObject* sender);
  // The coordinator's rename (the sheet's folder id, the new label).
  std::function<void(TFolderId, const std::string&)> OnRename;

  QLabel *DiscCompressedLabel, *DiscCompressedValue, *DiscProfileLabel, *DiscProfileValue;

 private:
  std::string fillLabel_, editedLabel_;
  bool applied_ = false;
  bool restoring_ = false;
};

class TAudioCDSheet : public TVolSheet {
  Q_OBJECT
 public:
  explicit TAudioCDSheet(QWidget* owner = nullptr);
  // the four, then the media catalogue number ("Unknown" when empty)
  void Fill() override;

  QLabel *DiscUPCLabel, *DiscUPCValue;
};

class TImageFileSheet : public TPropTable {
  Q_OBJECT
 public:
  explicit TImageFileSheet(QWidget* owner = nullptr);
  // ten pairs of field name and content
  void Fill() override;
  void SaveLayout() override;
  void LoadLayout() override;
};

}  // namespace vt
