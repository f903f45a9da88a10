#pragma once
// The General tab of the properties of files, folders and audio tracks: one
// folder (TFolSheet), one file (TFilSheet) or several items (TMultiSheet).
// The coordinator computes every value and hands them over as strings; the
// sheets lay them out.
#include <string>

#include "shell/dPropTab.h"

class QCheckBox;

namespace vt {

// The hidden state "1" (all hidden), "0" (none) or "-1" (some) as the
// three-state box shows it: checked, unchecked, grayed. A text that is not a
// number counts as 0; any other number leaves the box unchecked.
void SetHiddenState(QCheckBox* box, const std::string& state);

class TGenSheet : public TPropSheet {
  Q_OBJECT
 public:
  explicit TGenSheet(QWidget* owner = nullptr);

 protected:
  // The "Attributes:" caption and the read-only "Hidden" box at y.
  QCheckBox* AddAttributes(const char* name, int y);
  // A location path: its folder's name as the value, the full path as the hint.
  void SetLocationText(QLabel* label, const std::string& path);
};

class TFolSheet : public TGenSheet {
  Q_OBJECT
 public:
  explicit TFolSheet(QWidget* owner = nullptr);
  // name, type, location, size, contents, creation date, hidden state
  void Fill() override;

  QLabel *FolNameValue, *FolTypeValue, *FolLocationValue, *FolSizeValue, *FolContainsValue, *FolCreatedValue;
  QCheckBox* FolAttributesCheckBox;
};

class TFilSheet : public TGenSheet {
  Q_OBJECT
 public:
  explicit TFilSheet(QWidget* owner = nullptr);
  // name, type, location, size, creation date, modification date, hidden state
  void Fill() override;

  QLabel *FilNameValue, *FilTypeValue, *FilLocationValue, *FilSizeValue, *FilCreatedValue, *FilModifiedValue;
  QCheckBox* FilAttributesCheckBox;
};

class TMultiSheet : public TGenSheet {
  Q_OBJECT
 public:
  explicit TMultiSheet(QWidget* owner = nullptr);
  // counts of files and folders, type, location, size, hidden state
  void Fill() override;

  QLabel *MultiNameValue, *MultiTypeValue, *MultiLocationValue, *MultiSizeValue;
  QCheckBox* MultiAttributesCheckBox;
};

}  // namespace vt
