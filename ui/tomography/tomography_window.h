// The tomography window: the values, their sinogram, the reconstruction and its error as a
// 2 x 2 figure beside the controls, computed off the user-interface thread and linked to the
// main window's grid and ray.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controls/save_dialog.h"
#include "tomography/background_job.h"
#include "tomography/tomography_controls.h"
#include "tomography/tomography_job.h"
#include "tomography/tomography_model.h"
#include "tomography/tomography_run.h"
#include "views/image_view.h"
#include "views/readout_label.h"

class QAction;
class QDockWidget;

namespace pelimor::ui {

class CellTableWindow;
class TForm1;

class TomographyWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TomographyWindow(TForm1& form, QWidget* parent = nullptr);
  ~TomographyWindow() override;

  // The work behind "Run"; tests put a slower or failing one in its place.
  TomographyJob job;
  // The phantom "Write phantom into the grid" writes, N x N.
  std::function<Plane(PhantomChoice, std::int32_t)> makePhantom;
  // Where a save goes; empty means cancelled. Qt's dialog by default.
  AskSaveFile askSavePath;

  // Reads the controls and the main window's fields and starts a run in the background,
  // cancelling one that is still going. Throws, before starting anything, for a field that
  // is not a number.
  void Run();
  void Cancel();
  bool Running() const { return runs_.Running(); }
  // Where the window's background work gets its threads; tests put one that fails in its place.
  void SetThreadStarter(const ThreadStarter& start);
  // Sets N, runs "SET" and writes the phantom's values into the main grid, once made.
  void WritePhantomIntoGrid();

  // The File menu's commands. Called directly they throw; from the menu a failure shows the
  // error box. A cancelled dialog saves nothing. An image saves as PNG (its colours, one pixel
  // per value) or, to a name ending in .tif or .tiff, as 32-bit float TIFF (its values).
  void SaveImage(const ImageView* view);
  // The 2 x 2 figure with titles, axes and colour bars, as PNG, SVG or PDF by the name's
  // suffix.
  void SaveFigure();
  QByteArray FigureBytes(const QString& format) const;
  // Paints the 2 x 2 figure into target; crisp draws each value as a block also where the
  // device would smooth images (SVG, PDF).
  void SaveReconstructionValues();
  void SaveSinogramCsv();
  // The matrix can take hundreds of megabytes: it is written in the background, and
  // MatrixSaved reports how that went.
  void SaveMatrix();

  // The scene (L, N) the main picture shows, for a window made after its pass; the window
  // follows the passes from then on.
  void PictureShows(std::int32_t block_length, std::int32_t cell_count) {
    model_.PictureShows(block_length, cell_count);
  }

  // The last finished run.
  const TomographyOutcome* Outcome() const { return model_.Outcome(); }

  ImageView* valuesView;
  ImageView* sinogramView;
  ImageView* reconstructionView;
  ImageView* differenceView;
  TomographyControls* controls;
  ReadoutLabel* hoverInfo;  // what is under the pointer
  ReadoutLabel* cellInfo;   // the clicked cell or ray
  QLabel* status;           // the state of the run
  // The picked ray's cells, docked beside the figure rather than over it.
  CellTableWindow* cellTable;
  QDockWidget* cellDock;
  QAction* saveValuesImageAction;
  QAction* saveSinogramImageAction;
  QAction* saveReconstructionImageAction;
  QAction* saveDifferenceImageAction;
  QAction* saveSinogramCsvAction;
  QAction* saveReconstructionValuesAction;
  QAction* saveMatrixAction;
  QAction* saveFigureAction;
  QAction* runAction;     // Ctrl+R
  QAction* cancelAction;  // Escape

 signals:
  // A run has ended: finished, failed or cancelled.
  void RunEnded();
  // A sinogram pixel was clicked; the window has listed its cells in its docked table and drawn
  // its ray over its own images, and over the main picture when that shows the run's scene,
  // until the next pass or run, or until the window is closed (which also cancels a run).
  void RayPicked(const PickedRay& picked);
  // A matrix save has ended; error is empty when the file is complete.
  void MatrixSaved(const QString& path, const QString& error);
  // "Write phantom into the grid" has filled the grid.
  void PhantomWritten();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The main window's number format, and a number written in it.
  const NumberFormat& Format() const;
  QString Shown(double value) const;
  void BuildMenu();
  void BuildLayout();
  TomographySetup ReadSetup() const;
  void Poll();
  void Finished(JobEnd<TomographyOutcome> end);
  void ShowSnapshot(JobControl::Snapshot snapshot);
  void ShowOutcome();
  // A new run's inputs are shown: the last run's figures, ray and matrix no longer belong.
  void ForgetLastRun();
  // Said in the images that are empty.
  void SetPlaceholders(const QString& text);
  void Recolour();
  void ReadFixedRange();
  // Sized to the screen it opens on, never beyond its available part.
  void FitToScreen();
  // The plane behind a view, as its values.
  Plane PlaneOf(const ImageView* view) const;
  void ShowCell(int row, int column);
  void ShowSinogramPoint(int angle, int ray);
  struct PhantomTexts {
    std::int32_t cellCount = 0;
    std::vector<QString> texts;  // row-major
  };
  void WriteIntoGrid(const PhantomTexts& phantom);
  // What changed since the figure was made: its titles say so until a run's new inputs come.
  struct Changes {
    QStringList inputs;          // all four images are stale
    QStringList reconstruction;  // the reconstruction and the difference are
  };
  void WatchForChanges();
  void Changed(const QString& what, bool inputs);
  void ShowStaleness();

  TForm1& form_;
  BackgroundJobs runs_;
  BackgroundJobs phantoms_;
  BackgroundJobs saves_;
  std::shared_ptr<JobControl> control_;  // of the run going
  TomographyModel model_;
  QTimer poll_;
  ValueRange fixed_range_{0, 1};
  std::optional<std::pair<std::int32_t, std::int32_t>> picked_scene_;
  Changes since_run_;  // since the last Run read the controls
  Changes shown_;      // since the figure's inputs were read  // L, N of the picked ray
  bool fitted_ = false;
  // The iteration the reconstruction on screen holds; 0 for none or a direct method's.
  std::int64_t shown_iteration_ = 0;
};

}  // namespace pelimor::ui
