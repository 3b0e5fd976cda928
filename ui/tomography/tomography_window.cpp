#include "tomography/tomography_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "controls/controls.h"
#include "form/unit1.h"
#include "number_text.h"
#include "views/residual_plot.h"
#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

// Frequent enough that an iterative method is seen improving, rare enough to cost nothing.
constexpr int kPollMs = 40;
// Room for four figures of about 400 x 330 beside the controls, where the screen has it.
constexpr QSize kWantedSize{1480, 960};

ValueRange Union(ValueRange a, ValueRange b) {
  return {std::min(a.low, b.low), std::max(a.high, b.high)};
}

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

Plane Difference(const Plane& a, const Plane& b) {
  Plane d{a.rows, a.columns, std::vector<double>(a.values.size())};
  for (std::size_t i = 0; i < a.values.size(); ++i)
    d.values[i] = a.values[i] - b.values[i];
  return d;
}

}  // namespace

const NumberFormat& TomographyWindow::Format() const {
  return form_.Format();
}

QString TomographyWindow::Shown(double value) const {
  return ShownReal(value, Format());
}

TomographyWindow::TomographyWindow(TForm1& form, QWidget* parent)
    : QMainWindow(parent), form_(form) {
  setWindowTitle(QStringLiteral("Tomography"));
  job = RunTomography;
  makePhantom = MakePhantomPlane;
  askSavePath = AskSavePathInDialog;
  runs_.unknownFailure = "The reconstruction failed";
  valuesView = new ImageView(QStringLiteral("Values"), this);
  sinogramView = new ImageView(QStringLiteral("Sinogram"), this);
  reconstructionView = new ImageView(QStringLiteral("Reconstruction"), this);
  differenceView = new ImageView(QStringLiteral("Reconstruction − values"), this);
  valuesView->SetBarTitle(QStringLiteral("value"));
  sinogramView->SetBarTitle(QStringLiteral("ray sum (value × pixels)"));
  reconstructionView->SetBarTitle(QStringLiteral("value"));
  differenceView->SetBarTitle(QStringLiteral("difference"));
  sinogramView->SetAxes({QStringLiteral("s (pixels)"), 0, 1},
                        {QStringLiteral("θ (degrees)"), 0, 1});
  controls = new TomographyControls(this);
  hoverInfo = new QLabel(this);
  cellInfo = new QLabel(this);
  status = new QLabel(this);
  for (QLabel* label : {hoverInfo, cellInfo, status}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long text is cut at the window's edge instead of widening the window past the screen.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  BuildLayout();
  BuildMenu();

  connect(controls->run, &QPushButton::clicked, this, Handler(this, &TomographyWindow::Run));
  connect(controls->cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(controls->writePhantom, &QPushButton::clicked, this,
          Handler(this, &TomographyWindow::WritePhantomIntoGrid));
  connect(controls, &TomographyControls::ColourMapChanged, this, [this] { Recolour(); });
  connect(controls, &TomographyControls::RangeChanged, this,
          Handler(this, &TomographyWindow::ReadFixedRange));
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });

  for (ImageView* view : {valuesView, reconstructionView, differenceView}) {
    connect(view, &ImageView::Hovered, this,
            [this](int row, int column) { hoverInfo->setText(CellText(row, column)); });
    connect(view, &ImageView::Clicked, this, &TomographyWindow::ShowCell);
    connect(view, &ImageView::Left, hoverInfo, &QLabel::clear);
    view->readout = [this](int row, int column) { return CellText(row, column); };
    // The three N x N images show the same part of the grid.
    connect(view, &ImageView::ViewChanged, this, [this, view](const QRectF& shown) {
      for (ImageView* other : {valuesView, reconstructionView, differenceView}) {
        if (other != view && other->Picture().size() == view->Picture().size())
          other->SetViewRect(shown);
      }
    });
  }
  const auto sinogram_text = [this](int angle, int ray) {
    if (static_cast<std::size_t>(angle) >= inputs_.angles.size() ||
        static_cast<std::size_t>(ray) >= inputs_.offsets.size() ||
        !inputs_.sinogram.Contains(angle, ray))
      return QString();
    return QStringLiteral("θ = %1°, %2 = %3 %4: ray sum %5")
        .arg(QString::fromStdString(inputs_.angles[static_cast<std::size_t>(angle)].text),
             inputs_.offsetName, Shown(inputs_.offsets[static_cast<std::size_t>(ray)]),
             inputs_.offsetUnit, Shown(inputs_.sinogram.At(angle, ray)));
  };
  sinogramView->readout = sinogram_text;
  connect(sinogramView, &ImageView::Hovered, this, [this, sinogram_text](int angle, int ray) {
    const QString text = sinogram_text(angle, ray);
    if (!text.isEmpty())
      hoverInfo->setText(text);
  });
  connect(sinogramView, &ImageView::Left, hoverInfo, &QLabel::clear);
  connect(sinogramView, &ImageView::Clicked, this, &TomographyWindow::ShowSinogramPoint);
  // A pass shows its own ray; the picked one would be taken for it.
  connect(&form_, &TForm1::PassLogged, this,
          [this](const ProjectionRequest& request, const std::shared_ptr<const ProjectionResult>&) {
            shown_scene_ = std::pair(request.blockLength, request.cellCount);
            form_.Image1->SetRayOverlay(std::nullopt);
          });
  connect(&form_, &TForm1::LogCleared, this, [this] { form_.Image1->SetRayOverlay(std::nullopt); });
  FitToScreen();
}

void TomographyWindow::FitToScreen() {
  const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) {
    resize(kWantedSize);
    return;
  }
  const QRect available = where->availableGeometry();
  // The frame and title bar are not known before the window is shown; this leaves room for
  // the usual ones.
  const QSize room = available.size() - QSize(16, 40);
  const QSize fitted = kWantedSize.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
  resize(fitted);
  move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fitted + QSize(0, 24), available)
           .topLeft());
}

void TomographyWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The screen is known for sure once the window is there; on the first show only, so that a
  // size the user chose stays.
  if (!fitted_) {
    fitted_ = true;
    const QRect available = screen() != nullptr ? screen()->availableGeometry() : QRect();
    if (!available.isEmpty() && !available.contains(frameGeometry()))
      FitToScreen();
  }
}

// The jobs hold no pointer to the window: runs_ tells the run to stop, and no job's end
// reaches the window once it is gone.
TomographyWindow::~TomographyWindow() = default;

void TomographyWindow::SetThreadStarter(const ThreadStarter& start) {
  for (BackgroundJobs* jobs : {&runs_, &phantoms_, &saves_})
    jobs->startThread = start;
}

void TomographyWindow::closeEvent(QCloseEvent* event) {
  // Nobody watches a closed window's run; its results would only be thrown away later.
  Cancel();
  form_.Image1->SetRayOverlay(std::nullopt);
  QMainWindow::closeEvent(event);
}

void TomographyWindow::BuildLayout() {
  auto* images = new QGridLayout;
  images->setSpacing(2);
  images->addWidget(valuesView, 0, 0);
  images->addWidget(sinogramView, 0, 1);
  images->addWidget(reconstructionView, 1, 0);
  images->addWidget(differenceView, 1, 1);
  for (int i = 0; i < 2; ++i) {
    images->setRowStretch(i, 1);
    images->setColumnStretch(i, 1);
  }
  auto* left = new QVBoxLayout;
  left->addLayout(images, 1);
  left->addWidget(hoverInfo);
  left->addWidget(cellInfo);
  left->addWidget(status);

  auto* side = new QScrollArea(this);
  side->setWidget(controls);
  side->setWidgetResizable(true);
  side->setFrameShape(QFrame::NoFrame);
  side->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  side->setFixedWidth(controls->sizeHint().width() + 24);

  auto* centre = new QWidget(this);
  auto* row = new QHBoxLayout(centre);
  row->addLayout(left, 1);
  row->addWidget(side);
  setCentralWidget(centre);
}

void TomographyWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  saveFigureAction = file->addAction(QStringLiteral("Save &figure…"));
  saveFigureAction->setShortcut(QKeySequence::Save);
  file->addSeparator();
  saveValuesImageAction = file->addAction(QStringLiteral("Save &values image…"));
  saveSinogramImageAction = file->addAction(QStringLiteral("Save &sinogram image…"));
  saveReconstructionImageAction = file->addAction(QStringLiteral("Save &reconstruction image…"));
  saveDifferenceImageAction = file->addAction(QStringLiteral("Save &difference image…"));
  file->addSeparator();
  saveSinogramCsvAction = file->addAction(QStringLiteral("Save sinogram as C&SV…"));
  saveReconstructionValuesAction =
      file->addAction(QStringLiteral("Save reconstruction as values &file…"));
  saveMatrixAction = file->addAction(QStringLiteral("Save system &matrix…"));
  file->addSeparator();
  connect(saveFigureAction, &QAction::triggered, this,
          Handler(this, &TomographyWindow::SaveFigure));
  const auto save_image = [this](QAction* action, const ImageView* view) {
    connect(action, &QAction::triggered, this, [this, view] { Guarded([&] { SaveImage(view); }); });
  };
  save_image(saveValuesImageAction, valuesView);
  save_image(saveSinogramImageAction, sinogramView);
  save_image(saveReconstructionImageAction, reconstructionView);
  save_image(saveDifferenceImageAction, differenceView);
  connect(saveReconstructionValuesAction, &QAction::triggered, this,
          Handler(this, &TomographyWindow::SaveReconstructionValues));
  connect(saveSinogramCsvAction, &QAction::triggered, this,
          Handler(this, &TomographyWindow::SaveSinogramCsv));
  connect(saveMatrixAction, &QAction::triggered, this,
          Handler(this, &TomographyWindow::SaveMatrix));
  QAction* close = file->addAction(QStringLiteral("&Close"));
  close->setShortcut(QKeySequence::Close);
  connect(close, &QAction::triggered, this, &QWidget::close);

  QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
  runAction = run->addAction(QStringLiteral("&Run"));
  runAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  cancelAction = run->addAction(QStringLiteral("&Cancel"));
  cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(runAction, &QAction::triggered, this, Handler(this, &TomographyWindow::Run));
  connect(cancelAction, &QAction::triggered, this, [this] { Cancel(); });
  connect(run, &QMenu::aboutToShow, this, [this] { cancelAction->setEnabled(Running()); });
}

TomographySetup TomographyWindow::ReadSetup() const {
  TomographySetup setup;
  const NumberFormat& format = Format();
  setup.blockLength = ParseInteger(Text(form_.LabeledEdit1));
  controls->Fill(setup, format);
  if (setup.sweepAngles) {
    setup.start = Text(form_.LabeledEdit3);
    setup.step = Text(form_.LabeledEdit4);
    setup.end = Text(form_.LabeledEdit5);
  }
  if (setup.phantom == PhantomChoice::kFromGrid) {
    const std::int32_t n = ParseInteger(Text(form_.LabeledEdit2));
    if (n < 1 || n > TForm1::kMaxCellCount) {
      throw std::invalid_argument("The cell count must lie between 1 and " +
                                  std::to_string(TForm1::kMaxCellCount) + " (it is " +
                                  std::to_string(n) + ")");
    }
    setup.cellCount = n;
    // Copies share the grid's text buffers; the worker parses them.
    setup.gridTexts.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (std::int32_t row = 1; row <= n; ++row) {
      for (std::int32_t column = 1; column <= n; ++column)
        setup.gridTexts.push_back(form_.StringGrid1->Cell(column, row));
    }
  }
  return setup;
}

void TomographyWindow::Run() {
  TomographySetup setup = ReadSetup();
  Cancel();
  auto control = std::make_shared<JobControl>();
  runs_.Start<TomographyOutcome>(
      [work = job, setup = std::move(setup), control] { return work(setup, *control); },
      [this](JobEnd<TomographyOutcome> end) { Finished(std::move(end)); }, control);
  control_ = std::move(control);
  controls->SetRunning(true);
  controls->ShowProgress(0, 0);
  status->setText(QStringLiteral("Running…"));
  poll_.start();
}

void TomographyWindow::Cancel() {
  if (!Running())
    return;
  // Its result is of no use now; the run ends on its own once it notices the stop.
  runs_.Cancel();
  control_.reset();
  poll_.stop();
  controls->SetRunning(false);
  status->setText(QStringLiteral("Cancelled"));
  emit RunEnded();
}

void TomographyWindow::Poll() {
  if (!control_)
    return;
  const auto [done, total] = control_->Progress();
  controls->ShowProgress(done, total);
  ShowSnapshot(control_->Take());
}

void TomographyWindow::ForgetLastRun() {
  outcome_.reset();
  controls->ShowErrors(QString(), QString());
  controls->residualPlot->Show({});
  for (ImageView* view : {valuesView, reconstructionView, differenceView})
    view->SetOverlay(std::nullopt);
  sinogramView->SetMarker(std::nullopt);
  cellInfo->clear();
  form_.Image1->SetRayOverlay(std::nullopt);
}

void TomographyWindow::ShowSnapshot(JobControl::Snapshot snapshot) {
  bool changed = false;
  if (snapshot.inputs) {
    inputs_ = std::move(*snapshot.inputs);
    reconstruction_ = {};
    ForgetLastRun();
    changed = true;
  }
  if (snapshot.reconstruction) {
    reconstruction_ = std::move(*snapshot.reconstruction);
    controls->residualPlot->Show(snapshot.residuals);
    changed = true;
  }
  if (changed)
    Recolour();
}

void TomographyWindow::Finished(JobEnd<TomographyOutcome> end) {
  // Whatever the run published last and the window has not taken yet.
  ShowSnapshot(control_->Take());
  control_.reset();
  poll_.stop();
  controls->SetRunning(false);
  const QString error = QString::fromStdString(end.error);
  const bool failed = !end.value && !end.cancelled;
  if (end.value) {
    outcome_ = std::move(end.value);
    ShowOutcome();
  } else {
    status->setText(end.cancelled ? QStringLiteral("Cancelled") : error);
  }
  emit RunEnded();
  if (failed)
    ShowErrorBox(error);
}

void TomographyWindow::ShowOutcome() {
  inputs_ = outcome_->inputs;
  reconstruction_ = outcome_->reconstruction;
  controls->residualPlot->Show(outcome_->residuals);
  controls->ShowProgress(1, 1);
  if (reconstruction_.Empty())
    controls->ShowErrors(QString(), QString());
  else
    controls->ShowErrors(Shown(outcome_->rmse), Shown(outcome_->maxError));
  QString text = QStringLiteral("Done: N = %1, %2 angles × %3 rays")
                     .arg(inputs_.values.rows)
                     .arg(inputs_.sinogram.rows)
                     .arg(inputs_.sinogram.columns);
  if (!inputs_.warning.isEmpty())
    text += QStringLiteral(". ") + inputs_.warning;
  status->setText(text);
  Recolour();
}

void TomographyWindow::ReadFixedRange() {
  if (controls->ChosenRangeMode() == RangeMode::kFixed)
    fixed_range_ = controls->FixedRange(Format());
  Recolour();
}

void TomographyWindow::Recolour() {
  const ColourMap map = controls->ChosenColourMap();
  for (ImageView* view : {valuesView, sinogramView, reconstructionView, differenceView})
    view->SetNumberFormat(Format());
  if (inputs_.angles.size() > 0 && inputs_.offsets.size() > 0) {
    const double angle_step =
        inputs_.angles.size() > 1 ? inputs_.angles[1].degrees - inputs_.angles[0].degrees : 1;
    const double ray_step =
        inputs_.offsets.size() > 1 ? inputs_.offsets[1] - inputs_.offsets[0] : 1;
    sinogramView->SetAxes({QStringLiteral("%1 (%2)").arg(inputs_.offsetName, inputs_.offsetUnit),
                           inputs_.offsets[0], ray_step},
                          {QStringLiteral("θ (degrees)"), inputs_.angles[0].degrees,
                           angle_step != 0 ? angle_step : 1});
  }
  // By default each image over its own range: a backprojection's values are of another
  // magnitude than the cells', and one scale would leave the smaller image black.
  ValueRange values_range = RangeOf(inputs_.values);
  ValueRange reconstruction_range = RangeOf(reconstruction_);
  switch (controls->ChosenRangeMode()) {
    case RangeMode::kEach:
      break;
    case RangeMode::kShared:
      if (!reconstruction_.Empty())
        values_range = reconstruction_range = Union(values_range, reconstruction_range);
      break;
    case RangeMode::kFixed:
      values_range = reconstruction_range = fixed_range_;
      break;
  }
  valuesView->Show(inputs_.values, values_range, map);
  sinogramView->Show(inputs_.sinogram, RangeOf(inputs_.sinogram), map);
  reconstructionView->Show(reconstruction_, reconstruction_range, map);
  if (reconstruction_.Empty() || reconstruction_.values.size() != inputs_.values.values.size()) {
    differenceView->Clear();
  } else {
    // Over and under shoot read as red and blue around a white 0, whatever the map.
    const Plane difference = Difference(reconstruction_, inputs_.values);
    differenceView->Show(difference, Symmetric(RangeOf(difference)), ColourMap::kDiverging);
  }
  // A reconstruction shown anew takes the zoom of the values.
  for (ImageView* view : {reconstructionView, differenceView}) {
    if (view->ViewRect() != valuesView->ViewRect() &&
        view->Picture().size() == valuesView->Picture().size())
      view->SetViewRect(valuesView->ViewRect());
  }
}

Plane TomographyWindow::PlaneOf(const ImageView* view) const {
  if (view == valuesView)
    return inputs_.values;
  if (view == sinogramView)
    return inputs_.sinogram;
  if (view == reconstructionView)
    return reconstruction_;
  if (reconstruction_.Empty() || reconstruction_.values.size() != inputs_.values.values.size())
    return {};
  return Difference(reconstruction_, inputs_.values);
}

}  // namespace pelimor::ui
