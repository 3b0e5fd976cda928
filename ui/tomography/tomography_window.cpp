/*
 * Builds the tomography window and carries a run from the settings to the images. Run() reads the
 * fields into a setup and starts a background job; a JobControl shared with that job brings back
 * its progress and snapshots. A timer polls the control, and Finished() or Cancel() takes the last
 * snapshot before letting go of it. Snapshots go into the model, and Recolour() redraws the four
 * views from there, so the views hold no data that the model lacks. The main window supplies the
 * number format, the block length, the sweep and the grid, and its picture carries marks for the
 * picked ray, which have to be removed when they no longer fit.
 */
#include "tomography/tomography_window.h"

#include <QDockWidget>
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
#include "controls/window_placement.h"
#include "form/unit1.h"
#include "text/number_text.h"
#include "views/cell_table_window.h"
#include "views/residual_plot.h"
#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

// Frequent enough that an iterative method is seen improving, rare enough to cost nothing.
constexpr int kPollMs = 40;
// Room for four figures of about 400 x 330 beside the controls, where the screen has it.
constexpr QSize kWantedSize{1480, 960};

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// A step with no total yet gives 0 instead of a division by zero; 50 of 200 gives 25.
QString Percent(const RunStep& step) {
  return QString::number(step.total > 0 ? step.done * 100 / step.total : 0);
}

// What the progress bar says the run is doing.
QString StepText(const RunStep& step) {
  // There is no default label, so a compiler that checks switches over enums can point out a stage
  // added later. The starting stage leaves the switch for the return below it.
  switch (step.stage) {
    case RunStep::Stage::kSinogram:
      return QStringLiteral("sinogram: angle %1 of %2").arg(step.done).arg(step.total);
    case RunStep::Stage::kMatrix:
      return QStringLiteral("system matrix: %1%").arg(Percent(step));
    case RunStep::Stage::kBackprojection:
      return QStringLiteral("backprojection: %1%").arg(Percent(step));
    case RunStep::Stage::kIterations:
      return QStringLiteral("iteration %1 of %2").arg(step.done).arg(step.total);
    case RunStep::Stage::kStarting:
      break;
  }
  return QStringLiteral("starting");
}

// What a cancel leaves on screen: which iteration the reconstruction holds, if any.
QString CancelledText(const RunStep& step, std::int64_t shown_iteration) {
  // A run stopped before its iterations has no image to speak of, so the first two cases return
  // without looking at shown_iteration.
  if (step.stage == RunStep::Stage::kStarting)
    return QStringLiteral("Cancelled: no reconstruction");
  if (step.stage != RunStep::Stage::kIterations)
    return QStringLiteral("Cancelled during the %1: no reconstruction")
        .arg(step.stage == RunStep::Stage::kMatrix           ? QStringLiteral("system matrix")
             : step.stage == RunStep::Stage::kBackprojection ? QStringLiteral("backprojection")
                                                             : QStringLiteral("sinogram"));
  // step.done is how far the method got, shown_iteration what the window last took. Images are
  // published less often than iterations may finish, so the text can read "Cancelled after
  // iteration 57 of 200: the image holds iteration 50".
  const QString when =
      QStringLiteral("Cancelled after iteration %1 of %2").arg(step.done).arg(step.total);
  // ShowSnapshot() sets the count to 0 when a run's inputs arrive, so 0 means that none of its
  // reconstructions has been shown.
  if (shown_iteration == 0)
    return when + QStringLiteral(": no reconstruction shown yet");
  return when + QStringLiteral(": the image holds iteration %1").arg(shown_iteration);
}

}  // namespace

// The main window owns the format. It is asked for at each use and not kept here, so the next text
// made follows a change there.
const NumberFormat& TomographyWindow::Format() const {
  return form_.Format();
}

QString TomographyWindow::Shown(double value) const {
  return ShownReal(value, Format());
}

TomographyWindow::TomographyWindow(TForm1& form, QWidget* parent)
    : QMainWindow(parent), form_(form) {
  setWindowTitle(QStringLiteral("Tomography"));
  // The work, the phantom maker and the path dialog are replaceable members; Run() copies job when
  // it starts, so replacing it later does not touch a run under way.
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
  // Many rays and few angles (N = 1000: 1415 x 180) would leave a strip a few pixels tall.
  sinogramView->SetLeastShare(0.5);
  controls = new TomographyControls(this);
  hoverInfo = new ReadoutLabel(this);
  cellInfo = new ReadoutLabel(this);
  status = new QLabel(this);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QLabel* label : std::initializer_list<QLabel*>{hoverInfo, cellInfo, status}) {
    // A long text is cut at the window's edge instead of widening the window past the screen.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Made without a parent because the dock takes ownership in setWidget(). The Qt::Widget flag
  // makes it an embedded widget instead of a window of its own.
  cellTable = new CellTableWindow;
  cellTable->setWindowFlags(Qt::Widget);
  cellDock = new QDockWidget(QStringLiteral("Cells of the picked ray"), this);
  // QMainWindow::saveState() and restoreState() tell docks apart by their object name.
  cellDock->setObjectName(QStringLiteral("cellDock"));
  cellDock->setWidget(cellTable);
  addDockWidget(Qt::BottomDockWidgetArea, cellDock);
  cellDock->hide();
  // The views, controls, labels and dock have to exist by now: the layout places them and the
  // menu's slots copy the view pointers.
  BuildLayout();
  BuildMenu();
  WatchForChanges();
  SetPlaceholders(QStringLiteral("No run yet: press Run (Ctrl+R)"));

  connect(controls->run, &QPushButton::clicked, this, Handler(this, &TomographyWindow::Run));
  connect(controls->cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(controls->writePhantom, &QPushButton::clicked, this,
          Handler(this, &TomographyWindow::WritePhantomIntoGrid));
  connect(controls, &TomographyControls::ColourMapChanged, this, [this] { Recolour(); });
  connect(controls, &TomographyControls::RangeChanged, this,
          Handler(this, &TomographyWindow::ReadFixedRange));
  // Only the interval is set here; Run() starts the timer, and Cancel() and Finished() stop it.
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });

  // These three share the grid's cells, so one (row, column) means the same cell in each and one
  // readout serves them all. The sinogram is wired apart because its indices are an angle and a
  // ray.
  for (ImageView* view : {valuesView, reconstructionView, differenceView}) {
    connect(view, &ImageView::Hovered, this, [this](int row, int column) {
      hoverInfo->SetReadout(model_.CellText(row, column, Format(), false),
                            model_.CellText(row, column, Format()));
    });
    connect(view, &ImageView::Clicked, this, &TomographyWindow::ShowCell);
    connect(view, &ImageView::Left, hoverInfo, &ReadoutLabel::ClearReadout);
    view->readout = [this](int row, int column) { return model_.CellText(row, column, Format()); };
    // The three N x N images show the same part of the grid.
    connect(view, &ImageView::ViewChanged, this, [this, view](const QRectF& shown) {
      for (ImageView* other : {valuesView, reconstructionView, differenceView}) {
        // A part of one picture means nothing on a picture of another size, so a cleared
        // difference view beside values of 64 x 64 is left alone.
        if (other != view && other->Picture().size() == view->Picture().size())
          other->SetViewRect(shown);
      }
    });
  }
  // Captures only this, so the copies kept by the readout and the hover slot stay valid after the
  // constructor returns.
  const auto sinogram_text = [this](int angle, int ray) {
    return model_.SinogramText(angle, ray, Format());
  };
  sinogramView->readout = sinogram_text;
  connect(sinogramView, &ImageView::Hovered, this, [this, sinogram_text](int angle, int ray) {
    const QString text = sinogram_text(angle, ray);
    // A point without a text leaves the last readout standing; leaving the view is what clears it.
    if (!text.isEmpty())
      hoverInfo->SetReadout(model_.SinogramText(angle, ray, Format(), false), text);
  });
  connect(sinogramView, &ImageView::Left, hoverInfo, &ReadoutLabel::ClearReadout);
  connect(sinogramView, &ImageView::Clicked, this, &TomographyWindow::ShowSinogramPoint);
  // A pass shows its own ray; the picked one would be taken for it.
  connect(&form_, &TForm1::PassLogged, this,
          [this](const ProjectionRequest& request, const std::shared_ptr<const ProjectionResult>&) {
            // Notes which block length and cell count the main picture now shows. The cell marking
            // below relies on it to tell whether the picked ray belongs to that picture.
            model_.PictureShows(request.blockLength, request.cellCount);
            form_.Image1->SetRayOverlay(std::nullopt);
          });
  connect(&form_, &TForm1::LogCleared, this, [this] { form_.Image1->SetRayOverlay(std::nullopt); });
  // The picked ray's selected cells are marked in the main picture too, over its own scene only.
  connect(cellTable, &CellTableWindow::CellsSelected, this,
          [this](const std::vector<QRect>& cells) {
            // The marks are cell positions: over a picture with another block length or cell count
            // they would fall on the wrong places. The optional is tested first because the next
            // condition dereferences it.
            if (picked_scene_ &&
                model_.PictureShowsScene(picked_scene_->first, picked_scene_->second) &&
                form_.Image1->Picture() != nullptr)
              form_.Image1->SetCellHighlight(cells);
          });
  // A first fit, made before the window is shown; showEvent() corrects it once if the real frame
  // does not lie inside the screen.
  FitToScreen();
}

void TomographyWindow::FitToScreen() {
  FitInsideScreen(this, kWantedSize);
}

void TomographyWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The screen is known for sure once the window is there; on the first show only, so that a
  // size the user chose stays.
  if (!fitted_) {
    // Set even when no fit turns out to be needed, so a window that was fine at first is not
    // resized by a later show.
    fitted_ = true;
    const QRect available = screen() != nullptr ? screen()->availableGeometry() : QRect();
    // frameGeometry() includes the title bar and borders, so a window whose contents fit but whose
    // frame sticks out is fitted again. With no screen the rectangle is empty and the size stays.
    if (!available.isEmpty() && !available.contains(frameGeometry()))
      FitToScreen();
  }
}

// The jobs hold no pointer to the window: runs_ tells the run to stop, and no job's end
// reaches the window once it is gone.
TomographyWindow::~TomographyWindow() = default;

// All three runners get the starter; one left out would go on starting its threads its own way.
void TomographyWindow::SetThreadStarter(const ThreadStarter& start) {
  for (BackgroundJobs* jobs : {&runs_, &phantoms_, &saves_})
    jobs->startThread = start;
}

void TomographyWindow::closeEvent(QCloseEvent* event) {
  // Nobody watches a closed window's run; its results would only be thrown away later.
  Cancel();
  // The overlay lies on the main window's picture, which stays open after this window closes.
  // Cancel() stops only the run, so a matrix being saved is not cancelled here.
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
  // Equal stretch in both directions gives the four images equal shares of the extra room.
  for (int i = 0; i < 2; ++i) {
    images->setRowStretch(i, 1);
    images->setColumnStretch(i, 1);
  }
  auto* left = new QVBoxLayout;
  left->addLayout(images, 1);
  left->addWidget(hoverInfo);
  left->addWidget(cellInfo);

  // Run and what it reports sit above everything, in sight on any screen; only the settings
  // scroll.
  auto* run_bar = new QHBoxLayout;
  // The buttons, the progress bar and the error fields are members of controls, but the layout
  // makes them children of centre. That is what keeps them out of the scroll area that takes
  // controls below.
  run_bar->addWidget(controls->run);
  run_bar->addWidget(controls->cancel);
  run_bar->addWidget(controls->progress);
  auto* rmse_label = new QLabel(QStringLiteral("RMSE"), this);
  auto* max_label = new QLabel(QStringLiteral("Max error"), this);
  run_bar->addSpacing(8);
  run_bar->addWidget(rmse_label);
  run_bar->addWidget(controls->rmse);
  run_bar->addSpacing(8);
  run_bar->addWidget(max_label);
  run_bar->addWidget(controls->maxError);
  run_bar->addSpacing(8);
  // The status takes the rest of the bar. Its size policy ignores its text's length, so without
  // this stretch it could shrink to nothing.
  run_bar->addWidget(status, 1);

  auto* scroll = new QScrollArea(this);
  scroll->setWidget(controls);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the horizontal bar off, a column narrower than the controls would hide their right edge
  // with no way to reach it. A hint of 300 gives a fixed width of 324, and the plot above takes
  // the same width.
  const int side_width = controls->sizeHint().width() + 24;
  scroll->setFixedWidth(side_width);
  controls->residualPlot->setFixedWidth(side_width);
  auto* side = new QVBoxLayout;
  side->addWidget(controls->residualPlot);
  side->addWidget(scroll, 1);

  auto* centre = new QWidget(this);
  auto* column = new QVBoxLayout(centre);
  column->addLayout(run_bar);
  auto* row = new QHBoxLayout;
  row->addLayout(left, 1);
  row->addLayout(side);
  column->addLayout(row, 1);
  setCentralWidget(centre);
  // Tab reads the window as the eye does: Run and Cancel above, then the settings' column.
  setTabOrder(controls->run, controls->cancel);
  // front() needs at least one field in the list.
  setTabOrder(controls->cancel, controls->FieldsInOrder().front());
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
  // The slot runs long after BuildMenu() has returned, so it copies the view pointer instead of
  // referring to this lambda's parameter.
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

// Reads everything a run needs while still on the window's thread, so the job never touches a
// widget. A bad field throws, and since the method is const, nothing in the window's own state has
// changed by then.
TomographySetup TomographyWindow::ReadSetup() const {
  TomographySetup setup;
  const NumberFormat& format = Format();
  setup.blockLength = ReadField(form_.LabeledEdit1, "Block length L (main window)",
                                [&] { return ParseInteger(Text(form_.LabeledEdit1)); });
  controls->Fill(setup, format);
  if (setup.sweepAngles) {
    // Read here too, so that a bad one is named and selected before any work.
    const std::pair<QLineEdit*, const char*> sweep[] = {
        {form_.LabeledEdit3, "Start angle (main window)"},
        {form_.LabeledEdit4, "Step (main window)"},
        {form_.LabeledEdit5, "End angle (main window)"}};
    // The parsed numbers are dropped: this loop only checks, and the setup carries the texts. The
    // init capture edit = edit is there because C++17 lambdas cannot capture a structured binding
    // directly.
    for (const auto& [edit, name] : sweep)
      ReadField(edit, name, [&, edit = edit] { return ParseReal(Text(edit), format); });
    setup.start = Text(form_.LabeledEdit3);
    setup.step = Text(form_.LabeledEdit4);
    setup.end = Text(form_.LabeledEdit5);
  }
  // The main window's cell count is read only when the values come from its grid; for a phantom, a
  // bad text in that field does not stop the run.
  if (setup.phantom == PhantomChoice::kFromGrid) {
    const std::int32_t n = ReadField(form_.LabeledEdit2, "Cells count N (main window)",
                                     [&] { return ParseInteger(Text(form_.LabeledEdit2)); });
    // Has to come before the reserve below: a negative count cast to size_t would ask for an
    // enormous buffer.
    if (n < 1 || n > TForm1::kMaxCellCount) {
      throw FieldError(form_.LabeledEdit2, "The cell count must lie between 1 and " +
                                               std::to_string(TForm1::kMaxCellCount) + " (it is " +
                                               std::to_string(n) + ")");
    }
    setup.cellCount = n;
    // Copies share the grid's text buffers; the worker parses them.
    setup.gridTexts.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    // The grid's cells are read from 1, and Cell() takes the column first. The texts are stored
    // row by row, (row, column) at (row - 1) * n + column - 1: with n = 3, row 2, column 1 lands
    // at index 3.
    for (std::int32_t row = 1; row <= n; ++row) {
      for (std::int32_t column = 1; column <= n; ++column)
        setup.gridTexts.push_back(form_.StringGrid1->Cell(column, row));
    }
  }
  return setup;
}

// The setup is read before Cancel(), so a bad field throws while the run under way is still
// untouched.
void TomographyWindow::Run() {
  TomographySetup setup = ReadSetup();
  Cancel();
  // Shared by the window, the job and runs_. The job's own reference keeps it alive after Cancel()
  // lets go of the window's, as the worker may still be using it.
  auto control = std::make_shared<JobControl>();
  runs_.Start<TomographyOutcome>(
      [work = job, setup = std::move(setup), control] { return work(setup, *control); },
      [this](JobEnd<TomographyOutcome> end) { Finished(std::move(end)); }, control);
  // Finished() reads control_, so the job's end must not be handled before this line.
  control_ = std::move(control);
  // Starts the record for this run anew; ShowSnapshot() copies it to shown_ once the run's inputs
  // arrive. Until then the last run's images and marks stay on screen.
  since_run_ = {};
  SetPlaceholders(QStringLiteral("Running…"));
  controls->SetRunning(true);
  controls->ShowProgress(0, 0, StepText({}));
  status->setText(QStringLiteral("Running…"));
  poll_.start();
}

// Does nothing without a run, so Run() and closeEvent() can call it unconditionally. Otherwise it
// ends the run for the window at once, without waiting for the worker to stop.
void TomographyWindow::Cancel() {
  if (!Running())
    return;
  // What was shown last stays; the run's own end would come too late to say more.
  ShowSnapshot(control_->Take());
  // The last snapshot and the step have to be read before control_ is reset.
  const RunStep step = control_->Step();
  // Its result is of no use now; the run ends on its own once it notices the stop.
  runs_.Cancel();
  control_.reset();
  poll_.stop();
  controls->SetRunning(false);
  // Comes after ShowSnapshot(), which may just have raised shown_iteration_; made earlier, the
  // text could name an older image than the one on screen.
  const QString cancelled = CancelledText(step, shown_iteration_);
  status->setText(cancelled);
  status->setToolTip(cancelled);
  controls->ShowProgress(0, 1, QStringLiteral("cancelled"));
  SetPlaceholders(QStringLiteral("Cancelled before this image was made"));
  // Sent from here because the window does not wait for the cancelled job's own end.
  emit RunEnded();
}

void TomographyWindow::Poll() {
  // Covers a tick that comes when there is no run to ask.
  if (!control_)
    return;
  const auto [done, total] = control_->Progress();
  controls->ShowProgress(done, total, StepText(control_->Step()));
  ShowSnapshot(control_->Take());
}

void TomographyWindow::SetPlaceholders(const QString& text) {
  for (ImageView* view : {valuesView, sinogramView, reconstructionView, differenceView})
    view->SetPlaceholder(text);
}

// Called when a new run's inputs arrive, not when it starts, so the old marks, errors and
// residuals go together with the images they belong to.
void TomographyWindow::ForgetLastRun() {
  controls->ClearErrors();
  controls->residualPlot->Show({});
  for (ImageView* view : {valuesView, reconstructionView, differenceView})
    view->SetOverlay(std::nullopt);
  sinogramView->SetMarker(std::nullopt);
  cellInfo->ClearReadout();
  // Clears the main picture's highlight only if a ray was picked here, so it has to be tested
  // before picked_scene_ is reset below.
  if (picked_scene_)
    form_.Image1->SetCellHighlight({});
  picked_scene_.reset();
  cellTable->SetTerms(std::vector<Term>{}, CellScene{0, 0}, Format(),
                      QStringLiteral("Click the sinogram to list a ray's cells"));
  form_.Image1->SetRayOverlay(std::nullopt);
}

// The one way from a run's control into the window, used by Poll(), Cancel() and Finished(). The
// model takes the data and reports what was new in it.
void TomographyWindow::ShowSnapshot(JobControl::Snapshot snapshot) {
  const TomographyModel::Taken taken = model_.Take(std::move(snapshot));
  // Inputs are handled before the reconstruction because one snapshot may bring both: the reset to
  // 0 must not wipe the iteration count set below.
  if (taken.inputs) {
    ForgetLastRun();
    shown_ = since_run_;
    ShowStaleness();
    shown_iteration_ = 0;
  }
  if (taken.reconstruction) {
    // Published with the residuals so far, one per iteration.
    shown_iteration_ = static_cast<std::int64_t>(taken.residuals.size());
    controls->residualPlot->Show(taken.residuals);
  }
  // Polling every 40 ms makes about 25 calls a second, while an iterative method publishes at most
  // every 100 ms. Most of these ticks during the iterations bring nothing, and they skip the
  // redraw.
  if (taken.inputs || taken.reconstruction)
    Recolour();
}

void TomographyWindow::Finished(JobEnd<TomographyOutcome> end) {
  // Whatever the run published last and the window has not taken yet.
  ShowSnapshot(control_->Take());
  // Only after the last snapshot is taken, since that call goes through control_.
  control_.reset();
  poll_.stop();
  controls->SetRunning(false);
  const QString error = QString::fromStdString(end.error);
  // A job ends in one of three ways: with a value, cancelled, or failed. Only the last one opens
  // the error box.
  const bool failed = !end.value && !end.cancelled;
  if (end.value) {
    // The matrix takes gigabytes at a large N and no view needs it: a save builds its own.
    end.value->matrix.reset();
    // The outcome is moved into the model, so end.value is not to be read after this.
    // ShowOutcome() finds it through the model and therefore has to follow.
    model_.Finish(std::move(*end.value));
    ShowOutcome();
  } else {
    status->setText(end.cancelled ? QStringLiteral("Cancelled") : error);
    SetPlaceholders(end.cancelled ? QStringLiteral("Cancelled before this image was made")
                                  : QStringLiteral("The run failed before this image"));
  }
  // Sent before the error box, so listeners hear of the end whether or not a box follows.
  emit RunEnded();
  if (failed)
    ShowErrorBox(error);
}

// Needs an outcome in the model: the pointer is dereferenced without a test, so call it only after
// Finish().
void TomographyWindow::ShowOutcome() {
  const TomographyOutcome& outcome = *model_.Outcome();
  controls->residualPlot->Show(outcome.residuals);
  shown_iteration_ = static_cast<std::int64_t>(outcome.residuals.size());
  controls->ShowProgress(1, 1, QStringLiteral("done"));
  // A run may end without a reconstruction, and then there is nothing to measure; clearing keeps
  // older errors from standing beside it.
  if (outcome.reconstruction.Empty())
    controls->ClearErrors();
  else
    controls->ShowErrors(outcome.rmse, outcome.maxError, Format());
  status->setText(model_.DoneText());
  // The label may be cut at the window's edge.
  status->setToolTip(status->text());
  Recolour();
}

void TomographyWindow::ReadFixedRange() {
  // If FixedRange() throws, the assignment and the redraw do not happen and the last good range
  // stays. In the other modes the fields are not read, and that range is kept for later.
  if (controls->ChosenRangeMode() == RangeMode::kFixed)
    fixed_range_ = controls->FixedRange(Format());
  Recolour();
}

// Redraws everything from the model and the controls and changes neither, so it can be called
// after a change to the data, the map or the range alike.
void TomographyWindow::Recolour() {
  const ColourMap map = controls->ChosenColourMap();
  for (ImageView* view : {valuesView, sinogramView, reconstructionView, differenceView})
    view->SetNumberFormat(Format());
  if (const auto axes = model_.SinogramAxes())
    sinogramView->SetAxes(axes->first, axes->second);
  // The two ranges come from one call, as the mode may tie them to each other. The sinogram holds
  // ray sums, not cell values, so it gets its own range below.
  const auto [values_range, reconstruction_range] =
      model_.Ranges(controls->ChosenRangeMode(), fixed_range_);
  valuesView->Show(model_.Inputs().values, values_range, map);
  sinogramView->Show(model_.Inputs().sinogram, RangeOf(model_.Inputs().sinogram), map);
  reconstructionView->Show(model_.Reconstruction(), reconstruction_range, map);
  const Plane difference = model_.Difference();
  // Without a difference to show, the view is cleared so that no older picture stays beside the
  // new images.
  if (difference.Empty()) {
    differenceView->Clear();
  } else {
    // Over and under shoot read as red and blue around a white 0, whatever the map.
    differenceView->Show(difference, Symmetric(RangeOf(difference)), ColourMap::kDiverging);
  }
  // A reconstruction shown anew takes the zoom of the values.
  for (ImageView* view : {reconstructionView, differenceView}) {
    // Equal rectangles are skipped to avoid a needless change of view, and pictures of another
    // size because the values' rectangle would not fit them.
    if (view->ViewRect() != valuesView->ViewRect() &&
        view->Picture().size() == valuesView->Picture().size())
      view->SetViewRect(valuesView->ViewRect());
  }
}

// Returns a copy, so the plane a caller holds does not change when a later snapshot replaces the
// one in the model.
Plane TomographyWindow::PlaneOf(const ImageView* view) const {
  if (view == valuesView)
    return model_.Inputs().values;
  if (view == sinogramView)
    return model_.Inputs().sinogram;
  if (view == reconstructionView)
    return model_.Reconstruction();
  return model_.Difference();
}

}  // namespace pelimor::ui
