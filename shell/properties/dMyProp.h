#pragma once
// The properties dialog: a tabbed, modeless dialog whose tabs are property
// sheets the coordinator builds and fills. OK runs the sheets' apply handlers
// and closes it; it is freed when closed and keeps its place for the next one
// under "PropertiesParams".
#include <QDialog>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"

class QPushButton;
class QTabWidget;

namespace vt {

class TPropSheet;

class TPropertyForm : public QDialog {
  Q_OBJECT
 public:
  // FormCreate: the stored place (or the screen's centre) and the scaling.
  explicit TPropertyForm(QWidget* owner);
  // FormDestroy: the place and the sheets' layouts are stored.
  ~TPropertyForm() override;

  QWidget* PropertyStatusPanel;
  QWidget* PropertyButtonsPanel;
  QPushButton* PropertyOkButton;
  QPushButton* PropertyHelpButton;
  QWidget* PropertyMainPanel;
  QWidget* PropertyPanel1;
  QWidget* PropertyPanel2;
  QTabWidget* PropertyPageControl;

  // A sheet joins the dialog in the order every sheet relies on: icon, folder
  // id and strings, then the tab, the dialog's character size, and its fill.
  void AddSheet(TPropSheet* sheet, int icon, TFolderId id, const std::vector<std::string>& strings);
  int SheetCount() const;
  TPropSheet* Sheet(int index) const;
  TPropSheet* ActiveSheet() const;
  int HelpContext() const { return helpContext_; }
  // Where FormCreate put the dialog; the commands move it from here.
  QPoint DesignedPos() const { return designedPos_; }

  void PropertyPageControlChange();
  void PropertyHelpButtonClick();
  void PropertyOkButtonClick();

 private:
  QPoint designedPos_;
  int helpContext_ = 0;
};

// Makes the first sheet active, sets the caption and shows the dialog without
// blocking, 24 * k pixels right of and below its designed place; nothing for
// a dialog without sheets (which is then freed).
void ShowPropertyForm(TPropertyForm* dialog, const std::string& caption, int k);

}  // namespace vt
