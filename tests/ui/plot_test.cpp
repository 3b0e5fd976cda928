// The plot of X(theta): it follows the log, and saves and copies what it shows.
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QLegend>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>

#include "form/main_window.h"
#include "form/unit1.h"
#include "ui_test_support.h"
#include "views/plot_window.h"

using pelimor::ui::MainWindow;
using pelimor::ui::PlotWindow;
using pelimor::ui::TForm1;

namespace {

// Drives the main window's controls, or hands passes straight to the plot window, and compares the
// points, axes, status text and saved files that come out. Each test gets a new MainWindow from
// init and loses it in cleanup, so no points carry over. Drawing lags behind the data, as passes
// are shown in batches, so a test calls Flush or waits before it looks at axes, series or
// positions. Sweeps run on the form's timer, so events have to be pumped until it stops. Axis
// takes the first axis of an orientation and needs at least one to be attached.
QValueAxis* Axis(const PlotWindow& plot, Qt::Orientation orientation) {
  return qobject_cast<QValueAxis*>(plot.Chart()->axes(orientation).front());
}

// Pumps the event loop until the timer is switched off, since the sweep advances only through
// timer events. After 60 seconds it returns with the sweep still running and reports nothing, so
// callers have to check what came out.
void RunSweep(TForm1& form) {
  form.Button3Click();
  QElapsedTimer running;
  running.start();
  while (form.Timer1->Enabled() && running.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

class PlotTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->ShowCentred();
    window_->ShowPlot();
    // Mapping points to pixels and grabbing the view need a window that has its final layout, so a
    // test starts only once the plot is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(Plot()));
  }
  void cleanup() { window_.reset(); }

  void followsTheLog();
  void sweepThenClearedByStart();
  void leavesOutNonFinite();
  void hover();
  void zoomAndReset();
  void saveAndCopy();
  void seriesPerScene();
  void niceTicks();

 private:
  PlotWindow* Plot() { return window_->Plot(); }
  TForm1& Form() { return *window_->Form(); }
  std::unique_ptr<MainWindow> window_;
};

void PlotTest::followsTheLog() {
  Form().Button2Click();
  Form().Edit1->setText("45");
  Form().Button2Click();
  // A failed pass reaches no log, and no plot.
  Form().Edit1->setText("x");
  {
    pelimor::ui::testing::BoxCloser closer;
    Form().Button2->click();
  }
  // The batch shows them on its own, without a flush.
  QCOMPARE(Plot()->Points().size(), std::size_t{2});
  // Polled for up to four batch periods, because the drawn series lags behind Points().
  QTRY_COMPARE_WITH_TIMEOUT(Plot()->Series(0)->count(), 2, 4 * PlotWindow::kBatchMs);
  QCOMPARE(Plot()->Points()[0], QPointF(0, 90.002746540123));
  QCOMPARE(Plot()->Points()[1].x(), 45.0);
  QCOMPARE(Plot()->StatusText(), QString("2 points"));
  QVERIFY(Plot()->DataText().startsWith("theta\tX\n0\t90.002746540123\n45\t"));
}

void PlotTest::sweepThenClearedByStart() {
  Form().Button2Click();
  Form().LabeledEdit5->setText("10");
  RunSweep(Form());
  Plot()->Flush();
  // Angles 0 .. 10 in steps of 1 make 11 passes. A twelfth point would be the single pass made
  // before the sweep, which the start has to drop.
  QCOMPARE(Plot()->Points().size(), std::size_t{11});
  QCOMPARE(Form().Memo1->LineCount(), 11);
  for (int i = 0; i <= 10; ++i) {
    QCOMPARE(Plot()->Points()[static_cast<std::size_t>(i)].x(), double(i));
  }
  // Shown as well as taken, with the axes around the data.
  const QValueAxis* x = Axis(*Plot(), Qt::Horizontal);
  QCOMPARE(x->min(), 0.0);
  QCOMPARE(x->max(), 10.0);
  QVERIFY(Axis(*Plot(), Qt::Vertical)->min() <= 90.0);
  QVERIFY(x->titleText().contains("degrees"));

  // START TIM clears the plot with the log; STOP TIM before the first tick leaves both empty.
  Form().Button3Click();
  // Both handlers are called directly with no event processing between them, so the timer cannot
  // tick in the gap.
  Form().Button4Click();
  QCOMPARE(Form().Memo1->LineCount(), 0);
  QVERIFY(Plot()->Points().empty());
  QCOMPARE(Plot()->StatusText(), QString("0 points"));
}

void PlotTest::leavesOutNonFinite() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Plot()->AddPass(1, 2);
  Plot()->AddPass(kInf, 2);
  Plot()->AddPass(std::nan(""), 2);
  Plot()->AddPass(3, -kInf);
  Plot()->Flush();
  QCOMPARE(Plot()->Points().size(), std::size_t{1});
  // Of the four passes, (inf, 2), (nan, 2) and (3, -inf) are counted as left out, and only (1, 2)
  // stays.
  QCOMPARE(Plot()->StatusText(),
           QString("1 point; 3 passes left out: their angle or X is not a finite number"));
  QVERIFY(std::isfinite(Axis(*Plot(), Qt::Vertical)->max()));
}

void PlotTest::hover() {
  Form().Button2Click();
  Form().Edit1->setText("45");
  Form().Button2Click();
  Plot()->Flush();
  const QPoint first =
      Plot()->View()->mapFromScene(Plot()->Chart()->mapToPosition(Plot()->Points()[0]));
  // The pointer is about 3.6 pixels off the point, 3 across and 2 up, and still picks it. The
  // corner at (1, 1) is near no point and gives an empty text.
  QCOMPARE(Plot()->HoverText(first + QPoint(3, -2)), QString("(θ, X) = (0, 90.002746540123)"));
  QCOMPARE(Plot()->HoverText(QPoint(1, 1)), QString());
}

void PlotTest::zoomAndReset() {
  Form().LabeledEdit5->setText("20");
  RunSweep(Form());
  Plot()->Flush();
  QVERIFY(Plot()->AutoRange());
  // Zooms through the chart, not through the plot window, so AutoRange() has to follow a change of
  // range made elsewhere.
  Plot()->Chart()->zoomIn(QRectF(QPointF(100, 100), QSizeF(50, 50)));
  QVERIFY(!Plot()->AutoRange());
  const double zoomed_max = Axis(*Plot(), Qt::Horizontal)->max();
  // New passes do not move a zoomed view.
  Form().Button2Click();
  Plot()->Flush();
  QCOMPARE(Axis(*Plot(), Qt::Horizontal)->max(), zoomed_max);
  Plot()->ResetView();
  QVERIFY(Plot()->AutoRange());
  // The sweep to 20 leaves 21 in Edit1, so the single pass made while zoomed lies at 21, and the
  // reset range has to reach it.
  QCOMPARE(Axis(*Plot(), Qt::Horizontal)->max(), 21.0);
}

void PlotTest::saveAndCopy() {
  Form().LabeledEdit5->setText("3");
  RunSweep(Form());
  Plot()->Flush();
  Plot()->CopyData();
  QCOMPARE(QGuiApplication::clipboard()->text(), Plot()->DataText());
  // One heading line and the four angles 0 .. 3, each ended by a line break, make 5.
  QCOMPARE(Plot()->DataText().count('\n'), 5);

  QTemporaryDir dir;
  QString path = dir.filePath("plot.png");
  // Takes the place of the file dialog. It holds path by reference, so the new value given to path
  // below redirects the next save.
  Plot()->askSavePath = [&path](QWidget*, const QString&, const QString&, const QString&) {
    return path;
  };
  Plot()->SavePng();
  const QImage png(path, "PNG");
  QCOMPARE(png.size(), Plot()->View()->grab().size());
  path = dir.filePath("plot.svg");
  Plot()->SaveSvg();
  QFile svg(path);
  QVERIFY(svg.open(QIODevice::ReadOnly));
  const QByteArray text = svg.readAll();
  QVERIFY(text.contains("<svg"));
  QVERIFY(text.contains("</svg>"));
  // Each axis title is one text, whatever scripts it mixes.
  QVERIFY(text.contains(QStringLiteral(">Angle θ (degrees)</text>").toUtf8()));
  QVERIFY(text.contains(QStringLiteral(">Ray sum X (value × pixels)</text>").toUtf8()));
}

// A pass of another L, N or values starts a series of its own, named in the legend; passes of
// one scene stay one series.
void PlotTest::seriesPerScene() {
  Form().Button2Click();
  Form().Edit1->setText("45");
  Form().Button2Click();
  Plot()->Flush();
  QCOMPARE(Plot()->SeriesCount(), 1);
  QVERIFY(!Plot()->Chart()->legend()->isVisible());
  Form().LabeledEdit2->setText("4");
  Form().Button1Click();
  Form().Button6Click();
  Form().Button2Click();
  Form().StringGrid1->SetCell(1, 1, "2");
  Form().Button2Click();
  Form().Button2Click();
  Form().LabeledEdit1->setText("20");
  Form().Button2Click();
  Plot()->Flush();
  QCOMPARE(Plot()->SeriesCount(), 4);
  QVERIFY(Plot()->Chart()->legend()->isVisible());
  // Two passes at N = 3, one at N = 4, two after a cell becomes 2 and one after L becomes 20 give
  // the counts 2, 1, 2, 1, six points in all.
  const QStringList names = {"L = 30, N = 3", "L = 30, N = 4", "L = 30, N = 4, values 2",
                             "L = 20, N = 4"};
  const std::vector<int> counts = {2, 1, 2, 1};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(Plot()->Series(i)->name(), names[i]);
    QCOMPARE(Plot()->Series(i)->count(), counts[static_cast<std::size_t>(i)]);
  }
  QCOMPARE(Plot()->Points().size(), std::size_t{6});
  // START TIM clears the log and the plot with it.
  Form().LabeledEdit5->setText("2");
  RunSweep(Form());
  Plot()->Flush();
  QCOMPARE(Plot()->SeriesCount(), 1);
  // One point each for the angles 0, 1 and 2.
  QCOMPARE(Plot()->Series(0)->count(), 3);
}

// Ticks at round numbers, also once zoomed.
void PlotTest::niceTicks() {
  Form().LabeledEdit4->setText("10");
  RunSweep(Form());
  Plot()->Flush();
  // Accepts 1, 2 or 5 times a power of ten: for 50 the power is 10 and the mantissa 5. The 1e-9
  // added to the logarithm keeps a step a hair below a power of ten, such as 99.99999999999, from
  // being read as 9.99... times 10.
  const auto nice = [](double step) {
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    return std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
           std::abs(mantissa - 5) < 1e-9;
  };
  const double across = Plot()->TickStep(Qt::Horizontal);
  QVERIFY2(nice(across) && across >= 20 && across <= 100, qPrintable(QString::number(across)));
  QVERIFY(nice(Plot()->TickStep(Qt::Vertical)));
  QCOMPARE(Axis(*Plot(), Qt::Horizontal)->tickAnchor(), 0.0);
  // The wheel zooms in about the pointer, with round ticks again.
  QWidget* viewport = Plot()->View()->viewport();
  // The middle of the plot area lies near 180 on an axis around 0 .. 360, so the zoomed range has
  // to stay around 180.
  const QPointF at = Plot()->View()->mapFromScene(Plot()->Chart()->plotArea().center());
  for (int i = 0; i < 4; ++i) {
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
  }
  QVERIFY(!Plot()->AutoRange());
  const QValueAxis* x = Axis(*Plot(), Qt::Horizontal);
  QVERIFY2(x->max() - x->min() < 200 && x->min() > 60 && x->max() < 300,
           qPrintable(QStringLiteral("%1 .. %2").arg(x->min()).arg(x->max())));
  QVERIFY(nice(Plot()->TickStep(Qt::Horizontal)));
  QVERIFY(Plot()->TickStep(Qt::Horizontal) < across);
}

QTEST_MAIN(PlotTest)
#include "plot_test.moc"
