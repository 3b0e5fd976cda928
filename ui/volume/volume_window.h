// The volume window: a volume (a 3D phantom, a file, or the last reconstruction) as three
// orthogonal slices with linked crosshairs, its projections one view at a time, runs of
// projection, FDK and the iterations in the background, and the picked detector pixel's ray
// drawn through the slices with its voxels listed.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "controls/save_dialog.h"
#include "tomography/background_job.h"
#include "tomography/tomography_controls.h"
#include "views/image_view.h"
#include "views/readout_label.h"
#include "volume/volume_job.h"
#include "volume/volume_slices.h"

class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace pelimor::ui {

class VoxelTable;

// A slice with the crosshair across it, on screen.
class SliceView : public ImageView {
  Q_OBJECT

 public:
  using ImageView::ImageView;
  // In plane pixels; empty removes it.
  void SetCrosshair(std::optional<QPointF> at);
  const std::optional<QPointF>& Crosshair() const { return crosshair_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QPointF> crosshair_;
};

class VolumeWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit VolumeWindow(QWidget* parent = nullptr);
  ~VolumeWindow() override;

  // The work behind "Run"; tests put a slower or failing one in its place.
  VolumeJob job;
  // Where saves go and what is opened; empty means cancelled. Qt's dialogs by default.
  AskSaveFile askSavePath;
  std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>
      askOpenPath;
  void SetThreadStarter(const ThreadStarter& start);

  // Reads the controls and starts a run, cancelling one still going. Throws, before starting
  // anything, for a setting that cannot work.
  void Run();
  void Cancel();
  bool Running() const { return runs_.Running(); }
  bool Loading() const { return loads_.Running(); }

  // File > Open volume and Open projections: read in the background; a bad file shows a box
  // naming it and its field, and nothing in the window changes.
  void OpenVolume();
  void OpenProjections();

  // The File menu's saves. Called directly they throw; from the menu a failure shows a box.
  // A slice saves as PNG, or as 32-bit float TIFF to a name ending in .tif or .tiff.
  void SaveImage(const ImageView* view);
  void SaveFigure();
  QByteArray FigureBytes(const QString& format) const;

  // The crosshair's voxel, kept inside the volume; the sliders and the slices follow.
  void SetCrosshair(const VoxelIndex& voxel);
  const VoxelIndex& Crosshair() const { return cross_; }
  // The ray of detector pixel (row, column) at the view the slider shows: drawn through the
  // three slices and its voxels listed.
  void PickDetector(int row, int column);

  const VolumeData* Volume() const { return volume_.get(); }
  const VolumeData* Reconstruction() const { return reconstruction_.get(); }
  const ProjectionData* Projections() const { return projections_.get(); }
  // What the slices show: the volume or the reconstruction, by showChoice.
  const VolumeData* Shown() const;

  SliceView* axialView;
  SliceView* coronalView;
  SliceView* sagittalView;
  ImageView* projectionView;
  QSlider* sliceSlider;
  QSlider* rowSlider;
  QSlider* columnSlider;
  QSlider* viewSlider;
  QLabel* sliceLabel;
  QLabel* rowLabel;
  QLabel* columnLabel;
  QLabel* viewLabel;

  QComboBox* phantom;  // the four phantoms, then "the opened volume"
  QSpinBox* slices;
  QSpinBox* rows;
  QSpinBox* columns;
  QComboBox* beam;
  QSpinBox* views;
  QComboBox* data;    // project the volume, or reconstruct the opened projections
  QComboBox* method;  // none, FDK, then the iterative methods
  QSpinBox* iterations;
  QComboBox* showChoice;  // volume, reconstruction
  QComboBox* colourMap;
  QComboBox* rangeMode;
  QLineEdit* rangeLow;
  QLineEdit* rangeHigh;
  QPushButton* run;
  QPushButton* cancel;
  QProgressBar* progress;
  QLabel* status;
  ReadoutLabel* hoverInfo;
  VoxelTable* voxelTable;
  QDockWidget* tableDock;
  QDockWidget* settingsDock;
  QAction* openVolumeAction;
  QAction* openProjectionsAction;
  QAction* saveFigureAction;
  QAction* runAction;
  QAction* cancelAction;

 signals:
  void RunEnded();
  void Loaded();      // a file was read and is shown
  void LoadFailed();  // after its box was closed
  void RayPicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildLayout();
  void BuildMenu();
  VolumeSetup ReadSetup() const;
  void Poll();
  void TakeSnapshot(VolumeControl::Snapshot snapshot);
  void Finished(JobEnd<VolumeOutcome> end);
  void SetVolume(std::shared_ptr<const VolumeData> volume);
  void SetProjections(std::shared_ptr<const ProjectionData> projections,
                      std::shared_ptr<const VolumeData> from);
  void SetReconstruction(std::shared_ptr<const VolumeData> reconstruction);
  void ShowSlices();
  void ShowProjectionView();
  void ShowPickedRay();
  void ClearPick();
  ValueRange SliceRange(const Plane& plane) const;
  void ReadFixedRange();
  Plane PlaneOf(const ImageView* view) const;
  void HoverSlice(SliceAxis axis, int row, int column);
  void FitToScreen();
  // A setting changed since the figure was made: the panels' titles say so until Run.
  void WatchForChanges();
  void Changed(const QString& what);
  void ShowStaleness();

  BackgroundJobs runs_;
  BackgroundJobs loads_;
  BackgroundJobs saves_;
  std::shared_ptr<VolumeControl> control_;
  QTimer poll_;
  std::shared_ptr<const VolumeData> volume_;
  std::shared_ptr<const VolumeData> reconstruction_;
  std::shared_ptr<const ProjectionData> projections_;
  std::shared_ptr<const VolumeData> projected_from_;  // the volume the projections are of
  std::shared_ptr<const VolumeData> opened_;          // the last volume read from a file
  std::shared_ptr<const ProjectionData> opened_projections_;
  ValueRange volume_range_;
  ValueRange reconstruction_range_;
  ValueRange projection_range_;
  ValueRange fixed_range_{0, 1};
  QStringList changed_;               // since the last Run
  std::int64_t shown_iteration_ = 0;  // the iteration the reconstruction holds; 0 for FDK
  VoxelIndex cross_{0, 0, 0};
  std::optional<VolumeShape> cross_shape_;  // of the volume cross_ was set in
  struct Pick {
    std::int64_t view;
    int row, column;
  };
  std::optional<Pick> pick_;
  bool fitted_ = false;
  bool updating_ = false;
  bool quiet_ = false;  // a choice set by the window itself, not a change of the user's  // the
                        // sliders are being set from the crosshair
  NumberFormat format_;
};

}  // namespace pelimor::ui
