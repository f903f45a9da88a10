/*
 * Builds the Folder sheet for a location's properties. It has the same rows as the General folder
 * sheet, but keeps the "Folder:" caption so both caption and value can be hidden. When Fill sees
 * no folder id, it hides the location row and moves the rows below it up by one line.
 */
#include "shell/dLocTab.h"

#include <QCheckBox>
#include <QLabel>

namespace vt {

namespace {

// kLineHeight matches the 30-pixel spacing of the rows, so removing one row shifts the rest by
// exactly one step.
constexpr int kCaptionX = 20, kValueX = 120, kLineHeight = 30;

}  // namespace

TLocSheet::TLocSheet(QWidget* owner) : TPropSheet(owner) {
  SetCaption("Folder");
  SetHelpContext(89);
  LocNameValue = AddValue("LocNameValue", kValueX, 28);
  AddBevel(kCaptionX, 65);
  AddCaption(nullptr, QStringLiteral("Type:"), kCaptionX, 90);
  LocTypeValue = AddValue("LocTypeValue", kValueX, 90);
  // Unlike the other captions, this one is kept in a member because Fill may hide it.
  LocLocationLabel = AddCaption("LocLocationLabel", QStringLiteral("Folder:"), kCaptionX, 120);
  LocLocationValue = AddValue("LocLocationValue", kValueX, 120);
  AddCaption(nullptr, QStringLiteral("Size:"), kCaptionX, 150);
  LocSizeValue = AddValue("LocSizeValue", kValueX, 150);
  AddCaption(nullptr, QStringLiteral("Contains:"), kCaptionX, 180);
  LocContainsValue = AddValue("LocContainsValue", kValueX, 180);
  AddBevel(kCaptionX, 205);
  AddCaption(nullptr, QStringLiteral("Created:"), kCaptionX, 230);
  LocCreatedValue = AddValue("LocCreatedValue", kValueX, 230);
  AddBevel(kCaptionX, 255);
  AddCaption(nullptr, QStringLiteral("Attributes:"), kCaptionX, 280);
  LocAttributesCheckBox = new QCheckBox(QStringLiteral("Hidden"), MainPanel);
  LocAttributesCheckBox->setObjectName("LocAttributesCheckBox");
  LocAttributesCheckBox->setTristate(true);
  LocAttributesCheckBox->setFocusPolicy(Qt::NoFocus);
  // Focus policy and mouse transparency together keep the box display-only.
  LocAttributesCheckBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  LocAttributesCheckBox->setGeometry(kValueX, 280, 120, 17);
}

void TLocSheet::Fill() {
  if (Items.size() != 7) return;
  SetValueText(LocNameValue, Items[0]);
  LocNameValue->setToolTip(PlainHint(Items[0]));
  SetValueText(LocTypeValue, Items[1]);
  // Without a folder id the location row disappears and everything from its y downward moves up 30
  // pixels, so Size lands at 120 instead of 150.
  if (FolderId == kNoFolderId) {
    LocLocationLabel->hide();
    LocLocationValue->hide();
    MoveUpBelow(LocLocationValue->y(), kLineHeight);
  } else {
    SetValueText(LocLocationValue, PathDisplayName(Items[2]));
    LocLocationValue->setToolTip(PlainHint(PathHintText(Items[2])));
  }
  SetValueText(LocSizeValue, Items[3]);
  SetValueText(LocContainsValue, Items[4]);
  SetValueText(LocCreatedValue, Items[5]);
  SetHiddenState(LocAttributesCheckBox, Items[6]);
  ScaleControls();
}

}  // namespace vt
