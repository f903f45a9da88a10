#pragma once
// The General tab of the properties of files, folders and audio tracks: one
// folder (TFolSheet), one file (TFilSheet) or several items (TMultiSheet);
// the Folder tab (TLocSheet, dLocTab.h) lays its lines out the same way.
// The coordinator computes every value and hands them over as strings; the
// sheets lay them out.
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/properties/dPropTab.h"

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
  // Shows the strings in the rows' order, the last one as the hidden state;
  // a list of another length leaves the sheet as it is.
  void Fill() override;

 protected:
  TGenSheet(QWidget* owner, const std::string& caption, int helpContext);

  // How a row shows its string.
  enum class TRowShow {
    Text,
    TextAndHint,     // the whole text as the hint too (it may not fit)
    Location,        // a folder path: its folder's name, the full path as the hint
    CommonLocation,  // "All in <folder>", or "Various Folders" without one folder
    // As Location; without a folder (a volume's root) the row is hidden, its
    // caption too, and the rows below move up into its place.
    LocationOrNone,
  };
  // One row at y, from the top: a caption (none on the name row) and a value
  // label named `name`, kept in *value; a row without a value is a bevel. A
  // caption given a name is kept in *captionLabel.
  struct TGenRow {
    int y;
    const char* caption = nullptr;
    const char* name = nullptr;
    QLabel** value = nullptr;
    TRowShow show = TRowShow::Text;
    const char* captionName = nullptr;
    QLabel** captionLabel = nullptr;
  };
  // Lays the rows out, then the "Attributes:" caption and the read-only
  // "Hidden" box named boxName at attributesY.
  void AddRows(std::initializer_list<TGenRow> rows, const char* boxName, QCheckBox** box, int attributesY);

 private:
  void ShowRow(const TGenRow& row, const std::string& text);
  std::vector<TGenRow> valueRows_;
  QCheckBox* hiddenBox_ = nullptr;
};

class TFolSheet : public TGenSheet {
  Q_OBJECT
 public:
  // Strings: name, type, location, size, contents, creation date, hidden state.
  explicit TFolSheet(QWidget* owner = nullptr);

  QLabel *FolNameValue, *FolTypeValue, *FolLocationValue, *FolSizeValue, *FolContainsValue, *FolCreatedValue;
  QCheckBox* FolAttributesCheckBox;
};

class TFilSheet : public TGenSheet {
  Q_OBJECT
 public:
  // Strings: name, type, location, size, creation date, modification date, hidden state.
  explicit TFilSheet(QWidget* owner = nullptr);

  QLabel *FilNameValue, *FilTypeValue, *FilLocationValue, *FilSizeValue, *FilCreatedValue, *FilModifiedValue;
  QCheckBox* FilAttributesCheckBox;
};

class TMultiSheet : public TGenSheet {
  Q_OBJECT
 public:
  // Strings: counts of files and folders, type, location, size, hidden state.
  explicit TMultiSheet(QWidget* owner = nullptr);

  QLabel *MultiNameValue, *MultiTypeValue, *MultiLocationValue, *MultiSizeValue;
  QCheckBox* MultiAttributesCheckBox;
};

}  // namespace vt
