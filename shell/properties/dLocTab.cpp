/*
 * Lays out the Folder tab with a single folder sheet's rows, except that "Folder:" is
 * LocationOrNone, with its caption label named and kept so that both can be hidden for a volume's
 * root.
 */
#include "shell/properties/dLocTab.h"

namespace vt {

TLocSheet::TLocSheet(QWidget* owner) : TGenSheet(owner, "Folder", 89) {
  AddRows({{28, nullptr, "LocNameValue", &LocNameValue, TRowShow::TextAndHint},
           {65},
           {90, "Type:", "LocTypeValue", &LocTypeValue},
           {120, "Folder:", "LocLocationValue", &LocLocationValue, TRowShow::LocationOrNone, "LocLocationLabel",
            &LocLocationLabel},
           {150, "Size:", "LocSizeValue", &LocSizeValue},
           {180, "Contains:", "LocContainsValue", &LocContainsValue},
           {205},
           {230, "Created:", "LocCreatedValue", &LocCreatedValue},
           {255}},
          "LocAttributesCheckBox", &LocAttributesCheckBox, 280);
}

}  // namespace vt
