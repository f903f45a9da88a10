#pragma once
// The Folder tab of the properties of files and folders: the folder the
// items lie in, with its own location, size, contents and date.
#include "shell/properties/dGenTab.h"

namespace vt {

// Strings: name, type, location, size, contents, creation date, hidden
// state; a volume's root (folder id -1) shows no "Folder:" line.
class TLocSheet : public TGenSheet {
  Q_OBJECT
 public:
  explicit TLocSheet(QWidget* owner = nullptr);

  QLabel *LocNameValue, *LocTypeValue, *LocLocationLabel, *LocLocationValue, *LocSizeValue, *LocContainsValue,
      *LocCreatedValue;
  QCheckBox* LocAttributesCheckBox;
};

}  // namespace vt
