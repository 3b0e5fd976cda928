// The added windows on real screen sizes: each opens inside the screen, comes back from the
// task bar when the menu asks for it, and keeps Run and what it reports in sight. Run on a
// screen of 1280 x 800 and on 1920 x 1080 at a scale of 2 (see CMakeLists.txt).
#include <QAction>
#include <QScreen>
#include <QTest>

#include <memory>

#include "form/main_window.h"
#include "tomography/tomography_window.h"
#include "views/cell_table_window.h"
#include "views/plot_window.h"
#include "views/residual_plot.h"

using pelimor::ui::MainWindow;

namespace {

// The whole widget is on screen: no scroll area, no parent and not the window's edge cuts it.
bool WhollyInSight(const QWidget* widget) {
  if (!widget->isVisible() || widget->rect().isEmpty())
    return false;
  const QWidget* window = widget->window();
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window;
       up = up->parentWidget())
    shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
  shown &= window->rect();
  return shown.size() == widget->size();
}

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    main_ = std::make_unique<MainWindow>();
    main_->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
  }
  void cleanup() { main_.reset(); }

  void menuWindows_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("plot") << QStringLiteral("plot");
    QTest::newRow("cell table") << QStringLiteral("cells");
    QTest::newRow("tomography") << QStringLiteral("tomography");
  }

  // Each window opens inside the screen's available area, and the menu brings it back from
  // minimised.
  void menuWindows() {
    QFETCH(QString, which);
    QAction* action = which == QLatin1String("plot")    ? main_->plotAction
                      : which == QLatin1String("cells") ? main_->cellTableAction
                                                        : main_->tomographyAction;
    action->trigger();
    QWidget* window = which == QLatin1String("plot")    ? static_cast<QWidget*>(main_->Plot())
                      : which == QLatin1String("cells") ? static_cast<QWidget*>(main_->CellTable())
                                                        : main_->Tomography();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect available = window->screen()->availableGeometry();
    QVERIFY2(available.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1 x %2 at (%3, %4) on a screen of %5 x %6")
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(available.width())
                            .arg(available.height())));

    window->showMinimized();
    QVERIFY(window->isMinimized());
    action->trigger();
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
    // A maximised window comes back maximised.
    window->showMaximized();
    window->showMinimized();
    action->trigger();
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isMaximized());
  }

  // Run, Cancel, the progress, the errors and the residual plot need no scrolling, as opened
  // and maximised.
  void runIsInSight() {
    main_->tomographyAction->trigger();
    pelimor::ui::TomographyWindow* window = main_->Tomography();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (const bool maximised : {false, true}) {
      if (maximised)
        window->showMaximized();
      QCoreApplication::processEvents();
      const auto* c = window->controls;
      for (const QWidget* widget : std::initializer_list<const QWidget*>{
               c->run, c->cancel, c->progress, c->rmse, c->maxError, c->residualPlot})
        QVERIFY2(WhollyInSight(widget), widget->metaObject()->className());
      QVERIFY(WhollyInSight(window->status));
    }
  }

 private:
  std::unique_ptr<MainWindow> main_;
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
