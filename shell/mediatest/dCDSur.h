#pragma once
// The results window of the data surface test and of the digital audio
// extraction quality test of one drive: the unreadable zones of the data
// volumes and the quality of each tested audio track, each with a verdict.
// It is filled from the test object once, shown without blocking, and frees
// itself when closed.
#include <QWidget>
#include <cstdint>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace vt {

class TCDMediaTest;

// "Estimated Quality, %": (tested - read errors - sync errors) * 100 /
// tested limited to 0..100; "No" when nothing was tested.
std::string DaeQualityText(int32_t tested, int32_t readErrors, int32_t syncErrors);

class TCDSurForm : public QWidget {
  Q_OBJECT
 public:
  explicit TCDSurForm(QWidget* parent = nullptr);
  ~TCDSurForm() override;

  void ShowResults(TCDMediaTest* test);

  QTabWidget* CDSurPageControl;
  QWidget* CDSurDataTracks;
  QTreeWidget* CDSurDataTracksListView;
  QPlainTextEdit* CDSurDataTracksMemo;
  QWidget* CDSurDAEQuality;
  QTreeWidget* CDSurDAEQualityListView;
  QPlainTextEdit* CDSurDAEQualityMemo;
  QWidget* CDSurStatusPanel;
  QPushButton* CDSurOKButton;
  QPushButton* CDSurHelpButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool FillDataPage(TCDMediaTest& test);
  bool FillDaePage(TCDMediaTest& test);
  void PageChanged();
  int helpContext_ = 1540;
};

}  // namespace vt
