#pragma once
// Small pieces the windows and pages share: the scaling of forms designed
// for an average character of 7 by 16 pixels, the typed file save and open
// dialogs (one file type each, offered by its extension), the keeping of
// list-view column widths and of a window's place in the configuration store.
#include <QSize>
#include <QSlider>
#include <QStyleOptionSlider>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;
class QWidget;

namespace vt {

// The track bar of the CD Media Test and CD Data Rescue pages: horizontal,
// ticks below, and no selection range drawn (Qt's slider has none).
// Position, Max and Frequency are the slider's value, maximum and tick interval.
class TMyTrackBar : public QSlider {
 public:
  explicit TMyTrackBar(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
  }
  int Position() const { return value(); }
  int Max() const { return maximum(); }
  int Frequency() const { return tickInterval(); }
  // How the groove and the handle are drawn. A bar whose position 1 stands
  // at its far end (appearance inverted: the top of the rescue bars, their
  // largest level) fills from the near end up to the handle, as a level
  // does; drawn as a plain slider it would fill from the top, so that the
  // bottom position would look full.
  QStyleOptionSlider GrooveOption() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Forms are designed for this average character.
constexpr int kDesignCharWidth = 7, kDesignCharHeight = 16;

// charSize.width() / 7.
double GetHorzScale(const QSize& charSize);
// Left and top (and, unless the control is a label or a picture, width and
// height) scaled by the measured character against 7 by 16, each rounded to
// the nearest integer with halves to the even neighbour.
void ScaleControl(QWidget* control, const QSize& charSize);
// The caption of a control at (x, y) of the 7 by 16 design: plain text, as
// wide as `width` or its text if that is wider, as high as its text, so no
// font cuts it; scaled as every designed control is.
QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y, int width = 0,
                 Qt::Alignment align = Qt::AlignLeft);

// The character the forms are scaled by: the font's average character, but
// never below the design's 7 by 16, so that no control is made smaller than
// it was designed (a style's frames and indicators do not shrink with a font).
QSize ScalingCharSize(const QFont& font);
// The controls of a form that its design places: every widget below it
// except the inner parts of composite controls, widgets a layout places, and
// property pages (the "propertyPage" property) with their controls.
std::vector<QWidget*> DesignedControls(QWidget* root);
// Scales every designed control of the form by its font's scaling
// character, then the form itself. Property pages are left out: they scale
// when they join their dialog.
void ScaleFormControls(QWidget* form);

// The one filter of a typed file dialog: "CDI Files (*.cdi)" for "CDI".
std::string TypedFileFilter(const std::string& extension);

// The platform's save dialog: title, suggested file name, default extension
// and one filter made of it, started in initialFolder; it asks before
// overwriting an existing file. True with the chosen path in result; false
// (result empty) when the user cancels.
bool ExecuteSaveDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result);
// The same for an existing file to open.
bool ExecuteOpenDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result);

// The widths of all columns, in column order, as one integer list under key;
// nothing for no list, an empty key or a list without columns.
void SaveListViewColumns(const QTreeWidget* list, const std::string& key);
// Applies the widths stored under key only when exactly one per column is stored.
void LoadListViewColumns(QTreeWidget* list, const std::string& key);

// A window's left, top, width and height under key (at least four integers
// stored; a fifth and more belong to the window). False when none are stored.
bool RestoreWindowPlacement(QWidget* window, const std::string& key);
// Stores nothing for a window maximised, minimised or full-screen: the record
// keeps its normal place and size.
void StoreWindowPlacement(const QWidget* window, const std::string& key);
void CentreOnScreen(QWidget* window);

}  // namespace vt
