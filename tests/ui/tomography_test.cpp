// The tomography window: its controls, runs in the background, cancel, the links to the main
// window, and saving.
#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "form/main_window.h"
#include "form/unit1.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/runtime/work.h"
#include "tomography/tomography_run.h"
#include "tomography/tomography_window.h"
#include "ui_test_support.h"
#include "views/cell_table_window.h"
#include "views/residual_plot.h"
#include "views/shown_number.h"

using pelimor::Method;
using pelimor::ui::JobControl;
using pelimor::ui::PhantomChoice;
using pelimor::ui::Plane;
using pelimor::ui::TForm1;
using pelimor::ui::TomographyOutcome;
using pelimor::ui::TomographySetup;
using pelimor::ui::TomographyWindow;
using pelimor::ui::testing::BoxCloser;

Q_DECLARE_METATYPE(pelimor::ui::PickedRay)

namespace {

Plane Ramp(int rows, int columns) {
  Plane plane{rows, columns, {}};
  for (int i = 0; i < rows * columns; ++i)
    plane.values.push_back(i);
  return plane;
}

// A run that takes about iterations milliseconds and checks for a stop at each one.
TomographyOutcome FakeRun(const TomographySetup& setup, JobControl& control) {
  TomographyOutcome outcome;
  const int n = setup.cellCount;
  outcome.inputs.values = Ramp(n, n);
  outcome.inputs.sinogram = Ramp(3, 5);
  outcome.inputs.angles = {{"0", 0}, {"60", 60}, {"120", 120}};
  outcome.inputs.offsets = {-2, -1, 0, 1, 2};
  control.PublishInputs(outcome.inputs);
  for (int i = 0; i < setup.iterations; ++i) {
    if (control.Cancelled())
      throw pelimor::WorkCancelled();
    outcome.residuals.push_back(1.0 / (i + 1));
    control.SetProgress(i + 1, setup.iterations);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  outcome.reconstruction = Ramp(n, n);
  outcome.reconstruction.values[0] = 0.5;
  outcome.rmse = 0.25;
  outcome.maxError = 0.5;
  return outcome;
}

bool WaitForEnd(TomographyWindow& window, int timeout_ms = 20000) {
  if (!window.Running())
    return true;
  QSignalSpy ended(&window, &TomographyWindow::RunEnded);
  return ended.wait(timeout_ms);
}

}  // namespace

class TomographyTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    window_ = std::make_unique<TomographyWindow>(*form_);
    window_->job = FakeRun;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    window_.reset();
    form_.reset();
  }

  // The range is cut into 256 equal bins; the ends, a flat range and NaN stay inside.
  void colourIndices_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("index");
    QTest::newRow("low end") << 0.0 << 0.0 << 1.0 << 0;
    QTest::newRow("high end") << 1.0 << 0.0 << 1.0 << 255;
    QTest::newRow("last bin starts") << 255.0 << 0.0 << 256.0 << 255;
    QTest::newRow("bin 127") << 127.9 << 0.0 << 256.0 << 127;
    QTest::newRow("below") << -5.0 << 0.0 << 1.0 << 0;
    QTest::newRow("above") << 7.0 << 0.0 << 1.0 << 255;
    QTest::newRow("flat") << 3.0 << 3.0 << 3.0 << 128;
    QTest::newRow("nan") << std::nan("") << 0.0 << 1.0 << 0;
    QTest::newRow("huge range") << 0.0 << -1.7e308 << 1.7e308 << 128;
  }
  void colourIndices() {
    QFETCH(double, value);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, index);
    QCOMPARE(pelimor::ui::ColourIndex(value, {low, high}), index);
  }

  void viridisEnds() {
    using pelimor::ui::ColourAt;
    using pelimor::ui::ColourMap;
    QCOMPARE(ColourAt(ColourMap::kViridis, 0), qRgb(68, 1, 84));
    QCOMPARE(ColourAt(ColourMap::kViridis, 255), qRgb(253, 231, 37));
    QCOMPARE(ColourAt(ColourMap::kGrey, 200), qRgb(200, 200, 200));
  }

  void controlsFollowTheMethod_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<bool>("iterations");
    QTest::addColumn<bool>("relaxation");
    QTest::newRow("backprojection") << int(Method::kBackprojection) << false << false << false;
    QTest::newRow("FBP") << int(Method::kFbp) << true << false << false;
    QTest::newRow("SIRT") << int(Method::kSirt) << false << true << true;
    QTest::newRow("ART") << int(Method::kArt) << false << true << true;
    QTest::newRow("SART") << int(Method::kSart) << false << true << true;
    QTest::newRow("CGLS") << int(Method::kCgls) << false << true << false;
  }
  void controlsFollowTheMethod() {
    QFETCH(int, method);
    QFETCH(bool, filter);
    QFETCH(bool, iterations);
    QFETCH(bool, relaxation);
    auto* c = window_->controls;
    c->method->setCurrentIndex(method);
    QCOMPARE(c->filter->isEnabled(), filter);
    QCOMPARE(c->interpolation->isEnabled(), !iterations);
    QCOMPARE(c->iterations->isEnabled(), iterations);
    QCOMPARE(c->relaxation->isEnabled(), relaxation);
    QCOMPARE(c->nonNegative->isEnabled(), relaxation);
  }

  // The relaxation field shows the method's default until the user types another; SART's
  // reaches the real run.
  void relaxationFollowsTheMethodsDefault() {
    const pelimor::NumberFormat shown{pelimor::DecimalSeparatorFromLocale()};
    auto* c = window_->controls;
    QCOMPARE(c->relaxation->text(), QStringLiteral("1"));
    c->method->setCurrentIndex(int(Method::kSart));
    QCOMPARE(c->relaxation->text(), pelimor::ui::ShownReal(1, shown));
    QCOMPARE(c->Relaxation(shown), 1.0);
    c->relaxation->clear();
    QCOMPARE(c->Relaxation(shown), 1.0);
    c->method->setCurrentIndex(int(Method::kArt));
    QCOMPARE(c->relaxation->text(), QStringLiteral("1"));
    c->relaxation->setText(QStringLiteral("2"));
    c->method->setCurrentIndex(int(Method::kSart));
    QCOMPARE(c->relaxation->text(), QStringLiteral("2"));

    c->relaxation->clear();
    c->size->setValue(8);
    c->angleCount->setValue(12);
    c->iterations->setValue(3);
    window_->job = pelimor::ui::RunTomography;
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QVERIFY(window_->Outcome() != nullptr);
    const std::vector<double>& residuals = window_->Outcome()->residuals;
    QCOMPARE(residuals.size(), std::size_t{3});
    QVERIFY(residuals[2] < residuals[0]);
  }

  // The non-negative box shows the method's floor at 0 (SART's alone) until the user sets it,
  // and the run takes what it shows.
  void nonNegativeFollowsTheMethodsDefault() {
    auto* c = window_->controls;
    QVERIFY(!c->nonNegative->isChecked());
    c->method->setCurrentIndex(int(Method::kSart));
    QVERIFY(c->nonNegative->isChecked());
    c->method->setCurrentIndex(int(Method::kSirt));
    QVERIFY(!c->nonNegative->isChecked());
    c->method->setCurrentIndex(int(Method::kSart));
    c->size->setValue(8);
    c->angleCount->setValue(12);
    c->iterations->setValue(2);
    window_->job = pelimor::ui::RunTomography;
    const auto run_matches_core = [&](bool floored) {
      window_->Run();
      QVERIFY(WaitForEnd(*window_));
      const pelimor::ui::TomographyOutcome* outcome = window_->Outcome();
      QVERIFY(outcome != nullptr);
      pelimor::ReconstructionOptions options;
      options.iterations = 2;
      options.iterative.nonNegative = floored;
      const pelimor::Reconstruction core = pelimor::Reconstruct(
          Method::kSart, pelimor::BuildSystemMatrix(outcome->inputs.geometry->beam),
          outcome->inputs.geometry->sinogram, options);
      QVERIFY(outcome->reconstruction.values == core.values);
      const auto& values = outcome->reconstruction.values;
      QCOMPARE(*std::min_element(values.begin(), values.end()) < 0, !floored);
    };
    run_matches_core(true);
    // Unticked by the user, it stays so from one method to the next.
    QTest::mouseClick(c->nonNegative, Qt::LeftButton, {}, QPoint(4, c->nonNegative->height() / 2));
    QVERIFY(!c->nonNegative->isChecked());
    c->method->setCurrentIndex(int(Method::kSirt));
    c->method->setCurrentIndex(int(Method::kSart));
    QVERIFY(!c->nonNegative->isChecked());
    run_matches_core(false);
  }

  // The window's iterations are the core's: the same values and residuals, bit for bit, as
  // the core's reconstruction over the run's matrix and sinogram; one that diverges stops
  // with where it did, keeping the run's inputs on screen.
  void iterationsAreTheCores_data() {
    QTest::addColumn<int>("method");
    QTest::newRow("sirt") << int(Method::kSirt);
    QTest::newRow("art") << int(Method::kArt);
    QTest::newRow("mlem") << int(Method::kMlem);
    QTest::newRow("cgls") << int(Method::kCgls);
  }
  void iterationsAreTheCores() {
    QFETCH(int, method);
    auto* c = window_->controls;
    c->method->setCurrentIndex(method);
    c->size->setValue(8);
    c->angleCount->setValue(12);
    c->iterations->setValue(4);
    window_->job = pelimor::ui::RunTomography;
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const pelimor::ui::TomographyOutcome* outcome = window_->Outcome();
    // The finished run keeps no matrix: nothing on screen needs it.
    QVERIFY(outcome != nullptr && !outcome->matrix);
    pelimor::ReconstructionOptions options;
    options.iterations = 4;
    const pelimor::Reconstruction core = pelimor::Reconstruct(
        Method(method), pelimor::BuildSystemMatrix(outcome->inputs.geometry->beam),
        outcome->inputs.geometry->sinogram, options);
    QVERIFY(outcome->reconstruction.values == core.values);
    QCOMPARE(outcome->residuals.size(), std::size_t{4});
    QCOMPARE(outcome->residuals.back(), core.iterations.back().residual);
  }
  void aDivergingRunSaysWhereItStopped() {
    auto* c = window_->controls;
    c->method->setCurrentIndex(int(Method::kArt));
    c->relaxation->setText(QStringLiteral("1e308"));
    c->size->setValue(4);
    window_->job = pelimor::ui::RunTomography;
    BoxCloser closer;
    window_->Run();
    QTRY_COMPARE_WITH_TIMEOUT(closer.Boxes().size(), std::size_t{1}, 20000);
    QCOMPARE(closer.Boxes()[0].text,
             QStringLiteral("The reconstruction diverged: the values stopped being finite at "
                            "iteration 1."));
    QVERIFY(!window_->Running());
    QVERIFY(window_->Outcome() == nullptr);
    QCOMPARE(window_->valuesView->Picture().size(), QSize(4, 4));
  }

  // What the run is asked for comes from the controls and from the main window's fields.
  void runTakesTheControlsAndTheMainWindow() {
    auto seen = std::make_shared<TomographySetup>();
    window_->job = [seen](const TomographySetup& setup, JobControl& control) {
      *seen = setup;
      return FakeRun(setup, control);
    };
    auto* c = window_->controls;
    form_->LabeledEdit1->setText(QStringLiteral("7"));
    form_->LabeledEdit3->setText(QStringLiteral("10"));
    form_->LabeledEdit4->setText(QStringLiteral("5"));
    form_->LabeledEdit5->setText(QStringLiteral("20"));
    c->sweepAngles->setChecked(true);
    c->size->setValue(12);
    c->rays->setValue(9);
    c->spacing->setText(QStringLiteral("2.5"));
    c->method->setCurrentIndex(int(Method::kArt));
    c->iterations->setValue(4);
    c->relaxation->setText(QStringLiteral("0.5"));
    c->nonNegative->setChecked(true);
    QTest::mouseClick(c->run, Qt::LeftButton);
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(seen->blockLength, 7);
    QCOMPARE(seen->cellCount, 12);
    QVERIFY(seen->sweepAngles);
    QCOMPARE(seen->start, std::string("10"));
    QCOMPARE(seen->step, std::string("5"));
    QCOMPARE(seen->end, std::string("20"));
    QCOMPARE(seen->rays, 9);
    QCOMPARE(seen->spacing, 2.5);
    QCOMPARE(seen->method, Method::kArt);
    QCOMPARE(seen->iterations, 4);
    QCOMPARE(seen->relaxation, 0.5);
    QVERIFY(seen->nonNegative);
    QVERIFY(seen->gridTexts.empty());

    // A backprojection takes its filter and interpolation, each by its place in the list.
    c->method->setCurrentIndex(int(Method::kFbp));
    c->filter->setCurrentIndex(c->filter->findText(QStringLiteral("Hamming")));
    c->interpolation->setCurrentIndex(c->interpolation->findText(QStringLiteral("cubic")));
    QTest::mouseClick(c->run, Qt::LeftButton);
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(seen->method, Method::kFbp);
    QCOMPARE(seen->filter, pelimor::Filter::kHamming);
    QCOMPARE(seen->interpolation, pelimor::Interpolation::kCubic);
    c->filter->setCurrentIndex(c->filter->findText(QStringLiteral("none")));
    QTest::mouseClick(c->run, Qt::LeftButton);
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(seen->filter, pelimor::Filter::kNone);

    // From the grid: N is the main window's, and the texts go to the run as they are.
    form_->StringGrid1->SetCell(2, 1, QStringLiteral(" 2.5"));
    c->phantom->setCurrentIndex(int(PhantomChoice::kFromGrid));
    QVERIFY(!c->size->isEnabled());
    QTest::mouseClick(c->run, Qt::LeftButton);
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(seen->cellCount, 3);
    QCOMPARE(seen->gridTexts.size(), std::size_t{9});
    QCOMPARE(seen->gridTexts[1], QStringLiteral(" 2.5"));
    QCOMPARE(seen->gridTexts[8], QStringLiteral("1"));
  }

  // A field that cannot be used stops the run before it starts; the box names the field, which
  // is then focused with its text selected.
  void badFieldsStartNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("relaxation") << "relaxation"
                                << "x"
                                << "Relaxation: 'x' is not a valid floating point value.";
    QTest::newRow("zero relaxation") << "relaxation"
                                     << "0"
                                     << "The relaxation must be a positive finite number (it is 0)";
    QTest::newRow("block length") << "L"
                                  << "3.5"
                                  << "Block length L (main window): '3.5' is not a valid integer "
                                     "value.";
    QTest::newRow("photons") << "photons"
                             << "1e3x"
                             << "Photons: '1e3x' is not a valid floating point value.";
    QTest::newRow("lambda") << "lambda"
                            << "-1"
                            << "The TV weight λ must be 0 or more (it is -1)";
    QTest::newRow("sweep step") << "step"
                                << "y"
                                << "Step (main window): 'y' is not a valid floating point value.";
  }
  void badFieldsStartNothing() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    auto* c = window_->controls;
    QLineEdit* edit = field == "relaxation" ? c->relaxation
                      : field == "photons"  ? c->photons
                      : field == "lambda"   ? c->lambda
                      : field == "step"     ? static_cast<QLineEdit*>(form_->LabeledEdit4)
                                            : static_cast<QLineEdit*>(form_->LabeledEdit1);
    c->sweepAngles->setChecked(field == "step");
    c->method->setCurrentIndex(int(field == "lambda" ? Method::kTv : Method::kSirt));
    edit->setText(text);
    c->rangeLow->setFocus();
    BoxCloser closer;
    QTest::mouseClick(c->run, Qt::LeftButton);
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QCOMPARE(closer.Boxes()[0].text, message);
    QVERIFY(!window_->Running());
    QVERIFY(window_->Outcome() == nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->selectedText(), text);
  }

  // Tab follows the column of settings from top to bottom, after Run and Cancel.
  void tabFollowsTheLayout() {
    const std::vector<QWidget*> fields = window_->controls->FieldsInOrder();
    std::vector<QWidget*> by_place = fields;
    const auto place = [](const QWidget* w) {
      const QPoint at = w->mapToGlobal(QPoint(0, w->height() / 2));
      return std::pair(at.y() / 4, at.x());  // a row's fields differ by a pixel or two in height
    };
    std::stable_sort(by_place.begin(), by_place.end(),
                     [&](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
    QVERIFY(fields == by_place);
    std::vector<QWidget*> chain;
    QWidget* at = window_->controls->run;
    for (int i = 0; i < 2000 && chain.size() < fields.size() + 2; ++i) {
      if (at == window_->controls->run || at == window_->controls->cancel ||
          std::find(fields.begin(), fields.end(), at) != fields.end())
        chain.push_back(at);
      at = at->nextInFocusChain();
    }
    std::vector<QWidget*> expected = {window_->controls->run, window_->controls->cancel};
    expected.insert(expected.end(), fields.begin(), fields.end());
    QVERIFY(chain == expected);
  }

  // A finished run fills the four images, the errors and the residual plot.
  void finishedRunShowsEverything() {
    window_->controls->size->setValue(4);
    window_->controls->iterations->setValue(20);
    window_->Run();
    QVERIFY(window_->Running());
    QVERIFY(window_->controls->cancel->isEnabled());
    QVERIFY(WaitForEnd(*window_));
    QVERIFY(!window_->controls->cancel->isEnabled());
    QVERIFY(window_->Outcome() != nullptr);
    QCOMPARE(window_->valuesView->Picture().size(), QSize(4, 4));
    QCOMPARE(window_->sinogramView->Picture().size(), QSize(5, 3));
    QCOMPARE(window_->reconstructionView->Picture().size(), QSize(4, 4));
    QCOMPARE(window_->differenceView->Picture().size(), QSize(4, 4));
    QCOMPARE(window_->controls->rmse->text(), QStringLiteral("0.25"));
    QCOMPARE(window_->controls->maxError->text(), QStringLiteral("0.5"));
    QCOMPARE(window_->controls->residualPlot->PointCount(), 20);
    // Each image has its own range; the difference is centred on 0.
    QCOMPARE(window_->valuesView->Range().low, 0.0);
    QCOMPARE(window_->valuesView->Range().high, 15.0);
    QCOMPARE(window_->reconstructionView->Range().low, 0.5);
    QCOMPARE(window_->differenceView->Range().low, -0.5);
    QCOMPARE(window_->differenceView->Range().high, 0.5);
  }

  // A figure made before a field changed says which, in its titles (the reconstruction's
  // alone for a method's field), until a run with the new fields shows its inputs.
  void aStaleFigureSaysWhatChanged() {
    auto* c = window_->controls;
    c->size->setValue(4);  // before any run: nothing to mark
    QCOMPARE(window_->valuesView->Note(), QString());
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(window_->valuesView->ShownTitle(), QStringLiteral("Values"));
    c->size->setValue(5);
    QCOMPARE(window_->valuesView->ShownTitle(), QStringLiteral("Values (stale: N changed)"));
    QCOMPARE(window_->sinogramView->Note(), QStringLiteral("stale: N changed"));
    c->method->setCurrentIndex(int(Method::kCgls));
    QCOMPARE(window_->valuesView->Note(), QStringLiteral("stale: N changed"));
    QCOMPARE(window_->reconstructionView->Note(), QStringLiteral("stale: N, method changed"));
    // The main window's L is an input too.
    form_->LabeledEdit1->setText(QStringLiteral("20"));
    QCOMPARE(window_->differenceView->Note(), QStringLiteral("stale: N, L, method changed"));
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    for (const pelimor::ui::ImageView* view :
         {window_->valuesView, window_->sinogramView, window_->reconstructionView,
          window_->differenceView})
      QCOMPARE(view->Note(), QString());
    // A change during a run marks the run's figure once it comes.
    c->iterations->setValue(100000);
    window_->Run();
    c->seed->setValue(3);
    window_->Cancel();
    c->iterations->setValue(5);
    QVERIFY(window_->valuesView->Note().contains(QStringLiteral("seed")));
  }

  // N = 1000's sinogram, 180 angles of 1415 rays, keeps a third of its panel's height, and a
  // click still finds the pixel under it.
  void aWideSinogramStaysLegible() {
    window_->job = [](const TomographySetup& setup, JobControl& control) {
      TomographyOutcome outcome = FakeRun(setup, control);
      outcome.inputs.sinogram = Ramp(180, 1415);
      outcome.inputs.angles.clear();
      for (int i = 0; i < 180; ++i)
        outcome.inputs.angles.push_back({std::to_string(i), double(i)});
      outcome.inputs.offsets.assign(1415, 0);
      return outcome;
    };
    window_->controls->iterations->setValue(1);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const pelimor::ui::ImageView* view = window_->sinogramView;
    const QRectF plane = view->PlaneRect();
    QVERIFY2(plane.height() >= view->height() / 3.0,
             qPrintable(QStringLiteral("%1 of %2").arg(plane.height()).arg(view->height())));
    int row = -1;
    int column = -1;
    QVERIFY(view->CellAt(QPointF(plane.left() + plane.width() * 100.5 / 1415,
                                 plane.top() + plane.height() * 90.5 / 180),
                         row, column));
    QCOMPARE(row, 90);
    QCOMPARE(column, 100);
  }

  // Readouts show six significant digits in the log's style; the exact number is in the
  // tooltip and the copy.
  void shortReadouts_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("shown");
    QTest::newRow("rmse") << 0.0567422748234738 << '.' << "0.0567423";
    QTest::newRow("rounds up") << 0.9999996 << '.' << "1";
    QTest::newRow("large") << 1234567.0 << '.' << "1.23457E6";
    QTest::newRow("small") << -0.0000123456789 << '.' << "-1.23457E-5";
    QTest::newRow("comma") << 2.5 << ',' << "2,5";
    QTest::newRow("zero") << 0.0 << '.' << "0";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << '.' << "INF";
  }
  void shortReadouts() {
    QFETCH(double, value);
    QFETCH(char, separator);
    QFETCH(QString, shown);
    QCOMPARE(pelimor::ui::ShortReal(value, pelimor::NumberFormat{separator}), shown);
  }
  void readoutsAreShortAndCopyExact() {
    window_->job = [](const TomographySetup& setup, JobControl& control) {
      TomographyOutcome outcome = FakeRun(setup, control);
      outcome.rmse = 0.0567422748234738;
      outcome.reconstruction.values[1] = 1.0 / 3;
      return outcome;
    };
    window_->controls->size->setValue(3);
    window_->controls->iterations->setValue(1);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    pelimor::ui::ReadoutLabel* rmse = window_->controls->rmse;
    QCOMPARE(rmse->text(), QStringLiteral("0.0567423"));
    QCOMPARE(rmse->toolTip(), QStringLiteral("0.0567422748234738"));
    rmse->CopyExact();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0.0567422748234738"));
    pelimor::ui::ImageView* view = window_->reconstructionView;
    const QRectF rect = view->PlaneRect();
    QTest::mouseClick(
        view, Qt::LeftButton, {},
        QPointF(rect.left() + rect.width() * 1.5 / 3, rect.top() + rect.height() / 6).toPoint());
    QCOMPARE(window_->cellInfo->text(),
             QStringLiteral("row 1, column 2: true 1, reconstructed 0.333333"));
    QCOMPARE(window_->cellInfo->Exact(),
             QStringLiteral("row 1, column 2: true 1, reconstructed 0.333333333333333"));
  }

  // The bar names the step; a cancel says which iteration the image holds.
  void progressNamesTheStepAndACancelTheIteration() {
    window_->job = [](const TomographySetup& setup, JobControl& control) -> TomographyOutcome {
      TomographyOutcome outcome;
      outcome.inputs.values = Ramp(setup.cellCount, setup.cellCount);
      outcome.inputs.sinogram = Ramp(3, 5);
      outcome.inputs.angles = {{"0", 0}, {"60", 60}, {"120", 120}};
      outcome.inputs.offsets = {-2, -1, 0, 1, 2};
      control.PublishInputs(outcome.inputs);
      control.PublishReconstruction(Ramp(setup.cellCount, setup.cellCount), {3, 2, 1});
      control.SetStep({pelimor::ui::RunStep::Stage::kIterations, 5, 100});
      while (!control.Cancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      throw pelimor::WorkCancelled();
    };
    window_->controls->size->setValue(3);
    window_->Run();
    QTRY_COMPARE(window_->controls->progress->text(), QStringLiteral("iteration 5 of 100"));
    QTRY_VERIFY(!window_->reconstructionView->Picture().isNull());
    QTest::mouseClick(window_->controls->cancel, Qt::LeftButton);
    QCOMPARE(window_->status->text(),
             QStringLiteral("Cancelled after iteration 5 of 100: the image holds iteration 3"));
    QCOMPARE(window_->controls->progress->text(), QStringLiteral("cancelled"));
    // A step's own % stays one.
    window_->controls->ShowProgress(56, 100, QStringLiteral("system matrix: 56%"));
    QCOMPARE(window_->controls->progress->text(), QStringLiteral("system matrix: 56%"));
    QVERIFY(!window_->reconstructionView->Picture().isNull());
  }

  // The real run reports each stage's step, the iterations last.
  void theRunReportsItsSteps() {
    TomographySetup setup;
    setup.cellCount = 6;
    setup.angleCount = 8;
    setup.iterations = 4;
    JobControl control;
    const TomographyOutcome outcome = pelimor::ui::RunTomography(setup, control);
    const pelimor::ui::RunStep step = control.Step();
    QVERIFY(step.stage == pelimor::ui::RunStep::Stage::kIterations);
    QCOMPARE(step.done, 4);
    QCOMPARE(step.total, 4);
    QCOMPARE(outcome.residuals.size(), std::size_t{4});
  }

  // The answers pelimor-cli and Python give, from the core's method table: its methods, its
  // 100 iterations, OSEM's subsets one per angle below 8 angles, an option a method does not
  // read greyed, and the iterations without the stored matrix where it would not fit.
  void theMethodTableDecides() {
    auto* c = window_->controls;
    QCOMPARE(c->method->count(), int(pelimor::MethodTable().size()));
    QCOMPARE(c->method->itemText(int(Method::kFbp)), QStringLiteral("filtered backprojection"));
    QCOMPARE(c->method->currentIndex(), int(Method::kSirt));
    QCOMPARE(c->iterations->value(), 100);
    c->method->setCurrentIndex(int(Method::kCgls));
    QVERIFY(!c->relaxation->isEnabled() && !c->nonNegative->isEnabled());
    QVERIFY(!c->subsets->isEnabled() && !c->lambda->isEnabled() && !c->filter->isEnabled());
    c->method->setCurrentIndex(int(Method::kOsem));
    QVERIFY(c->subsets->isEnabled());
    QCOMPARE(c->subsets->value(), 0);
    QCOMPARE(c->subsets->text(), QStringLiteral("8 or fewer"));

    TomographySetup setup;
    setup.cellCount = 8;
    setup.angleCount = 6;
    setup.method = Method::kOsem;
    setup.iterations = 2;
    JobControl control;
    const TomographyOutcome chosen = pelimor::ui::RunTomography(setup, control);
    setup.subsets = 6;
    QVERIFY(pelimor::ui::RunTomography(setup, control).reconstruction.values ==
            chosen.reconstruction.values);
    setup.subsets = 7;
    try {
      pelimor::ui::RunTomography(setup, control);
      QFAIL("7 subsets of 6 angles ran");
    } catch (const std::invalid_argument& e) {
      QCOMPARE(QString::fromUtf8(e.what()),
               QStringLiteral("The subsets must be at most the sinogram's 6 angles (it is 7)"));
    }

    setup.method = Method::kSirt;
    setup.angleCount = 12;
    const pelimor::BeamGeometry beam = pelimor::MakeBeamGeometry(1, 8, pelimor::EvenAngles(12));
    setup.availableBytes = std::uint64_t{1} << 40;
    const pelimor::ReconstructionPlan roomy = pelimor::ui::PlanRun(setup, beam);
    QVERIFY(!roomy.matrixFree);
    setup.availableBytes = roomy.peakBytes - 1;
    QVERIFY(pelimor::ui::PlanRun(setup, beam).matrixFree);
    const TomographyOutcome without = pelimor::ui::RunTomography(setup, control);
    QVERIFY(!without.matrix);
    QVERIFY(without.inputs.warning.endsWith(QStringLiteral("; iterated without the matrix")));
    QVERIFY(without.inputs.warning.startsWith(
        QStringLiteral("The run with its system matrix may need ")));
    setup.availableBytes = 0;
    const TomographyOutcome with = pelimor::ui::RunTomography(setup, control);
    QVERIFY(with.matrix && with.inputs.warning.isEmpty());
    QVERIFY(with.reconstruction.values == without.reconstruction.values);
    QVERIFY(with.residuals == without.residuals);
  }

  // Where a default or a unit decides the result, the status says what was taken; photon
  // noise that lets no photon through says so over the sinogram, instead of a silent "Done".
  void noiseAndLambdaSayWhatWasTaken() {
    window_->job = pelimor::ui::RunTomography;
    auto* c = window_->controls;
    c->size->setValue(64);  // at L = 30 the head's sums come to e^-20 of I0
    c->angleCount->setValue(12);
    c->method->setCurrentIndex(int(Method::kTv));
    c->iterations->setValue(2);
    c->photons->setText(QStringLiteral("10000"));
    // 1 / L lets no photon through the head's middle.
    c->attenuationUnit->setText(QStringLiteral("0.0333333"));
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const QString done = window_->status->text();
    // λ = 4 L^2 M / 90 of the scene.
    QVERIFY2(done.contains(QStringLiteral(
                 "photon noise I0 = 10000 per ray, unit 0.0333333 per pixel, TV λ = 480")),
             qPrintable(done));
    QVERIFY2(done.contains(QStringLiteral("of the rays saturated")), qPrintable(done));
    QVERIFY(window_->sinogramView->Note().contains(QStringLiteral("of the rays saturated")));

    // The scene's unit lets the photons through and saturates nothing.
    c->attenuationUnit->clear();
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QVERIFY2(window_->status->text().contains(
                 QStringLiteral("unit 0.00520833 per pixel (10 / (N L)), TV")),
             qPrintable(window_->status->text()));
    QVERIFY(!window_->status->text().contains(QStringLiteral("saturated")));
    QCOMPARE(window_->sinogramView->Note(), QString());
  }

  // Cancel stops the run, and a new run cancels the one still going: only the last one's
  // results are shown.
  void cancelAndRestart() {
    // How many runs have started, and how many have stopped working.
    auto started = std::make_shared<std::atomic<int>>(0);
    auto stopped = std::make_shared<std::atomic<int>>(0);
    window_->job = [started, stopped](const TomographySetup& setup, JobControl& control) {
      ++*started;
      struct Stop {
        std::atomic<int>& count;
        ~Stop() { ++count; }
      } stop{*stopped};
      return FakeRun(setup, control);
    };
    window_->controls->iterations->setValue(100000);
    window_->Run();
    QTRY_VERIFY(window_->controls->progress->value() > 0);
    QTest::mouseClick(window_->controls->cancel, Qt::LeftButton);
    QVERIFY(!window_->Running());
    QVERIFY(window_->status->text().startsWith(QStringLiteral("Cancelled")));
    QTRY_COMPARE(stopped->load(), 1);

    window_->Run();
    QTRY_COMPARE(started->load(), 2);
    window_->controls->size->setValue(6);
    window_->controls->iterations->setValue(3);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QTRY_COMPARE(stopped->load(), 3);
    QCOMPARE(window_->Outcome()->inputs.values.rows, 6);
    QCOMPARE(window_->valuesView->Picture().size(), QSize(6, 6));
    // The main window stayed usable meanwhile.
    QVERIFY(form_->isEnabled());

    // Closing the window stops its run.
    window_->controls->iterations->setValue(100000);
    window_->Run();
    window_->close();
    QVERIFY(!window_->Running());
    QTRY_COMPARE(stopped->load(), 4);
  }

  // A run that fails reports its message and keeps what was shown before.
  void failedRunReports() {
    window_->controls->size->setValue(4);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    window_->job = [](const TomographySetup&, JobControl&) -> TomographyOutcome {
      throw std::runtime_error("'abc' is not a valid floating point value");
    };
    BoxCloser closer;
    window_->Run();
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QCOMPARE(closer.Boxes()[0].text, QStringLiteral("'abc' is not a valid floating point value."));
    QVERIFY(!window_->Running());
    QCOMPARE(window_->valuesView->Picture().size(), QSize(4, 4));
  }

  // A geometry the core refuses (a sweep that never ends) is reported, after no work.
  void refusedGeometryReports() {
    window_->job = pelimor::ui::RunTomography;
    window_->controls->sweepAngles->setChecked(true);
    form_->LabeledEdit4->setText(QStringLiteral("0"));
    BoxCloser closer;
    window_->Run();
    QTRY_COMPARE_WITH_TIMEOUT(closer.Boxes().size(), std::size_t{1}, 20000);
    QVERIFY2(closer.Boxes()[0].text.contains(QStringLiteral("angles")),
             qPrintable(closer.Boxes()[0].text));
    QVERIFY(!window_->Running());
    QVERIFY(window_->Outcome() == nullptr);
  }

  // Clicking a cell of the values or the reconstruction names it and selects it in the grid.
  void clickingACellSelectsItInTheGrid() {
    window_->controls->size->setValue(3);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    pelimor::ui::ImageView* view = window_->reconstructionView;
    const QRectF rect = view->PlaneRect();
    const QPointF cell(rect.left() + rect.width() * 2.5 / 3, rect.top() + rect.height() * 0.5 / 3);
    QTest::mouseClick(view, Qt::LeftButton, {}, cell.toPoint());
    QCOMPARE(window_->cellInfo->text(), QStringLiteral("row 1, column 3: true 2, reconstructed 2"));
    const QModelIndex current = form_->StringGrid1->currentIndex();
    QCOMPARE(current.row(), 0);
    QCOMPARE(current.column(), 2);
  }

  // With the real run and the beam from the pass: the middle ray at 0 degrees is the main
  // window's own ray, its cells and chords are the pass's, and its running sum ends at the
  // sinogram's value.
  void sinogramClickGivesTheRayAndItsCells() {
    window_->job = pelimor::ui::RunTomography;
    auto* c = window_->controls;
    c->phantom->setCurrentIndex(int(PhantomChoice::kFromGrid));
    c->raysFrom->setCurrentIndex(1);
    c->method->setCurrentIndex(int(Method::kBackprojection));
    c->angleCount->setValue(4);
    form_->StringGrid1->SetCell(2, 1, QStringLiteral("2.5"));
    form_->Button2Click();
    const pelimor::Bitmap before = form_->Image1->Canvas();
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const pelimor::ui::RunInputs& inputs = window_->Outcome()->inputs;
    QCOMPARE(inputs.sinogram.rows, 4);
    const int middle = inputs.sinogram.columns / 2;
    QCOMPARE(inputs.offsets[static_cast<std::size_t>(middle)], 0.0);

    QSignalSpy picked(window_.get(), &TomographyWindow::RayPicked);
    pelimor::ui::ImageView* view = window_->sinogramView;
    const QRectF rect = view->PlaneRect();
    QTest::mouseClick(view, Qt::LeftButton, {},
                      QPointF(rect.left() + (middle + 0.5) * rect.width() / inputs.sinogram.columns,
                              rect.top() + 0.5 * rect.height() / inputs.sinogram.rows)
                          .toPoint());
    QCOMPARE(picked.size(), 1);
    const auto chosen = picked[0][0].value<pelimor::ui::PickedRay>();
    const pelimor::Ray& ray = chosen.ray;
    QCOMPARE(ray.p1.x, 70.0);
    QCOMPARE(ray.p1.y, 5.0);
    QCOMPARE(ray.p2.x, 69.0);
    QCOMPARE(ray.p2.y, 133.0);
    const std::vector<pelimor::Term>& terms = chosen.terms;
    QCOMPARE(chosen.blockLength, 30);
    QCOMPARE(chosen.cellCount, 3);
    QCOMPARE(terms.size(), std::size_t{3});
    QCOMPARE(terms[0].text, std::string("2.5"));
    QCOMPARE(terms[0].row, 0);
    QCOMPARE(terms[0].column, 1);
    QCOMPARE(pelimor::FormatReal(terms[1].chord, {}), std::string("30.0009155133743"));
    // Drawn over the picture, not into it.
    QCOMPARE(form_->Image1->RayOverlay(), std::optional<QLineF>(QLineF(70, 5, 69, 133)));
    for (int y = 0; y < before.Height(); ++y) {
      const auto row = form_->Image1->Canvas().RgbRow(y);
      QVERIFY(std::equal(row.begin(), row.end(), before.RgbRow(y).begin()));
    }
    QCOMPARE(terms.back().runningSum, inputs.sinogram.At(0, middle));
    QCOMPARE(window_->cellInfo->Exact(),
             QStringLiteral("θ = 0 (angle 1 of 4), ray %1 of %2, s = 0: sum 135.004119810185")
                 .arg(middle + 1)
                 .arg(inputs.sinogram.columns));
  }

  // A fan beam of analytic, noisy sums and the new methods' controls, through the real run.
  void fanOfNoisyAnalyticSumsRunsTv() {
    window_->job = pelimor::ui::RunTomography;
    auto* c = window_->controls;
    c->method->setCurrentIndex(int(Method::kOsem));
    QVERIFY(c->subsets->isEnabled());
    QVERIFY(!c->lambda->isEnabled());
    c->method->setCurrentIndex(int(Method::kTv));
    QVERIFY(c->lambda->isEnabled() && c->nonNegative->isEnabled() && !c->relaxation->isEnabled());
    QVERIFY(!c->sourceDistance->isEnabled());
    c->geometry->setCurrentIndex(2);
    QVERIFY(c->sourceDistance->isEnabled() && !c->raysFrom->isEnabled());
    QCOMPARE(c->countAngles->text(), QStringLiteral("count over [0, 360)"));
    form_->LabeledEdit1->setText(QStringLiteral("1"));
    c->size->setValue(16);
    c->angleCount->setValue(36);
    c->data->setCurrentIndex(1);
    c->photons->setText(QStringLiteral("10000"));
    c->attenuationUnit->setText(QStringLiteral("0.02"));
    c->iterations->setValue(5);
    c->lambda->setText(QStringLiteral("0.5"));
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QVERIFY(window_->Outcome());
    const pelimor::ui::RunInputs& inputs = window_->Outcome()->inputs;
    QCOMPARE(inputs.sinogram.rows, 36);
    // L 1, N 16: D = E = 32, the step 1 / 32 radians, 2 x 12 + 1 elements to the circumcircle.
    QCOMPARE(inputs.sinogram.columns, 25);
    QCOMPARE(window_->Outcome()->residuals.size(), std::size_t{5});
    QVERIFY(!c->rmse->text().isEmpty());
    // Every ray of a fan leaves the source, c - D u: at 0 degrees (n / 2, n / 2 - 32) in scene
    // pixels from the grid's origin.
    const pelimor::Ray ray = pelimor::ui::BeamRay(*inputs.geometry, 0, 3);
    const double origin = pelimor::LayoutScene(1, 16).gridOrigin;
    QCOMPARE(ray.p1.x, origin + 8);
    QCOMPARE(ray.p1.y, origin + 8 - 32);
    // An equiangular fan's rays are told by their fan angle; the defaults cover the grid.
    QCOMPARE(inputs.offsetName, QStringLiteral("γ"));
    QCOMPARE(inputs.offsetUnit, QStringLiteral("degrees"));
    QVERIFY(inputs.warning.isEmpty());
    // Five elements leave the corners out: allowed, and said with the result.
    c->rays->setValue(5);
    c->iterations->setValue(1);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const QString warning = window_->Outcome()->inputs.warning;
    QVERIFY(warning.contains(QStringLiteral("miss rays")));
    QVERIFY(window_->status->text().endsWith(warning));
  }

  // With the unit and the weight left to the scene, TV beats FBP on noisy analytic sums at the
  // main window's L = 30; the unit of old, 1 / L, saturates the counts, which the run says.
  void defaultsOfTheSceneBeatFbpAndSaturationIsSaid() {
    window_->job = pelimor::ui::RunTomography;
    auto* c = window_->controls;
    QVERIFY(c->lambda->text().isEmpty() && c->attenuationUnit->text().isEmpty());
    c->size->setValue(64);
    c->angleCount->setValue(90);
    c->data->setCurrentIndex(1);
    c->photons->setText(QStringLiteral("10000"));
    double rmse[2] = {};
    for (const Method method : {Method::kFbp, Method::kTv}) {
      c->method->setCurrentIndex(int(method));
      window_->Run();
      QVERIFY(WaitForEnd(*window_));
      QVERIFY(window_->Outcome());
      QVERIFY(window_->Outcome()->inputs.warning.isEmpty());
      rmse[method == Method::kTv] = window_->Outcome()->rmse;
    }
    QVERIFY2(rmse[1] < 0.9 * rmse[0],
             qPrintable(QString::number(rmse[1]) + " against " + QString::number(rmse[0])));
    c->method->setCurrentIndex(int(Method::kFbp));
    c->attenuationUnit->setText(QStringLiteral("0.0333333"));
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const QString warning = window_->Outcome()->inputs.warning;
    QVERIFY2(warning.contains(QStringLiteral("counted at most 1 photon")), qPrintable(warning));
    QVERIFY(window_->status->text().endsWith(warning));
  }

  // View > Tomography opens one non-modal window over the menu's form, and again the same one.
  void viewMenuOpensTheWindow() {
    pelimor::ui::MainWindow main;
    main.show();
    QVERIFY(main.Tomography() == nullptr);
    main.tomographyAction->trigger();
    TomographyWindow* opened = main.Tomography();
    QVERIFY(opened != nullptr);
    QVERIFY(opened->isVisible());
    QVERIFY(opened->isWindow());
    QCOMPARE(opened->windowModality(), Qt::NonModal);
    opened->close();
    main.tomographyAction->trigger();
    QCOMPARE(main.Tomography(), opened);
    QVERIFY(opened->isVisible());
  }

  // Each image saves as a PNG of one pixel per value, the reconstruction as a values file; a
  // write that fails says why and leaves the file that was there.
  void saving() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString next;
    window_->askSavePath = [&next](QWidget*, const QString&, const QString&, const QString&) {
      return next;
    };
    BoxCloser closer;
    next = dir.filePath(QStringLiteral("early.png"));
    window_->saveValuesImageAction->trigger();
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QVERIFY(closer.Boxes()[0].text.startsWith(QStringLiteral("There is no values image yet")));
    QVERIFY(!QFile::exists(next));

    window_->controls->size->setValue(3);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    next = dir.filePath(QStringLiteral("sinogram.png"));
    window_->saveSinogramImageAction->trigger();
    QImage saved(next);
    QCOMPARE(saved.size(), QSize(5, 3));
    QCOMPARE(saved.pixel(0, 0), window_->sinogramView->Picture().pixel(0, 0));
    QCOMPARE(saved.pixel(4, 2), window_->sinogramView->Picture().pixel(4, 2));

    next = dir.filePath(QStringLiteral("recon.tsv"));
    window_->saveReconstructionValuesAction->trigger();
    QFile values(next);
    QVERIFY(values.open(QIODevice::ReadOnly));
    QCOMPARE(values.readAll(), QByteArray("0.5\t1\t2\n3\t4\t5\n6\t7\t8\n"));
    values.close();

    // Into a folder that is gone: the box names the path, the earlier file stays.
    next = dir.filePath(QStringLiteral("gone/recon.tsv"));
    window_->saveReconstructionValuesAction->trigger();
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{2});
    QVERIFY(closer.Boxes()[1].text.contains(QStringLiteral("gone/recon.tsv")));
    QVERIFY(closer.Boxes()[1].icon == QMessageBox::Critical);
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("recon.tsv"))).size(), 20);
  }

  // The phantom lands in the grid's texts with N set and "SET" run, so the next pass uses it.
  void writePhantomIntoTheGrid() {
    auto* c = window_->controls;
    c->phantom->setCurrentIndex(int(PhantomChoice::kSingleCell));
    c->size->setValue(4);
    QSignalSpy written(window_.get(), &TomographyWindow::PhantomWritten);
    QTest::mouseClick(c->writePhantom, Qt::LeftButton);
    QVERIFY(written.wait(10000));
    QCOMPARE(form_->LabeledEdit2->text(), QStringLiteral("4"));
    QCOMPARE(form_->StringGrid1->RowCount(), 5);
    QCOMPARE(form_->StringGrid1->ColCount(), 5);
    for (int row = 1; row <= 4; ++row) {
      for (int column = 1; column <= 4; ++column) {
        QCOMPARE(form_->StringGrid1->Cell(column, row),
                 row == 3 && column == 3 ? QStringLiteral("1") : QStringLiteral("0"));
      }
    }
    form_->Button2Click();
    QCOMPARE(
        form_->Memo1->Line(1),
        QStringLiteral("DEG = 0 ; X =  ( 0 * 30.0005190266521 ) + ( 0 * 30.0005190266521 ) + "
                       "( 1 * 30.0005190266521 ) + ( 0 * 30.0005190266521 ) = 30.0005190266521"));
  }

  // Work whose thread the system cannot start says so in the error box, shows the reason where
  // a failure of the work would, and leaves the window as it was and usable.
  void aJobWhoseThreadCannotStartIsReported_data() {
    QTest::addColumn<QString>("job");
    QTest::newRow("run") << QStringLiteral("run");
    QTest::newRow("write phantom") << QStringLiteral("phantom");
    QTest::newRow("save matrix") << QStringLiteral("matrix");
  }
  void aJobWhoseThreadCannotStartIsReported() {
    QFETCH(QString, job);
    window_->job = pelimor::ui::RunTomography;
    window_->controls->phantom->setCurrentIndex(int(PhantomChoice::kFromGrid));
    window_->controls->method->setCurrentIndex(int(Method::kBackprojection));
    window_->controls->angleCount->setValue(4);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    const std::vector<double> sinogram = window_->Outcome()->inputs.sinogram.values;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mtx"));
    window_->askSavePath = [&path](QWidget*, const QString&, const QString&, const QString&) {
      return path;
    };
    window_->SetThreadStarter([](const std::function<void()>&) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    const QString reason = QStringLiteral(
        "The work could not be started: Resource temporarily "
        "unavailable");

    BoxCloser closer;
    QSignalSpy ended(window_.get(), &TomographyWindow::RunEnded);
    QSignalSpy saved(window_.get(), &TomographyWindow::MatrixSaved);
    if (job == QLatin1String("run")) {
      window_->Run();
      QVERIFY(ended.wait(10000));
      QCOMPARE(window_->status->text(), reason);
      QVERIFY(window_->controls->run->isEnabled());
    } else if (job == QLatin1String("phantom")) {
      window_->controls->phantom->setCurrentIndex(int(PhantomChoice::kSingleCell));
      QTest::mouseClick(window_->controls->writePhantom, Qt::LeftButton);
      QTRY_VERIFY(window_->controls->writePhantom->isEnabled());
      QCOMPARE(form_->StringGrid1->Cell(1, 1), QStringLiteral("1"));
    } else {
      window_->saveMatrixAction->trigger();
      QVERIFY(saved.wait(10000));
      QCOMPARE(saved[0][1].toString(), reason);
      QVERIFY(!QFileInfo::exists(path));
    }
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QCOMPARE(closer.Boxes()[0].text, reason + QStringLiteral("."));
    QVERIFY(!window_->Running());
    QVERIFY(window_->Outcome() != nullptr);
    QVERIFY(window_->Outcome()->inputs.sinogram.values == sinogram);
    QCOMPARE(window_->sinogramView->Picture().size(), QSize(int(sinogram.size()) / 4, 4));

    // Once threads start again, so does the work.
    window_->SetThreadStarter(pelimor::ui::StartDetachedThread);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QVERIFY(window_->Outcome() != nullptr);
    QCOMPARE(closer.Boxes().size(), std::size_t{1});
  }

  // The sinogram saves in the tool's CSV, which reads back to the same sums; the matrix in
  // Matrix Market, in the background, and a failed one reports and leaves the old file.
  void savingSinogramAndMatrix() {
    window_->job = pelimor::ui::RunTomography;
    window_->controls->phantom->setCurrentIndex(int(PhantomChoice::kFromGrid));
    window_->controls->method->setCurrentIndex(int(Method::kBackprojection));
    window_->controls->angleCount->setValue(4);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QTemporaryDir dir;
    QString next;
    window_->askSavePath = [&next](QWidget*, const QString&, const QString&, const QString&) {
      return next;
    };

    next = dir.filePath(QStringLiteral("sino.csv"));
    window_->saveSinogramCsvAction->trigger();
    QFile csv(next);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const pelimor::Sinogram read = pelimor::ParseSinogramCsv(csv.readAll().toStdString());
    const pelimor::ui::RunInputs& inputs = window_->Outcome()->inputs;
    QCOMPARE(read.geometry.rayCount, inputs.sinogram.columns);
    QVERIFY(read.values == inputs.sinogram.values);

    next = dir.filePath(QStringLiteral("a.mtx"));
    QSignalSpy saved(window_.get(), &TomographyWindow::MatrixSaved);
    window_->saveMatrixAction->trigger();
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved[0][1].toString(), QString());
    QFile mtx(next);
    QVERIFY(mtx.open(QIODevice::ReadOnly));
    const QByteArray text = mtx.readAll();
    QVERIFY(text.startsWith("%%MatrixMarket matrix coordinate real general"));
    QVERIFY(text.contains(QByteArray::number(4 * inputs.sinogram.columns) + " 9 "));

    BoxCloser closer;
    next = dir.filePath(QStringLiteral("gone/a.mtx"));
    window_->saveMatrixAction->trigger();
    QVERIFY(saved.wait(10000));
    QVERIFY(saved[1][1].toString().contains(QStringLiteral("gone/a.mtx")));
    QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a.mtx"))).size() == text.size());
  }

  // Through the menu's window: the picked ray's cells fill the window's docked table, beside
  // the figure and not over it; the next pass removes the picked ray from the picture.
  void sinogramClickFillsTheDockedCellTable() {
    pelimor::ui::MainWindow main;
    main.show();
    // The picture shows the run's scene, so the picked ray is drawn over it too.
    main.Form()->Button2Click();
    main.ShowTomography();
    TomographyWindow* window = main.Tomography();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->controls->phantom->setCurrentIndex(int(PhantomChoice::kFromGrid));
    window->controls->raysFrom->setCurrentIndex(1);
    window->controls->method->setCurrentIndex(int(Method::kBackprojection));
    window->controls->angleCount->setValue(2);
    window->Run();
    QVERIFY(WaitForEnd(*window));
    const pelimor::ui::RunInputs& inputs = window->Outcome()->inputs;
    const QRectF rect = window->sinogramView->PlaneRect();
    // Angle 90, the middle ray: the main window's own ray at 90, leaning by a pixel.
    const int middle = inputs.sinogram.columns / 2;
    QTest::mouseClick(window->sinogramView, Qt::LeftButton, {},
                      QPointF(rect.left() + (middle + 0.5) * rect.width() / inputs.sinogram.columns,
                              rect.top() + 1.5 * rect.height() / inputs.sinogram.rows)
                          .toPoint());
    pelimor::ui::CellTableWindow* table = window->cellTable;
    QVERIFY(window->cellDock->isVisible());
    QCOMPARE(table->Model()->Terms().size(), std::size_t{3});
    QCOMPARE(table->Model()->Terms()[2].runningSum, inputs.sinogram.At(1, middle));
    QCOMPARE(pelimor::FormatReal(inputs.sinogram.At(1, middle), {}),
             std::string("90.002746540123"));
    QVERIFY(table->Caption().startsWith(QStringLiteral("θ = 90 (angle 2 of 2)")));
    QVERIFY(main.Form()->Image1->RayOverlay().has_value());
    // Nothing lies over the figure: the dock is beside it, and no other window popped up.
    QVERIFY(!main.CellTable()->isVisible());
    const QRect dock(window->cellDock->mapTo(window, QPoint(0, 0)), window->cellDock->size());
    for (const pelimor::ui::ImageView* view :
         {window->valuesView, window->sinogramView, window->reconstructionView,
          window->differenceView}) {
      const QRect figure(view->mapTo(window, QPoint(0, 0)), view->size());
      QVERIFY(!dock.intersects(figure));
      QVERIFY(view->height() > 100);
    }
    // Its rows mark their cells in the main picture, which shows the same scene.
    table->View()->selectRow(0);
    QCOMPARE(main.Form()->Image1->CellHighlight().size(), std::size_t{1});

    main.Form()->Button2Click();
    QVERIFY(!main.Form()->Image1->RayOverlay().has_value());
  }

  // Under a comma locale the window's fields, its figures and the texts it writes into the
  // grid all use the main window's separator.
  void commaLocale() {
    const QByteArray before = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    if (pelimor::DecimalSeparatorFromLocale() != ',') {
      qputenv("LC_ALL", before);
      QSKIP("the de_DE.UTF-8 locale is not installed (locale-gen)");
    }
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(form_.get(), &change);
    qputenv("LC_ALL", before);

    auto seen = std::make_shared<TomographySetup>();
    window_->job = [seen](const TomographySetup& setup, JobControl& control) {
      *seen = setup;
      return FakeRun(setup, control);
    };
    window_->controls->relaxation->setText(QStringLiteral("0,5"));
    window_->controls->spacing->setText(QStringLiteral("2,5"));
    window_->controls->size->setValue(2);
    window_->Run();
    QVERIFY(WaitForEnd(*window_));
    QCOMPARE(seen->relaxation, 0.5);
    QCOMPARE(seen->spacing, 2.5);
    QCOMPARE(seen->format.decimalSeparator, ',');
    QCOMPARE(window_->controls->rmse->text(), QStringLiteral("0,25"));

    window_->controls->phantom->setCurrentIndex(int(PhantomChoice::kSheppLogan));
    window_->controls->size->setValue(8);
    QSignalSpy written(window_.get(), &TomographyWindow::PhantomWritten);
    window_->WritePhantomIntoGrid();
    QVERIFY(written.wait(10000));
    const QString centre = form_->StringGrid1->Cell(4, 4);
    QVERIFY2(centre.contains(u',') && !centre.contains(u'.'), qPrintable(centre));
  }

 private:
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<TomographyWindow> window_;
};

QTEST_MAIN(TomographyTest)
#include "tomography_test.moc"
