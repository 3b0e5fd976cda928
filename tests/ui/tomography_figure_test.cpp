// The tomography window's figures: the picked ray over its own images, figures that belong to
// the run the images show, colour ranges, linked zoom, ticks, saving under proposed names,
// and a window that fits its screen.
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "controls/save_dialog.h"
#include "form/unit1.h"
#include "tomography/runtime/work.h"
#include "tomography/tomography_run.h"
#include "tomography/tomography_window.h"
#include "ui_test_support.h"
#include "views/image_view.h"
#include "views/nice_ticks.h"
#include "views/residual_plot.h"
#include "views/svg_text.h"

using pelimor::Method;
using pelimor::ui::ImageView;
using pelimor::ui::JobControl;
using pelimor::ui::PhantomChoice;
using pelimor::ui::Plane;
using pelimor::ui::RangeMode;
using pelimor::ui::TForm1;
using pelimor::ui::TomographyOutcome;
using pelimor::ui::TomographySetup;
using pelimor::ui::TomographyWindow;
using pelimor::ui::testing::BoxCloser;

// Runs the tomography window on small results with known numbers and checks what its images,
// residual plot, range controls and save actions show. init puts Fake in place of the window's
// job; a test then sets the controls, calls Run, waits with WaitForEnd and reads the views. With
// hold set, Fake works on until it is cancelled, so a test can look at a run half done. Tests of
// ticks, suffixes, the save dialog and SVG text call those functions directly. The metatype
// declared here lets a PickedRay be read out of a recorded signal.
Q_DECLARE_METATYPE(pelimor::ui::PickedRay)

namespace {

// An n by n plane whose values count up by 1 from first, so each cell differs and the range is
// known: Ramp(4, 0.5) runs from 0.5 to 15.5.
Plane Ramp(int n, double first) {
  Plane plane{n, n, {}};
  for (int i = 0; i < n * n; ++i)
    plane.values.push_back(first + i);
  return plane;
}

// Values 0 .. n*n - 1, a reconstruction 0.5 .. n*n - 0.5; with hold set it publishes its inputs
// and then waits to be cancelled.
TomographyOutcome Fake(const TomographySetup& setup, JobControl& control, bool hold) {
  TomographyOutcome outcome;
  const int n = setup.cellCount;
  outcome.inputs.values = Ramp(n, 0);
  // The sinogram stays 3 by 3 whatever the cell count, to match the three angles and three offsets
  // below.
  outcome.inputs.sinogram = Ramp(3, 0);
  outcome.inputs.angles = {{"0", 0}, {"60", 60}, {"120", 120}};
  outcome.inputs.offsets = {-1, 0, 1};
  // Published before the loop, so the window can show the inputs while the run is still going.
  control.PublishInputs(outcome.inputs);
  // Without hold this makes five rounds and the residuals 1, 1/2, 1/3, 1/4 and 1/5. With hold it
  // goes round until the run is cancelled, and the exception then skips the reconstruction, so a
  // cancelled run returns no outcome.
  for (int i = 0; i < 5 || (hold && !control.Cancelled()); ++i) {
    if (control.Cancelled())
      throw pelimor::WorkCancelled();
    outcome.residuals.push_back(1.0 / (i + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.reconstruction = Ramp(n, 0.5);
  // Each reconstructed cell is 0.5 above its value, so the root mean square error and the largest
  // error are both exactly 0.5.
  outcome.rmse = 0.5;
  outcome.maxError = 0.5;
  return outcome;
}

// A run that has already ended would never send RunEnded again, so that case is answered first.
// Otherwise the spy runs the event loop until the signal comes, and the result is false after 20
// seconds without it.
bool WaitForEnd(TomographyWindow& window) {
  if (!window.Running())
    return true;
  QSignalSpy ended(&window, &TomographyWindow::RunEnded);
  return ended.wait(20000);
}

// Sends a wheel turn about a point of the widget and returns when it has been handled. A delta of
// 120 is one notch of an ordinary wheel, and a positive one zooms in.
void Wheel(QWidget* widget, QPointF at, int delta) {
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &event);
}

// Takes the buttons held after the event apart from its type, since a drag needs a move with the
// left button down and a release with none.
void Mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// Turns a cell into a widget position under the current zoom. With four columns shown across 200
// pixels the scale is 50, so row 0, column 2 lies 125 pixels right of and 25 below the plane's
// corner. The scale of the width serves both directions, so the cells have to be square on screen.
QPointF CellCentre(const ImageView& view, double row, double column) {
  const QRectF plane = view.PlaneRect();
  const QRectF shown = view.ViewRect();
  const double scale = plane.width() / shown.width();
  return plane.topLeft() + (QPointF(column + 0.5, row + 0.5) - shown.topLeft()) * scale;
}

}  // namespace

class TomographyFigureTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The form comes first, because the window is built on a reference to it; cleanup takes them
    // down in the opposite order.
    form_ = std::make_unique<TForm1>();
    form_->show();
    window_ = std::make_unique<TomographyWindow>(*form_);
    // Set before any run, so the tests get Fake's numbers unless they put in a job of their own.
    window_->job = [](const TomographySetup& s, JobControl& c) { return Fake(s, c, false); };
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    window_.reset();
    form_.reset();
  }

  void niceTicks_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("most");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("first");
    QTest::addColumn<int>("count");
    // 360 / 8 = 45 goes up to the round step 50, which gives the eight ticks 0 .. 350. With at
    // most 4 ticks, 360 / 4 = 90 goes up to 100 and gives 0, 100, 200 and 300.
    QTest::newRow("a sweep") << 0.0 << 360.0 << 8 << 50.0 << 0.0 << 8;
    QTest::newRow("few") << 0.0 << 360.0 << 4 << 100.0 << 0.0 << 4;
    QTest::newRow("around 0") << -0.37 << 0.41 << 5 << 0.2 << -0.2 << 4;
    // 64 / 6 is a little over 10, so the step is 20 and the ticks are 20, 40 and 60. The first
    // tick is a multiple of the step, not the low end 0.5.
    QTest::newRow("cells") << 0.5 << 64.5 << 6 << 20.0 << 20.0 << 3;
    QTest::newRow("offsets") << -45.3 << 45.3 << 7 << 20.0 << -40.0 << 5;
    // 2790 / 2 = 1395 would go up to 2000 and leave 0 as the only tick. The step drops to 1000
    // instead, giving -1000, 0 and 1000, one more than asked for.
    QTest::newRow("two at least") << -1395.0 << 1395.0 << 2 << 1000.0 << -1000.0 << 3;
    QTest::newRow("tiny") << 1e-9 << 3e-9 << 5 << 5e-10 << 1e-9 << 5;
    // A range that is empty, reversed or endless has no usable step, and the answer is a step of 0
    // with no ticks.
    QTest::newRow("empty") << 2.0 << 2.0 << 5 << 0.0 << 0.0 << 0;
    QTest::newRow("reversed") << 3.0 << 2.0 << 5 << 0.0 << 0.0 << 0;
    QTest::newRow("not finite") << 0.0 << qInf() << 5 << 0.0 << 0.0 << 0;
  }
  void niceTicks() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, most);
    QFETCH(double, step);
    QFETCH(double, first);
    QFETCH(int, count);
    const pelimor::ui::Ticks ticks = pelimor::ui::NiceTicks(low, high, most);
    QCOMPARE(ticks.step, step);
    QCOMPARE(static_cast<int>(ticks.values.size()), count);
    // With no ticks there is no front or back to read. The last tick may pass the high end by
    // rounding, but by no more than a billionth of a step.
    if (count > 0) {
      QCOMPARE(ticks.values.front(), first);
      QVERIFY(ticks.values.back() <= high + step * 1e-9);
    }
  }

  void tickTexts() {
    using pelimor::ui::TickText;
    // The step decides the number of decimals: 0.1 gives one, which hides the rounding error in
    // 0.30000000000000004.
    QCOMPARE(TickText(0.30000000000000004, 0.1, {}), QStringLiteral("0.3"));
    // A value that rounds to zero must not keep its minus sign.
    QCOMPARE(TickText(-1e-17, 0.1, {}), QStringLiteral("0.0"));
    // The expected text has the typographic minus sign, not the hyphen, so a search for "-2.5"
    // would not find it.
    QCOMPARE(TickText(-2.5, 0.5, {}), QStringLiteral("−2.5"));
    QCOMPARE(TickText(150, 50, {}), QStringLiteral("150"));
    // The last argument carries the decimal separator, here a comma.
    QCOMPARE(TickText(0.25, 0.05, {','}), QStringLiteral("0,25"));
  }

  // The proposed name gets the chosen filter's suffix when it has none of the filter's.
  void filterSuffixes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");
    QTest::newRow("none") << "/t/plot"
                          << "PNG images (*.png)"
                          << "/t/plot.png";
    QTest::newRow("has it") << "/t/plot.png"
                            << "PNG images (*.png)"
                            << "/t/plot.png";
    QTest::newRow("upper case") << "/t/a.TIF"
                                << "TIFF (*.tif *.tiff)"
                                << "/t/a.TIF";
    QTest::newRow("second") << "/t/a.tiff"
                            << "TIFF (*.tif *.tiff)"
                            << "/t/a.tiff";
    // The ending .v2 belongs to no filter, so it counts as part of the name and .svg is added
    // after it.
    QTest::newRow("other") << "/t/a.v2"
                           << "SVG drawings (*.svg)"
                           << "/t/a.v2.svg";
    // The chosen filter is PNG, but .svg belongs to another filter of the same dialog, so the name
    // stays as typed.
    QTest::newRow("another filter's")
        << "/t/f.svg"
        << "PNG images (*.png)|PNG images (*.png);;SVG drawings (*.svg)"
        << "/t/f.svg";
    // The pattern * names no suffix that could be added. The empty path of a cancelled dialog, in
    // the next row, must stay empty and not become ".png".
    QTest::newRow("any") << "/t/notes"
                         << "All files (*)"
                         << "/t/notes";
    QTest::newRow("cancelled") << ""
                               << "PNG images (*.png)"
                               << "";
  }
  void filterSuffixes() {
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    // "chosen|all" where the dialog has more filters than the chosen one.
    const QStringList parts = filter.split(u'|');
    // value(1) gives an empty string when there is no second part, where parts[1] would read past
    // the end.
    QCOMPARE(pelimor::ui::WithFilterSuffix(path, parts[0], parts.value(1)), saved);
  }

  // Qt's dialog, answered with a bare name: the file gets the suffix, and the next dialog opens
  // in the same folder.
  void dialogAddsTheSuffixAndRemembersTheFolder() {
    // Test mode points the standard locations at separate folders, away from the user's own
    // settings.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    // RememberFolder is given a file's path and keeps the folder it lies in; the file x need not
    // exist.
    pelimor::ui::RememberFolder(dir.filePath(QStringLiteral("x")));
    QCOMPARE(pelimor::ui::LastFolder(), dir.path());
    QString proposed;
    // Armed before the dialog opens, because the call below does not return until the dialog is
    // answered. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog != nullptr);
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      proposed = name->text();
      name->setText(QStringLiteral("plot"));
      // accept is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString path = pelimor::ui::AskSavePathInDialog(nullptr, QStringLiteral("Save"),
                                                          QStringLiteral("PNG images (*.png)"),
                                                          QStringLiteral("figure.png"));
    QCOMPARE(proposed, QStringLiteral("figure.png"));
    QCOMPARE(path, dir.filePath(QStringLiteral("plot.png")));
    QCOMPARE(pelimor::ui::LastFolder(), dir.path());
  }

  // Whatever the screen, the window opens inside its available part.
  void fitsItsScreen() {
    const QRect available = window_->screen()->availableGeometry();
    // The frame geometry counts the title bar and borders too, which the plain geometry would
    // leave out.
    QVERIFY2(available.contains(window_->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(window_->frameGeometry().width())
                            .arg(window_->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // A long text in the status line does not widen it.
    window_->status->setText(QString(2000, u'x'));
    // Lets the layout react to the long text before the frame is measured again.
    QCoreApplication::processEvents();
    QVERIFY(available.contains(window_->frameGeometry()));
  }

  // The clicked ray lies over the window's own values, reconstruction and difference, in cells,
  // at an N whose scene the main picture could never show; the picture gets it only when it
  // shows the run's scene.
  void pickedRayOverTheWindowsImages() {
    // The real computation replaces Fake here, since the ray's cells have to agree with a true
    // geometry.
    window_->job = pelimor::ui::RunTomography;
    auto* c = window_->controls;
    c->phantom->setCurrentIndex(int(PhantomChoice::kSheppLogan));
    c->size->setValue(64);
    c->method->setCurrentIndex(int(Method::kBackprojection));
    c->angleCount->setValue(4);
    form_->Button2Click();  // the picture shows L = 30, N = 3
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const pelimor::ui::RunInputs& inputs = window_->Outcome()->inputs;
    // A ray through the middle of the grid crosses many cells, which gives the comparison below
    // plenty of terms.
    const int middle = inputs.sinogram.columns / 2;
    QSignalSpy picked(window_.get(), &TomographyWindow::RayPicked);
    QTest::mouseClick(window_->sinogramView, Qt::LeftButton, {},
                      CellCentre(*window_->sinogramView, 0, middle).toPoint());
    // One click makes one pick, and the signal's first argument carries the cells that the ray
    // crosses.
    QCOMPARE(picked.size(), 1);
    const std::vector<pelimor::Term> terms = picked[0][0].value<pelimor::ui::PickedRay>().terms;
    for (ImageView* view :
         {window_->valuesView, window_->reconstructionView, window_->differenceView}) {
      QVERIFY(view->Overlay().has_value());
      // It runs over the very cells the cell table lists for it, across the whole grid.
      const QLineF line = *view->Overlay();
      QVERIFY(!terms.empty());
      for (const pelimor::Term& term : terms) {
        // Takes the line's x at the middle of the cell's row and asks that it lie within the
        // cell's column, give or take 0.05. For column 31 that means 30.95 .. 32.05. Dividing by
        // the line's height is possible because row 0 holds the first angle, whose ray runs down
        // the grid and not along a row.
        const double y = term.row + 0.5;
        const double x =
            line.x1() + (line.x2() - line.x1()) * (y - line.y1()) / (line.y2() - line.y1());
        QVERIFY2(
            x >= term.column - 0.05 && x <= term.column + 1.05,
            qPrintable(
                QStringLiteral("row %1: x %2, column %3").arg(term.row).arg(x).arg(term.column)));
      }
      // The line has to span the grid from edge 0 to edge 64, not just the part where the values
      // are other than 0.
      QVERIFY(std::min(line.y1(), line.y2()) <= 0 && std::max(line.y1(), line.y2()) >= 64);
    }
    // Row 0 has its centre at 0.5. Across, the marker may differ from the clicked column's centre
    // by up to one column.
    QCOMPARE(window_->sinogramView->Marker()->y(), 0.5);
    QVERIFY(std::abs(window_->sinogramView->Marker()->x() - (middle + 0.5)) <= 1);
    // The main picture still shows N = 3, where a ray in cells of a 64 by 64 grid would have no
    // meaning.
    QVERIFY(!form_->Image1->RayOverlay().has_value());
    // And it is seen: the values image has the line's colour where the ray crosses it.
    const QImage shot = window_->valuesView->grab().toImage();
    // CellCentre adds 0.5 to the column, so 0.5 is taken off x1 first. The factor turns widget
    // positions into pixels of the grabbed image, which differ on a high-density screen.
    const QPointF on_ray =
        CellCentre(*window_->valuesView, 40, window_->valuesView->Overlay()->x1() - 0.5) *
        shot.devicePixelRatio();
    bool red = false;
    // Rounding can put the line a pixel or two aside, so five neighbouring pixels are searched for
    // one that is clearly more red than green.
    for (int dx = -2; dx <= 2; ++dx) {
      const QColor pixel = shot.pixelColor(on_ray.toPoint() + QPoint(dx, 0));
      red = red || pixel.red() - pixel.green() > 100;
    }
    QVERIFY(red);
    // The picture shows N = 64 after its pass: the ray is drawn over it too.
    form_->LabeledEdit2->setText(QStringLiteral("64"));
    form_->Button1Click();
    form_->Button6Click();
    form_->Button2Click();
    // The same click as before: only the scene in the main picture has changed since, so that
    // alone decides whether it gets the ray.
    QTest::mouseClick(window_->sinogramView, Qt::LeftButton, {},
                      CellCentre(*window_->sinogramView, 0, middle).toPoint());
    QVERIFY(form_->Image1->RayOverlay().has_value());
    // A new run's images take the old ray away.
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QVERIFY(!window_->valuesView->Overlay().has_value());
    QVERIFY(!form_->Image1->RayOverlay().has_value());
  }

  // While a new run shows its inputs, and after it is cancelled, no figure of the last run is
  // left beside them.
  void figuresOfTheLastRunGo() {
    // The two runs have different sizes, 4 and then 6, so the size of the values image tells which
    // run is on show.
    window_->controls->size->setValue(4);
    window_->controls->method->setCurrentIndex(int(Method::kSirt));
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(window_->controls->rmse->text(), QStringLiteral("0.5"));
    QVERIFY(window_->controls->residualPlot->PointCount() > 0);
    QVERIFY(window_->controls->residualPlot->Logarithmic());
    window_->job = [](const TomographySetup& s, JobControl& c) { return Fake(s, c, true); };
    window_->controls->size->setValue(6);
    window_->Run();
    // The held job never finishes on its own, so once the 6 by 6 inputs appear the run is sure to
    // be still under way.
    QTRY_COMPARE(window_->valuesView->Picture().size(), QSize(6, 6));
    QCOMPARE(window_->controls->rmse->text(), QString());
    QCOMPARE(window_->controls->maxError->text(), QString());
    QCOMPARE(window_->controls->residualPlot->PointCount(), 0);
    QVERIFY(window_->Outcome() == nullptr);
    QVERIFY(window_->reconstructionView->Picture().isNull());
    window_->Cancel();
    // Cancelling must not bring the first run's figures back.
    QCOMPARE(window_->controls->rmse->text(), QString());
    QCOMPARE(window_->controls->residualPlot->PointCount(), 0);
  }

  // Each image its own range, the two alike, or a typed window; a bad one is refused.
  void rangeModes() {
    window_->controls->size->setValue(4);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    // Reads the views anew at each call, so a check sees the effect of the latest change.
    const auto ranges = [this] {
      return std::pair(window_->valuesView->Range(), window_->reconstructionView->Range());
    };
    QCOMPARE(ranges().first.low, 0.0);
    QCOMPARE(ranges().first.high, 15.0);
    QCOMPARE(ranges().second.low, 0.5);
    QCOMPARE(ranges().second.high, 15.5);
    auto* c = window_->controls;
    QVERIFY(!c->rangeLow->isEnabled());
    c->rangeMode->setCurrentIndex(int(RangeMode::kShared));
    QCOMPARE(ranges().first.low, 0.0);
    // The shared range covers both images: the lower end comes from the values, 0, and the upper
    // one from the reconstruction, 15.5.
    QCOMPARE(ranges().first.high, 15.5);
    QCOMPARE(ranges().second.low, 0.0);
    QCOMPARE(ranges().second.high, 15.5);
    c->rangeMode->setCurrentIndex(int(RangeMode::kFixed));
    QVERIFY(c->rangeLow->isEnabled());
    c->rangeLow->setText(QStringLiteral("2"));
    // setText clears the modified flag that typing would set, so the flag is set by hand; the
    // signal sent below stands for leaving the field.
    c->rangeLow->setModified(true);
    c->rangeHigh->setText(QStringLiteral("3"));
    c->rangeHigh->setModified(true);
    emit c->rangeHigh->editingFinished();
    QCOMPARE(ranges().first.low, 2.0);
    QCOMPARE(ranges().second.high, 3.0);
    // The difference stays centred on 0 in the diverging map.
    QCOMPARE(window_->differenceView->Range().low, -0.5);
    QCOMPARE(window_->differenceView->Range().high, 0.5);
    BoxCloser closer;
    // 5 lies above the high end of 3, so the entry is refused with a box and the low end in use
    // stays 2.
    c->rangeLow->setText(QStringLiteral("5"));
    c->rangeLow->setModified(true);
    emit c->rangeLow->editingFinished();
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QVERIFY(closer.Boxes()[0].text.startsWith(QStringLiteral("The range's low end must lie")));
    QCOMPARE(ranges().first.low, 2.0);
  }

  // The wheel zooms the values, and the reconstruction and difference follow; a drag pans them
  // without a click; a double-click shows all again. The sinogram keeps its own view.
  void zoomIsLinked() {
    window_->controls->size->setValue(16);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    ImageView* values = window_->valuesView;
    const QRectF whole(0, 0, 16, 16);
    QCOMPARE(values->ViewRect(), whole);
    // Two notches at the centre of the plane: the view gets narrower than 12 of the 16 cells, and
    // the point under the pointer, cell position 8, stays where it is.
    Wheel(values, values->PlaneRect().center(), 240);
    const QRectF zoomed = values->ViewRect();
    QVERIFY(zoomed.width() < 12);
    QVERIFY(std::abs(zoomed.center().x() - 8) < 1e-9);
    QCOMPARE(window_->reconstructionView->ViewRect(), zoomed);
    QCOMPARE(window_->differenceView->ViewRect(), zoomed);
    QCOMPARE(window_->sinogramView->ViewRect(), QRectF(0, 0, 3, 3));

    QSignalSpy clicked(window_->reconstructionView, &ImageView::Clicked);
    const QPointF from = window_->reconstructionView->PlaneRect().center();
    Mouse(window_->reconstructionView, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Pulling the image 30 pixels to the right uncovers what lies to its left, so the left edge of
    // the view goes down while its size stays the same.
    Mouse(window_->reconstructionView, QEvent::MouseMove, from + QPointF(30, 0), Qt::LeftButton);
    Mouse(window_->reconstructionView, QEvent::MouseButtonRelease, from + QPointF(30, 0),
          Qt::NoButton);
    // A press that turned into a drag must not count as a click, which would pick a cell.
    QCOMPARE(clicked.size(), 0);
    QVERIFY(values->ViewRect().left() < zoomed.left());
    QCOMPARE(values->ViewRect().size(), zoomed.size());
    QCOMPARE(window_->differenceView->ViewRect(), values->ViewRect());

    // Made on the difference, to show that any of the linked views can reset the others.
    QTest::mouseDClick(window_->differenceView, Qt::LeftButton, {},
                       window_->differenceView->PlaneRect().center().toPoint());
    QCOMPARE(values->ViewRect(), whole);
    QCOMPARE(window_->reconstructionView->ViewRect(), whole);
    // A further iteration's image keeps the zoom.
    Wheel(values, values->PlaneRect().center(), 120);
    const QRectF kept = values->ViewRect();
    window_->controls->colourMap->setCurrentIndex(2);
    QCOMPARE(window_->reconstructionView->ViewRect(), kept);
  }

  // Each image under a proposed name, as PNG or as the float values in TIFF; the whole figure
  // as PNG, SVG (its texts whole) or PDF.
  void savingUnderProposedNames() {
    window_->controls->size->setValue(4);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QTemporaryDir dir;
    QString next;
    QStringList names;
    QStringList filters;
    // Stands in for the save dialog: it notes what was proposed and answers with next, which is
    // held by reference and changed before a save that needs another file.
    window_->askSavePath = [&](QWidget*, const QString&, const QString& filter,
                               const QString& name) {
      names.append(name);
      filters.append(filter);
      return next;
    };
    next = dir.filePath(QStringLiteral("v.tif"));
    // The proposed name ends in .png but the answer in .tif, so the format has to follow the path
    // that was chosen.
    window_->saveValuesImageAction->trigger();
    QCOMPARE(names.last(), QStringLiteral("values.png"));
    QVERIFY(filters.last().contains(QStringLiteral("*.tif")));
    QFile tiff(next);
    QVERIFY(tiff.open(QIODevice::ReadOnly));
    const QByteArray bytes = tiff.readAll();
    // The mark of a little-endian TIFF ends in a zero byte, so its length is given; otherwise the
    // text would stop after three characters.
    QVERIFY(bytes.startsWith(QByteArray("II*\0", 4)));
    // 15 is the highest value of the 4 by 4 ramp. Finding its four bytes as a float shows that the
    // numbers were stored, not their colours. The bytes are taken in the machine's own order,
    // which has to be little-endian to match the file.
    const float last = 15;
    QVERIFY(bytes.contains(QByteArray(reinterpret_cast<const char*>(&last), 4)));

    // next still names v.tif, so the difference goes over the values there. Their bytes were read
    // before, and only the proposed name matters here.
    window_->saveDifferenceImageAction->trigger();
    QCOMPARE(names.last(), QStringLiteral("difference.png"));

    next = dir.filePath(QStringLiteral("f.svg"));
    window_->saveFigureAction->trigger();
    QCOMPARE(names.last(), QStringLiteral("tomography.png"));
    QFile svg(next);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray drawing = svg.readAll();
    // An axis title and an image title, both with characters outside ASCII, have to be found as
    // one piece each.
    QVERIFY(drawing.contains(QStringLiteral(">θ (degrees)</text>").toUtf8()));
    QVERIFY(drawing.contains(QStringLiteral(">Reconstruction − values</text>").toUtf8()));
    QVERIFY(drawing.contains("<image"));

    next = dir.filePath(QStringLiteral("f.pdf"));
    window_->saveFigureAction->trigger();
    QFile pdf(next);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray document = pdf.readAll();
    QVERIFY(document.startsWith("%PDF"));
    // Its images are kept lossless (Flate), never JPEG's blurred blocks.
    QVERIFY(document.contains("/Image"));
    QVERIFY(!document.contains("/DCTDecode"));

    next = dir.filePath(QStringLiteral("f.png"));
    window_->saveFigureAction->trigger();
    const QImage png(next);
    QVERIFY(png.width() >= 1800 && png.height() >= 1520);
  }

  // Qt's writer splits a text at each change of script; the runs are joined again, and other
  // elements are left as they were.
  void svgTextRunsJoined() {
    // The first three pieces share y = 50 and their other attributes and follow each other, so
    // they become one text at the first x, 10. The last one stands at y = 70 and stays a text of
    // its own.
    const QByteArray split =
        "<g>\n<text a=\"1\" x=\"10\" y=\"50\" b=\"2\"\n >Angle </text>\n"
        "<text a=\"1\" x=\"38.4\" y=\"50\" b=\"2\"\n >θ (</text>\n"
        "<text a=\"1\" x=\"50.3\" y=\"50\" b=\"2\"\n >degrees)</text>\n"
        "<text a=\"1\" x=\"10\" y=\"70\" b=\"2\"\n >next line</text>\n</g>";
    QCOMPARE(
        QString::fromUtf8(pelimor::ui::JoinTextRuns(split)),
        QStringLiteral("<g>\n<text a=\"1\" x=\"10\" y=\"50\" b=\"2\"\n >Angle θ (degrees)</text>\n"
                       "<text a=\"1\" x=\"10\" y=\"70\" b=\"2\"\n >next line</text>\n</g>"));
  }

  // Ctrl+R runs, Escape cancels.
  void runShortcuts() {
    // The held job keeps the run going until Escape; a short one might be over before Running() is
    // asked.
    window_->job = [](const TomographySetup& s, JobControl& c) { return Fake(s, c, true); };
    QCOMPARE(window_->runAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(window_->cancelAction->shortcut(), QKeySequence(Qt::Key_Escape));
    // Shortcuts act in the active window, and the form was shown as well.
    window_->activateWindow();
    QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(window_->Running());
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    // Checked without waiting, so cancelling has to end the run before the key press returns.
    QVERIFY(!window_->Running());
  }

 private:
  // Declared before window_, so that it is destroyed after it even when cleanup has not run.
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<TomographyWindow> window_;
};

QTEST_MAIN(TomographyFigureTest)
#include "tomography_figure_test.moc"
