#pragma once
// Small pieces the windows and pages share: the scaling of forms designed
// for an average character of 7 by 16 pixels, the typed file save and open
// dialogs (one file type each, offered by its extension), the keeping of
// list-view column widths and of a window's place in the configuration store.
#include <QSize>
#include <QSlider>
#include <string>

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
};

// Forms are designed for this average character.
constexpr int kDesignCharWidth = 7, kDesignCharHeight = 16;

// charSize.width() / 7.
double GetHorzScale(const QSize& charSize);
// Left and top (and, unless the control is a label or a picture, width and
// height) scaled by the measured character against 7 by 16, each rounded to
// the nearest integer with halves to the even neighbour.
void ScaleControl(QWidget* control, const QSize& charSize);
// Measures the average character of the form's font and scales every control
// on it (the named ones: Qt's inner parts are laid out by their owners),
// then the form itself. Controls marked as property pages (the
// "propertyPage" property) are left out: they scale when they join their dialog.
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
void StoreWindowPlacement(const QWidget* window, const std::string& key);
void CentreOnScreen(QWidget* window);

}  // namespace vt
