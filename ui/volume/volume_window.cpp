/*
 * Runs the volume window: it turns the controls into a setup, starts the work in the background
 * and shows what comes back in three linked slices and a projection view. While a run is on, a
 * timer polls the shared control, and the same setters take in snapshots, final results and opened
 * files. The slices are all redrawn from one crosshair voxel, which clicks, sliders and the voxel
 * table move. A picked detector pixel links the projection to the slices, as its ray is drawn over
 * them and its voxels are listed. Cancelling and finishing both drop the control and stop the
 * timer, so a control that is set means a run is on.
 */
#include "volume/volume_window.h"

#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "controls/boxes.h"
#include "controls/window_placement.h"
#include "views/shown_number.h"
#include "volume/voxel_table.h"

namespace pelimor::ui {

namespace {

// 40 ms between polls is at most 25 updates a second.
constexpr int kPollMs = 40;
constexpr QSize kWantedSize{1400, 900};
constexpr int kDockWidth = 480;

// The methods the Method choice offers after "none" and "FDK", in its order.
constexpr VolumeMethod kMethods[] = {VolumeMethod::kSirt,   VolumeMethod::kCgls,
                                     VolumeMethod::kOsSart, VolumeMethod::kMlem,
                                     VolumeMethod::kOsem,   VolumeMethod::kTv};

// The order of the items matters: the code reads the choices back by index, in places as a cast to
// an enum.
QComboBox* Choice(QWidget* parent, std::initializer_list<const char*> items) {
  auto* box = new QComboBox(parent);
  for (const char* item : items)
    box->addItem(QString::fromUtf8(item));
  return box;
}

QSpinBox* Count(QWidget* parent, int low, int high, int value) {
  auto* box = new QSpinBox(parent);
  // The range goes first, because a spin box clamps its value to the range it has: 120 views would
  // become 99 under the default limit.
  box->setRange(low, high);
  box->setValue(value);
  return box;
}

// RangeOf's rule over the values in place: a copy into a plane would hold the event loop for
// tens of milliseconds at 128^3.
ValueRange WholeRange(const std::vector<double>& values) {
  // Starts inverted, so the first finite value sets both ends. Values without a finite one leave
  // low above high, which the return turns into 0 to 0; {NaN, 2, 5} gives 2 to 5.
  double low = INFINITY, high = -INFINITY;
  for (const double v : values) {
    if (std::isfinite(v)) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  return low <= high ? ValueRange{low, high} : ValueRange{0, 0};
}

// Says how far the run got and what the slices hold, which may differ, since not each iteration is
// published. shown_iteration is 0 when no image of this run is on view.
QString CancelledText(const VolumeStep& step, std::int64_t shown_iteration) {
  if (step.stage == VolumeStep::Stage::kIterations) {
    const QString when =
        QStringLiteral("Cancelled after iteration %1 of %2").arg(step.done).arg(step.total);
    return shown_iteration > 0
               ? when + QStringLiteral(": the slices hold iteration %1").arg(shown_iteration)
               : when + QStringLiteral(": no reconstruction shown yet");
  }
  return QStringLiteral("Cancelled during the %1").arg(VolumeStepText(step));
}

}  // namespace

void SliceView::SetCrosshair(std::optional<QPointF> at) {
  crosshair_ = at;
  update();
}

// The base class paints first, so the lines lie over the image.
void SliceView::paintEvent(QPaintEvent* event) {
  ImageView::paintEvent(event);
  const QRectF plane = PlaneRect();
  const QRectF view = ViewRect();
  if (!crosshair_ || plane.isEmpty() || view.isEmpty())
    return;
  // Widget pixels per image pixel, which follows the zoom: 64 voxels over 640 pixels give 10, so a
  // crosshair at 32.5 is drawn 325 pixels from the left edge.
  const double sx = plane.width() / view.width();
  const double sy = plane.height() / view.height();
  const double x = plane.left() + (crosshair_->x() - view.left()) * sx;
  const double y = plane.top() + (crosshair_->y() - view.top()) * sy;
  QPainter painter(this);
  // In a zoomed view the crosshair can lie outside the visible part; the clip keeps its lines off
  // the axes and the colour bar.
  painter.setClipRect(plane);
  painter.setPen(QPen(QColor(255, 215, 0, 190), 1, Qt::DashLine));
  painter.drawLine(QPointF(x, plane.top()), QPointF(x, plane.bottom()));
  painter.drawLine(QPointF(plane.left(), y), QPointF(plane.right(), y));
}

// The order matters: the views, sliders and table exist before BuildLayout places them, and the
// controls before signals are connected to them. The starting values are thus set without any
// handler running.
VolumeWindow::VolumeWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Volume"));
  format_.decimalSeparator = DecimalSeparatorFromLocale();
  // The run and both file dialogs are called through members, so they can be replaced without
  // touching the code that uses them.
  job = RunVolume;
  askSavePath = AskSavePathInDialog;
  askOpenPath = [](QWidget* owner, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, caption, LastFolder(), filter);
  };
  runs_.unknownFailure = "The run failed";
  axialView = new SliceView(QStringLiteral("Axial"), this);
  coronalView = new SliceView(QStringLiteral("Coronal"), this);
  sagittalView = new SliceView(QStringLiteral("Sagittal"), this);
  projectionView = new ImageView(QStringLiteral("Projection"), this);
  axialView->SetAxes({QStringLiteral("column (voxels)"), 0, 1},
                     {QStringLiteral("row (voxels)"), 0, 1});
  coronalView->SetAxes({QStringLiteral("column (voxels)"), 0, 1},
                       {QStringLiteral("slice (voxels)"), 0, 1});
  sagittalView->SetAxes({QStringLiteral("row (voxels)"), 0, 1},
                        {QStringLiteral("slice (voxels)"), 0, 1});
  projectionView->SetAxes({QStringLiteral("detector column"), 0, 1},
                          {QStringLiteral("detector row"), 0, 1});
  for (ImageView* view : {static_cast<ImageView*>(axialView), static_cast<ImageView*>(coronalView),
                          static_cast<ImageView*>(sagittalView)}) {
    view->SetBarTitle(QStringLiteral("value"));
    view->SetNumberFormat(format_);
  }
  projectionView->SetBarTitle(QStringLiteral("ray sum (value × pixels)"));
  projectionView->SetNumberFormat(format_);
  // Makes a slider and, through the reference, the label beside it. The range stays 0 to 0 until
  // data arrive, and the label is as wide as its longest expected text, so the images do not shift
  // while the numbers change.
  const auto slider = [this](QLabel*& label) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setRange(0, 0);
    label = new QLabel(this);
    label->setMinimumWidth(
        label->fontMetrics().horizontalAdvance(QStringLiteral("column 0000 of 0000")));
    return s;
  };
  sliceSlider = slider(sliceLabel);
  rowSlider = slider(rowLabel);
  columnSlider = slider(columnLabel);
  viewSlider = slider(viewLabel);
  hoverInfo = new ReadoutLabel(this);
  // An ignored width hint keeps a long readout from widening the window.
  hoverInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  voxelTable = new VoxelTable(this);
  tableDock = new QDockWidget(QStringLiteral("Voxels of the picked ray"), this);
  tableDock->setObjectName(QStringLiteral("voxelDock"));
  tableDock->setWidget(voxelTable);
  BuildControls();
  BuildLayout();
  BuildMenu();
  for (ImageView* view : {static_cast<ImageView*>(axialView), static_cast<ImageView*>(coronalView),
                          static_cast<ImageView*>(sagittalView), projectionView})
    view->SetPlaceholder(QStringLiteral("No volume yet: press Run (Ctrl+R) or open a file"));

  const std::pair<SliceView*, SliceAxis> slice_views[] = {{axialView, SliceAxis::kAxial},
                                                          {coronalView, SliceAxis::kCoronal},
                                                          {sagittalView, SliceAxis::kSagittal}};
  for (const auto& [view, axis] : slice_views) {
    // A click gives two indices and the slice's own position the third: at row 20, a click in the
    // coronal view on (5, 9) moves the crosshair to slice 5, row 20, column 9.
    connect(view, &ImageView::Clicked, this, [this, axis = axis](int row, int column) {
      VoxelIndex at = cross_;
      if (axis == SliceAxis::kAxial)
        at = {cross_[0], row, column};
      else if (axis == SliceAxis::kCoronal)
        at = {row, cross_[1], column};
      else
        at = {row, column, cross_[2]};
      SetCrosshair(at);
    });
    connect(view, &ImageView::Hovered, this,
            [this, axis = axis](int row, int column) { HoverSlice(axis, row, column); });
    connect(view, &ImageView::Left, hoverInfo, &ReadoutLabel::ClearReadout);
  }
  connect(projectionView, &ImageView::Clicked, this, &VolumeWindow::PickDetector);
  connect(projectionView, &ImageView::Hovered, this, [this](int row, int column) {
    if (!projections_)
      return;
    const ProjectionData& p = *projections_;
    // Formed in 64 bits, as views x rows x columns can pass the range of int.
    const auto at = static_cast<std::size_t>(
        (viewSlider->value() * std::int64_t{p.geometry.detectorRows} + row) *
            p.geometry.detectorColumns +
        column);
    const double v = p.values[at];
    const QString where = QStringLiteral("view %1, detector row %2, column %3: ")
                              .arg(viewSlider->value())
                              .arg(row)
                              .arg(column);
    // Hands over a short form and a full form of the same number.
    hoverInfo->SetReadout(where + ShortReal(v, format_), where + ShownReal(v, format_));
  });
  connect(projectionView, &ImageView::Left, hoverInfo, &ReadoutLabel::ClearReadout);
  const auto follow = [this](QSlider* s, int axis) {
    connect(s, &QSlider::valueChanged, this, [this, axis](int value) {
      // ShowSlices moves the sliders itself; without this guard each of those moves would come
      // back here and start another redraw.
      if (updating_)
        return;
      VoxelIndex at = cross_;
      at[static_cast<std::size_t>(axis)] = value;
      SetCrosshair(at);
    });
  };
  follow(sliceSlider, 0);
  follow(rowSlider, 1);
  follow(columnSlider, 2);
  connect(viewSlider, &QSlider::valueChanged, this, [this] { ShowProjectionView(); });
  connect(voxelTable, &VoxelTable::VoxelChosen, this, &VolumeWindow::SetCrosshair);
  // SetReconstruction counts on this connection: changing the choice is enough to redraw.
  connect(showChoice, &QComboBox::currentIndexChanged, this, [this] { ShowSlices(); });
  connect(colourMap, &QComboBox::currentIndexChanged, this, [this] {
    ShowSlices();
    ShowProjectionView();
  });
  connect(rangeMode, &QComboBox::currentIndexChanged, this, [this] {
    // The two limits can be edited only while they are in use.
    const bool fixed = rangeMode->currentIndex() == static_cast<int>(RangeMode::kFixed);
    rangeLow->setEnabled(fixed);
    rangeHigh->setEnabled(fixed);
    ShowSlices();
  });
  for (QLineEdit* edit : {rangeLow, rangeHigh})
    connect(edit, &QLineEdit::editingFinished, this, Handler(this, &VolumeWindow::ReadFixedRange));
  connect(run, &QPushButton::clicked, this, Handler(this, &VolumeWindow::Run));
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  // Only the interval is set here; Run starts the timer, and Cancel or Finished stops it.
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  WatchForChanges();
  FitToScreen();
}

// Watches the settings that go into a run. Map, range and the shown volume are left out, because
// they change the display and not the result.
void VolumeWindow::WatchForChanges() {
  const auto watch = [this](auto* widget, auto signal, const char* name) {
    connect(widget, signal, this, [this, name] { Changed(QString::fromUtf8(name)); });
  };
  watch(phantom, &QComboBox::currentIndexChanged, "phantom");
  watch(slices, &QSpinBox::valueChanged, "Nz");
  watch(rows, &QSpinBox::valueChanged, "Ny");
  watch(columns, &QSpinBox::valueChanged, "Nx");
  watch(data, &QComboBox::currentIndexChanged, "data");
  watch(beam, &QComboBox::currentIndexChanged, "beam");
  watch(views, &QSpinBox::valueChanged, "views");
  watch(method, &QComboBox::currentIndexChanged, "method");
  watch(iterations, &QSpinBox::valueChanged, "iterations");
}

void VolumeWindow::Changed(const QString& what) {
  // Only a figure that is there can go stale; a file opened sets its own choice.
  if (axialView->Picture().isNull() || quiet_ || changed_.contains(what))
    return;
  // Each name is listed once. Setting a value back does not take it off the list; the next Run
  // clears it.
  changed_.push_back(what);
  ShowStaleness();
}

// Two changed settings read "stale: Nz, views changed"; an empty list gives an empty note, which
// removes it from the panels.
void VolumeWindow::ShowStaleness() {
  const QString note =
      changed_.isEmpty()
          ? QString()
          : QStringLiteral("stale: %1 changed").arg(changed_.join(QStringLiteral(", ")));
  for (ImageView* view : {static_cast<ImageView*>(axialView), static_cast<ImageView*>(coronalView),
                          static_cast<ImageView*>(sagittalView), projectionView})
    view->SetNote(note);
}

VolumeWindow::~VolumeWindow() = default;

void VolumeWindow::FitToScreen() {
  // The dock below gets 3/8 of the width but no more than kDockWidth and no less than its minimum:
  // 1400 pixels would give 525, so 480, while 1000 give 375 or the minimum if that is larger.
  FitInsideScreen(this, kWantedSize);
  // Room for the voxel table's seven columns where the window has it.
  resizeDocks({settingsDock},
              {std::max(settingsDock->minimumWidth(), std::min(kDockWidth, width() * 3 / 8))},
              Qt::Horizontal);
}

void VolumeWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Done at the first showing, when the frame has a real size. Later showings keep the size the
  // user chose.
  if (!fitted_) {
    fitted_ = true;
    const QRect available = screen() != nullptr ? screen()->availableGeometry() : QRect();
    // A window that fits the screen is left as it is; an empty rectangle means that no screen is
    // known.
    if (!available.isEmpty() && !available.contains(frameGeometry()))
      FitToScreen();
  }
}

void VolumeWindow::closeEvent(QCloseEvent* event) {
  // Stops the run before the window goes, so no work continues for a result nobody sees.
  Cancel();
  QMainWindow::closeEvent(event);
}

void VolumeWindow::SetThreadStarter(const ThreadStarter& start) {
  // Runs, loads and saves have separate job groups, so the starter must be given to all three.
  for (BackgroundJobs* jobs : {&runs_, &loads_, &saves_})
    jobs->startThread = start;
}

void VolumeWindow::BuildControls() {
  // Follows the order of Phantom3D, since ReadSetup casts the index. Index 4 stays free for an
  // opened volume, which OpenVolume adds.
  phantom = Choice(this, {"Shepp-Logan head", "sphere", "cube", "single voxel"});
  slices = Count(this, 1, 1024, 64);
  rows = Count(this, 1, 1024, 64);
  columns = Count(this, 1, 1024, 64);
  beam = Choice(this, {"cone (circular)", "parallel"});
  views = Count(this, 1, 4096, 120);
  data = Choice(this, {"project the volume", "the opened projections"});
  // The first two are handled by themselves; from index 2 on the entries must follow kMethods,
  // which ReadSetup indexes with two less.
  method =
      Choice(this, {"none (project only)", "FDK", "SIRT", "CGLS", "OS-SART", "MLEM", "OSEM", "TV"});
  method->setCurrentIndex(1);
  iterations = Count(this, 1, 10000, 20);
  showChoice = Choice(this, {"volume", "reconstruction"});
  // The index is cast to ColourMap, so the order here must be that of the enum.
  colourMap = Choice(this, {"grey", "viridis", "magma", "cividis"});
  // Likewise cast to RangeMode in SliceRange.
  rangeMode = Choice(this, {"each slice its own", "the whole volume", "fixed"});
  rangeMode->setCurrentIndex(static_cast<int>(RangeMode::kShared));
  rangeLow = new QLineEdit(QStringLiteral("0"), this);
  rangeHigh = new QLineEdit(QStringLiteral("1"), this);
  rangeLow->setEnabled(false);
  rangeHigh->setEnabled(false);
  run = new QPushButton(QStringLiteral("Run"), this);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setEnabled(false);
  progress = new QProgressBar(this);
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setFormat(QStringLiteral("idle"));
  progress->setTextVisible(true);
  progress->setMinimumWidth(260);
  status = new QLabel(this);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long message, such as a file error, must not force the window wider. The full text of a
  // run's end is also in the tooltip.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void VolumeWindow::BuildLayout() {
  auto* volume_box = new QGroupBox(QStringLiteral("Volume"), this);
  auto* volume_form = new QFormLayout(volume_box);
  volume_form->addRow(QStringLiteral("Phantom"), phantom);
  volume_form->addRow(QStringLiteral("Slices Nz"), slices);
  volume_form->addRow(QStringLiteral("Rows Ny"), rows);
  volume_form->addRow(QStringLiteral("Columns Nx"), columns);
  auto* scan_box = new QGroupBox(QStringLiteral("Scan and reconstruction"), this);
  auto* scan_form = new QFormLayout(scan_box);
  scan_form->addRow(QStringLiteral("Data"), data);
  scan_form->addRow(QStringLiteral("Beam"), beam);
  scan_form->addRow(QStringLiteral("Views"), views);
  scan_form->addRow(QStringLiteral("Method"), method);
  scan_form->addRow(QStringLiteral("Iterations"), iterations);
  auto* look_box = new QGroupBox(QStringLiteral("Display"), this);
  auto* look_form = new QFormLayout(look_box);
  look_form->addRow(QStringLiteral("Show"), showChoice);
  look_form->addRow(QStringLiteral("Map"), colourMap);
  look_form->addRow(QStringLiteral("Range"), rangeMode);
  look_form->addRow(QStringLiteral("Low"), rangeLow);
  look_form->addRow(QStringLiteral("High"), rangeHigh);
  auto* side_widget = new QWidget(this);
  auto* side = new QVBoxLayout(side_widget);
  side->addWidget(volume_box);
  side->addWidget(scan_box);
  side->addWidget(look_box);
  side->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(side_widget);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Without this bar the panel cannot be scrolled sideways, so the dock's minimum width below has
  // to hold the whole form.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The settings and the picked ray's voxels share the right-hand column as tabs: the table
  // needs the width, and covers neither the slices nor the projection.
  settingsDock = new QDockWidget(QStringLiteral("Settings"), this);
  settingsDock->setObjectName(QStringLiteral("settingsDock"));
  // Leaving out the close button keeps the settings from being closed with no menu entry to bring
  // them back.
  settingsDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  settingsDock->setWidget(scroll);
  settingsDock->setMinimumWidth(side_widget->sizeHint().width() + 24);
  addDockWidget(Qt::RightDockWidgetArea, settingsDock);
  addDockWidget(Qt::RightDockWidgetArea, tableDock);
  // Tabbing puts the second dock on top, so the settings are raised afterwards to be what one sees
  // first.
  tabifyDockWidget(settingsDock, tableDock);
  settingsDock->raise();

  // Stacks an image over its slider and label. The stretch of 1 gives the image all the spare
  // height.
  const auto panel = [this](ImageView* view, QSlider* s, QLabel* label) {
    auto* box = new QVBoxLayout;
    box->setSpacing(1);
    box->addWidget(view, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(s, 1);
    row->addWidget(label);
    box->addLayout(row);
    return box;
  };
  auto* images = new QGridLayout;
  images->setSpacing(4);
  images->addLayout(panel(axialView, sliceSlider, sliceLabel), 0, 0);
  images->addLayout(panel(coronalView, rowSlider, rowLabel), 0, 1);
  images->addLayout(panel(sagittalView, columnSlider, columnLabel), 1, 0);
  images->addLayout(panel(projectionView, viewSlider, viewLabel), 1, 1);
  // Equal stretch keeps the four panels the same size, whatever their size hints say.
  for (int i = 0; i < 2; ++i) {
    images->setRowStretch(i, 1);
    images->setColumnStretch(i, 1);
  }
  auto* left = new QVBoxLayout;
  left->addLayout(images, 1);
  left->addWidget(hoverInfo);

  auto* run_bar = new QHBoxLayout;
  run_bar->addWidget(run);
  run_bar->addWidget(cancel);
  run_bar->addWidget(progress);
  run_bar->addSpacing(8);
  run_bar->addWidget(status, 1);

  auto* centre = new QWidget(this);
  auto* column = new QVBoxLayout(centre);
  column->addLayout(run_bar);
  auto* row = new QHBoxLayout;
  row->addLayout(left, 1);
  column->addLayout(row, 1);
  setCentralWidget(centre);
}

void VolumeWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  openVolumeAction = file->addAction(QStringLiteral("&Open volume…"));
  openVolumeAction->setShortcut(QKeySequence::Open);
  openProjectionsAction = file->addAction(QStringLiteral("Open &projections and geometry…"));
  file->addSeparator();
  saveFigureAction = file->addAction(QStringLiteral("Save &figure…"));
  saveFigureAction->setShortcut(QKeySequence::Save);
  QAction* save_axial = file->addAction(QStringLiteral("Save &axial slice…"));
  QAction* save_coronal = file->addAction(QStringLiteral("Save &coronal slice…"));
  QAction* save_sagittal = file->addAction(QStringLiteral("Save sa&gittal slice…"));
  QAction* save_projection = file->addAction(QStringLiteral("Save pro&jection view…"));
  file->addSeparator();
  QAction* close = file->addAction(QStringLiteral("&Close"));
  close->setShortcut(QKeySequence::Close);
  connect(openVolumeAction, &QAction::triggered, this, Handler(this, &VolumeWindow::OpenVolume));
  connect(openProjectionsAction, &QAction::triggered, this,
          Handler(this, &VolumeWindow::OpenProjections));
  connect(saveFigureAction, &QAction::triggered, this, Handler(this, &VolumeWindow::SaveFigure));
  const std::pair<QAction*, const ImageView*> saves[] = {{save_axial, axialView},
                                                         {save_coronal, coronalView},
                                                         {save_sagittal, sagittalView},
                                                         {save_projection, projectionView}};
  // SaveImage needs to know its view, so each action gets a lambda that holds the pointer; Guarded
  // is applied by hand here, where the other actions use Handler.
  for (const auto& [action, view] : saves)
    connect(action, &QAction::triggered, this,
            [this, view = view] { Guarded([&] { SaveImage(view); }); });
  connect(close, &QAction::triggered, this, &QWidget::close);

  QMenu* run_menu = menuBar()->addMenu(QStringLiteral("&Run"));
  runAction = run_menu->addAction(QStringLiteral("&Run"));
  runAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  cancelAction = run_menu->addAction(QStringLiteral("&Cancel"));
  cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(runAction, &QAction::triggered, this, Handler(this, &VolumeWindow::Run));
  connect(cancelAction, &QAction::triggered, this, [this] { Cancel(); });
  connect(run_menu, &QMenu::aboutToShow, this, [this] { cancelAction->setEnabled(Running()); });
}

// Builds the setup from the controls without changing anything, and throws a FieldError that
// carries the widget at fault. What it returns is a plain value that the worker can own.
VolumeSetup VolumeWindow::ReadSetup() const {
  VolumeSetup setup;
  if (data->currentIndex() == 1) {
    if (!opened_projections_)
      throw FieldError(data,
                       "Data: no projections are open yet (File > Open projections and "
                       "geometry)");
    setup.projections = opened_projections_;
  }
  // Index 4 is the entry that OpenVolume adds. The run then uses the opened volume's shape, and
  // the spin boxes have no effect on it.
  if (phantom->currentIndex() >= 4) {
    if (!opened_)
      throw FieldError(phantom, "Phantom: no volume is open yet (File > Open volume)");
    setup.volume = opened_;
  } else {
    setup.phantom = static_cast<Phantom3D>(phantom->currentIndex());
  }
  setup.shape = {slices->value(), rows->value(), columns->value()};
  setup.beam = beam->currentIndex() == 1 ? VolumeBeam::kParallel : VolumeBeam::kCone;
  setup.views = views->value();
  const int m = method->currentIndex();
  // Index 4, "OS-SART", is iterative and takes kMethods[2].
  setup.recon = m == 0 ? VolumeRecon::kNone : m == 1 ? VolumeRecon::kFdk : VolumeRecon::kIterative;
  if (m >= 2)
    setup.method = kMethods[m - 2];
  setup.iterations = iterations->value();
  // Asked only of a scan made by this run, as the Beam choice says nothing about opened
  // projections.
  if (setup.recon == VolumeRecon::kFdk && !setup.projections && setup.beam != VolumeBeam::kCone)
    throw FieldError(method,
                     "Method: FDK needs a cone beam's circular orbit; choose a cone "
                     "beam or an iterative method");
  return setup;
}

void VolumeWindow::Run() {
  // Read before the old run is cancelled, so a wrong field leaves that run going.
  VolumeSetup setup = ReadSetup();
  Cancel();
  // Shared, because the worker's function and the window both hold it: after a cancel the window
  // lets go of its pointer while the worker may still be using the control.
  auto control = std::make_shared<VolumeControl>();
  // The job and the setup go in by value, so later changes of the controls cannot reach a run that
  // has started.
  runs_.Start<VolumeOutcome>(
      [work = job, setup = std::move(setup), control] { return work(setup, *control); },
      [this](JobEnd<VolumeOutcome> end) { Finished(std::move(end)); }, control);
  control_ = std::move(control);
  // Zero until an image of this run arrives; Cancel relies on it to tell an older reconstruction
  // from a new one.
  shown_iteration_ = 0;
  changed_.clear();
  ShowStaleness();
  cancel->setEnabled(true);
  // A range of 0 to 0 makes the bar a busy indicator until Poll knows a total.
  progress->setRange(0, 0);
  progress->setFormat(QStringLiteral("starting"));
  status->setText(QStringLiteral("Running…"));
  poll_.start();
}

// Does nothing without a run, so closing the window or starting a new run may call it at any time.
void VolumeWindow::Cancel() {
  if (!Running())
    return;
  // Fetches what was published since the last poll, so the newest image is kept. This and the step
  // must be read before the control is dropped.
  TakeSnapshot(control_->Take());
  const VolumeStep step = control_->Step();
  runs_.Cancel();
  control_.reset();
  poll_.stop();
  cancel->setEnabled(false);
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setFormat(QStringLiteral("cancelled"));
  // Counted only when the slices really show the reconstruction; if the volume is on view, the
  // message must not claim an iteration for them.
  const std::int64_t shown =
      reconstruction_ && showChoice->currentIndex() == 1 ? shown_iteration_ : 0;
  status->setText(CancelledText(step, shown));
  status->setToolTip(status->text());
  // Sent here as well as in Finished, so listeners hear of a cancelled run too.
  emit RunEnded();
}

void VolumeWindow::Poll() {
  if (!control_)
    return;
  const VolumeStep step = control_->Step();
  const auto [done, total] = control_->Progress();
  // The bar works in thousandths: view 12 of 120 sets it to 100. The product is formed in 64 bits
  // and capped at 1000. A total of 0 means that the length of the step is not known yet.
  if (total > 0) {
    progress->setRange(0, 1000);
    progress->setValue(static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
  } else {
    progress->setRange(0, 0);
  }
  progress->setFormat(VolumeStepText(step));
  TakeSnapshot(control_->Take());
}

// Parts go in the order they were made: when one snapshot brings both a volume and its
// projections, volume_ is already the new one when it is recorded as their origin.
void VolumeWindow::TakeSnapshot(VolumeControl::Snapshot snapshot) {
  if (snapshot.volume)
    SetVolume(std::move(snapshot.volume));
  if (snapshot.projections)
    SetProjections(std::move(snapshot.projections), volume_);
  if (snapshot.reconstruction) {
    // Set before the image, so the number is right as soon as the image is shown.
    shown_iteration_ = snapshot.iteration;
    SetReconstruction(std::move(snapshot.reconstruction));
  }
}

void VolumeWindow::Finished(JobEnd<VolumeOutcome> end) {
  // Takes the parts still waiting first; the comparisons below then see what is already on view.
  TakeSnapshot(control_->Take());
  control_.reset();
  poll_.stop();
  cancel->setEnabled(false);
  progress->setRange(0, 1);
  if (end.value) {
    VolumeOutcome& outcome = *end.value;
    // The same pointer means the snapshot already showed this volume, so the range scan and the
    // redraw are saved.
    if (outcome.volume && outcome.volume != volume_)
      SetVolume(outcome.volume);
    // More than a saving: SetProjections clears the picked ray, and one picked while the
    // reconstruction was running should stay.
    if (outcome.projections != projections_)
      SetProjections(outcome.projections, outcome.volume);
    // Always shown, because the final values were not published as a snapshot.
    if (outcome.reconstruction) {
      shown_iteration_ = outcome.iterations;
      SetReconstruction(outcome.reconstruction);
    }
    progress->setValue(1);
    progress->setFormat(QStringLiteral("done"));
    status->setText(outcome.reconstruction ? QStringLiteral("Done: ") + outcome.reconstruction->name
                                           : QStringLiteral("Done: ") + outcome.projections->name);
  } else {
    progress->setValue(0);
    progress->setFormat(end.cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"));
    status->setText(end.cancelled ? QStringLiteral("Cancelled")
                                  : QString::fromStdString(end.error));
  }
  status->setToolTip(status->text());
  emit RunEnded();
  // The error box comes last, when the controls, the status and RunEnded have already been dealt
  // with.
  if (!end.value && !end.cancelled)
    ShowErrorBox(QString::fromStdString(end.error));
}

// Falls back to whichever exists: with opened projections there may be a reconstruction and no
// volume, and before the first reconstruction the volume stands in. Null means there is nothing to
// draw.
const VolumeData* VolumeWindow::Shown() const {
  if (showChoice->currentIndex() == 1 && reconstruction_)
    return reconstruction_.get();
  return volume_ ? volume_.get() : reconstruction_.get();
}

void VolumeWindow::SetVolume(std::shared_ptr<const VolumeData> volume) {
  volume_ = std::move(volume);
  // Scanned once for each volume, since a scan at every move of a slider would be slow.
  volume_range_ = WholeRange(volume_->values);
  showChoice->setCurrentIndex(0);
  // Needed although the choice above redraws when it changes: with index 0 already set, no signal
  // is sent.
  ShowSlices();
}

void VolumeWindow::SetReconstruction(std::shared_ptr<const VolumeData> reconstruction) {
  reconstruction_ = std::move(reconstruction);
  reconstruction_range_ = WholeRange(reconstruction_->values);
  if (showChoice->currentIndex() != 1)
    showChoice->setCurrentIndex(1);  // shows the slices
  else
    ShowSlices();
}

void VolumeWindow::SetProjections(std::shared_ptr<const ProjectionData> projections,
                                  std::shared_ptr<const VolumeData> from) {
  projections_ = std::move(projections);
  // Null for projections from files. PickDetector uses it to list the values that were really
  // summed.
  projected_from_ = std::move(from);
  projection_range_ = WholeRange(projections_->values);
  // An old pick may lie outside the new detector or beyond its last view.
  ClearPick();
  const int last = static_cast<int>(projections_->geometry.Views()) - 1;
  // May clamp the slider and so redraw at once, which is why the projections and their range are
  // already in place.
  viewSlider->setRange(0, last);
  ShowProjectionView();
}

// Both fields are read and checked before fixed_range_ is set, so a bad entry leaves the old range
// in use. Equal limits are refused too, as 2 to 2 spans nothing.
void VolumeWindow::ReadFixedRange() {
  const double low = ReadField(rangeLow, "Low", [&] {
    return static_cast<double>(ParseReal(rangeLow->text().toStdString(), format_));
  });
  const double high = ReadField(rangeHigh, "High", [&] {
    return static_cast<double>(ParseReal(rangeHigh->text().toStdString(), format_));
  });
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high))
    throw FieldError(rangeHigh, "High: the range must be two finite numbers, Low below High");
  fixed_range_ = {low, high};
  ShowSlices();
}

ValueRange VolumeWindow::SliceRange(const Plane& plane) const {
  switch (static_cast<RangeMode>(rangeMode->currentIndex())) {
    case RangeMode::kEach:
      return RangeOf(plane);
    case RangeMode::kFixed:
      return fixed_range_;
    case RangeMode::kShared:
      break;
  }
  // Compares with what is drawn and not with the choice, because Shown may have fallen back to the
  // other one.
  return Shown() == reconstruction_.get() ? reconstruction_range_ : volume_range_;
}

// The one place where the slices, sliders and crosshair are brought into line with cross_.
// Whatever moves the crosshair or changes the display ends here.
void VolumeWindow::ShowSlices() {
  const VolumeData* shown = Shown();
  if (shown == nullptr)
    return;
  const VolumeShape& s = shown->shape;
  // A volume of another shape opens at its centre.
  if (cross_shape_ != s) {
    // For 64 x 64 x 64 this is voxel (32, 32, 32). With an unchanged shape the position is kept,
    // so a volume and its reconstruction can be compared at the same voxel.
    cross_ = {s.slices / 2, s.rows / 2, s.columns / 2};
    cross_shape_ = s;
  }
  // Keeps each index inside the volume, as SliceOf does not check it.
  for (std::size_t a = 0; a < 3; ++a) {
    const std::int32_t side = a == 0 ? s.slices : a == 1 ? s.rows : s.columns;
    cross_[a] = std::clamp(cross_[a], 0, side - 1);
  }
  // Held while the sliders move, so that their signals do not call back into this method.
  updating_ = true;
  const std::tuple<QSlider*, QLabel*, std::int32_t, const char*> sliders[] = {
      {sliceSlider, sliceLabel, s.slices, "slice"},
      {rowSlider, rowLabel, s.rows, "row"},
      {columnSlider, columnLabel, s.columns, "column"}};
  for (std::size_t a = 0; a < 3; ++a) {
    const auto& [slider, label, side, name] = sliders[a];
    // Range before value, or the value would be clamped to the range of the previous volume.
    slider->setRange(0, side - 1);
    slider->setValue(cross_[a]);
    label->setText(QStringLiteral("%1 %2 of %3").arg(QLatin1String(name)).arg(cross_[a]).arg(side));
  }
  updating_ = false;
  const ColourMap map = static_cast<ColourMap>(colourMap->currentIndex());
  // The half puts the crosshair in the middle of its voxel: voxel 32 covers 32 to 33 in the
  // image's pixels. Each point gives the across index first and the down index second.
  const std::tuple<SliceView*, SliceAxis, std::int32_t, QPointF> panels[] = {
      {axialView, SliceAxis::kAxial, cross_[0], QPointF(cross_[2] + 0.5, cross_[1] + 0.5)},
      {coronalView, SliceAxis::kCoronal, cross_[1], QPointF(cross_[2] + 0.5, cross_[0] + 0.5)},
      {sagittalView, SliceAxis::kSagittal, cross_[2], QPointF(cross_[1] + 0.5, cross_[0] + 0.5)}};
  for (const auto& [view, axis, at, cross] : panels) {
    const Plane plane = SliceOf(*shown, axis, at);
    view->Show(plane, SliceRange(plane), map);
    view->SetCrosshair(cross);
  }
  // The volume on view may have changed to one that the picked ray does not fit.
  ShowPickedRay();
}

void VolumeWindow::SetCrosshair(const VoxelIndex& voxel) {
  cross_ = voxel;
  ShowSlices();
}

void VolumeWindow::ShowProjectionView() {
  if (!projections_)
    return;
  const VolumeGeometry& g = projections_->geometry;
  const int view = viewSlider->value();
  const std::size_t per_view = static_cast<std::size_t>(g.RaysPerView());
  const auto first = projections_->values.begin() +
                     static_cast<std::ptrdiff_t>(per_view * static_cast<std::size_t>(view));
  Plane plane{g.detectorRows, g.detectorColumns,
              std::vector<double>(first, first + static_cast<std::ptrdiff_t>(per_view))};
  // All views share the range of the whole set, so their brightness can be compared while the
  // slider moves.
  projectionView->Show(plane, projection_range_, static_cast<ColourMap>(colourMap->currentIndex()));
  viewLabel->setText(QStringLiteral("view %1 of %2").arg(view).arg(g.Views()));
  // The marker belongs to one view and disappears while another is shown; the pick itself stays.
  projectionView->SetMarker(
      pick_ && pick_->view == view
          ? std::optional<QPointF>(QPointF(pick_->column + 0.5, pick_->row + 0.5))
          : std::nullopt);
}

// Forgets the pick and everything drawn from it: the lines over the slices, the marker and the
// table's rows.
void VolumeWindow::ClearPick() {
  pick_.reset();
  for (ImageView* view : {static_cast<ImageView*>(axialView), static_cast<ImageView*>(coronalView),
                          static_cast<ImageView*>(sagittalView)})
    view->SetOverlay(std::nullopt);
  projectionView->SetMarker(std::nullopt);
  voxelTable->SetTerms({}, format_,
                       QStringLiteral("Click a detector pixel to list its ray's voxels"));
}

void VolumeWindow::ShowPickedRay() {
  const VolumeData* shown = Shown();
  // The ray is in the coordinates of the projections' geometry, so it fits a volume only if both
  // shape and block length agree. Otherwise any old line is removed.
  const bool fits = pick_ && projections_ && shown != nullptr &&
                    shown->shape == projections_->geometry.volume &&
                    shown->blockLength == projections_->geometry.blockLength;
  const std::pair<ImageView*, SliceAxis> panels[] = {{axialView, SliceAxis::kAxial},
                                                     {coronalView, SliceAxis::kCoronal},
                                                     {sagittalView, SliceAxis::kSagittal}};
  for (const auto& [view, axis] : panels) {
    if (!fits) {
      view->SetOverlay(std::nullopt);
      continue;
    }
    const VolumeGeometry& g = projections_->geometry;
    const Ray3 ray = VolumeRay(g, pick_->view, pick_->row, pick_->column);
    // Null for a ray that misses the volume, which clears the overlay in the same way.
    view->SetOverlay(RayInSlice(ray, g.volume, g.blockLength, axis));
  }
}

void VolumeWindow::PickDetector(int row, int column) {
  if (!projections_)
    return;
  const VolumeGeometry& g = projections_->geometry;
  // Checked before the pick is stored, because row and column later index the projection values.
  if (row < 0 || column < 0 || row >= g.detectorRows || column >= g.detectorColumns)
    return;
  pick_ = Pick{viewSlider->value(), row, column};
  // The values the projection summed, when it was made here; otherwise those shown.
  const VolumeData* values = projected_from_ ? projected_from_.get() : Shown();
  // The geometry decides which voxels are listed. Without values, or with those of another shape,
  // the table still gives the chords.
  std::vector<VoxelTerm> terms =
      RayVoxels(g, values != nullptr ? &values->values : nullptr, pick_->view, row, column);
  // Views, rows, columns, the last fastest: on a detector of 10 rows by 20 columns, view 2, row 3,
  // column 4 is (2 x 10 + 3) x 20 + 4 = 464.
  const double measured = projections_->values[static_cast<std::size_t>(
      (pick_->view * g.detectorRows + row) * std::int64_t{g.detectorColumns} + column)];
  // Puts the listed sum beside the stored value for comparison. A ray that meets no voxel has no
  // last term, so its sum is given as 0.
  const QString caption =
      QStringLiteral(
          "View %1, detector row %2, column %3: %4 voxels, Σ value × chord = %5 "
          "(values of the %6); the projection holds %7")
          .arg(pick_->view)
          .arg(row)
          .arg(column)
          .arg(terms.size())
          .arg(ShownReal(terms.empty() ? 0.0 : terms.back().sum, format_))
          .arg(values != nullptr ? values->name : QStringLiteral("volume: none"))
          .arg(ShownReal(measured, format_));
  // The terms are moved away here, so the caption had to be built from them first.
  voxelTable->SetTerms(std::move(terms), format_, caption);
  // The dock may have been closed or may lie behind the settings tab, so it is both shown and
  // raised.
  tableDock->show();
  tableDock->raise();
  ShowProjectionView();
  ShowPickedRay();
  emit RayPicked();
}

void VolumeWindow::HoverSlice(SliceAxis axis, int row, int column) {
  const VolumeData* shown = Shown();
  if (shown == nullptr)
    return;
  // Completes the two indices under the mouse with the slice's own position, by the same rule as a
  // click, but leaves the crosshair where it is.
  VoxelIndex at = axis == SliceAxis::kAxial     ? VoxelIndex{cross_[0], row, column}
                  : axis == SliceAxis::kCoronal ? VoxelIndex{row, cross_[1], column}
                                                : VoxelIndex{row, column, cross_[2]};
  const VolumeShape& s = shown->shape;
  // Past the end there is no value to read, and the readout is left as it was.
  if (at[0] >= s.slices || at[1] >= s.rows || at[2] >= s.columns)
    return;
  const double v =
      shown->values[(static_cast<std::size_t>(at[0]) * static_cast<std::size_t>(s.rows) +
                     static_cast<std::size_t>(at[1])) *
                        static_cast<std::size_t>(s.columns) +
                    static_cast<std::size_t>(at[2])];
  const QString where =
      QStringLiteral("slice %1, row %2, column %3: ").arg(at[0]).arg(at[1]).arg(at[2]);
  hoverInfo->SetReadout(where + ShortReal(v, format_), where + ShownReal(v, format_));
}

void VolumeWindow::OpenVolume() {
  const QString path = askOpenPath(this, QStringLiteral("Open a volume"),
                                   QStringLiteral("Volumes (*.npy *.tif *.tiff);;All files (*)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty())
    return;
  RememberFolder(path);
  status->setText(QStringLiteral("Reading %1…").arg(path));
  // Loading has its own job group, so a run may go on meanwhile. The reading function captures the
  // path alone and touches nothing of the window.
  loads_.Start<VolumeData>([path] { return ReadVolumeFile(path); },
                           [this](JobEnd<VolumeData> end) {
                             // A failed read returns before any state is set, so the volume and
                             // choices of before remain.
                             if (!end.value) {
                               status->setText(QString::fromStdString(end.error));
                               ShowErrorBox(QString::fromStdString(end.error));
                               emit LoadFailed();
                               return;
                             }
                             auto volume =
                                 std::make_shared<const VolumeData>(std::move(*end.value));
                             // Kept apart from volume_, which the next run may replace, so that
                             // the opened volume can still be chosen later.
                             opened_ = volume;
                             // The entry is added at the first opening and only renamed after
                             // that, so its index stays 4.
                             if (phantom->count() < 5)
                               phantom->addItem(QString());
                             phantom->setItemText(4, QStringLiteral("opened: ") + volume->name);
                             // The choice changes because of the file and not by the user, so it
                             // must not mark the figure as stale.
                             quiet_ = true;
                             phantom->setCurrentIndex(4);
                             quiet_ = false;
                             status->setText(QStringLiteral("Opened %1").arg(volume->name));
                             // The pointer is moved from here on, so its name was read above.
                             SetVolume(std::move(volume));
                             emit Loaded();
                           });
}

void VolumeWindow::OpenProjections() {
  const QString geometry = askOpenPath(this, QStringLiteral("Open the geometry"),
                                       QStringLiteral("Geometry files (*.json);;All files (*)"));
  if (geometry.isEmpty())
    return;
  // Asked for second; cancelling either dialog ends the whole action before anything is read.
  const QString values = askOpenPath(this, QStringLiteral("Open the projections it describes"),
                                     QStringLiteral("NumPy arrays (*.npy);;All files (*)"));
  if (values.isEmpty())
    return;
  RememberFolder(values);
  status->setText(QStringLiteral("Reading %1…").arg(values));
  loads_.Start<ProjectionData>([geometry, values] { return ReadProjectionFiles(geometry, values); },
                               [this](JobEnd<ProjectionData> end) {
                                 if (!end.value) {
                                   status->setText(QString::fromStdString(end.error));
                                   ShowErrorBox(QString::fromStdString(end.error));
                                   emit LoadFailed();
                                   return;
                                 }
                                 auto opened =
                                     std::make_shared<const ProjectionData>(std::move(*end.value));
                                 opened_projections_ = opened;
                                 quiet_ = true;
                                 // Selects "the opened projections", so the next Run reconstructs
                                 // them instead of projecting a volume.
                                 data->setCurrentIndex(1);
                                 quiet_ = false;
                                 status->setText(QStringLiteral("Opened %1").arg(opened->name));
                                 // No origin is known for projections from files, so a picked ray
                                 // lists the values of the volume on view.
                                 SetProjections(std::move(opened), nullptr);
                                 emit Loaded();
                               });
}

}  // namespace pelimor::ui
