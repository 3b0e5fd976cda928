// How fast the window sweeps: whole sweeps against the time of their 1 ms ticks, how soon
// "STOP TIM" takes hold, and what one more log line costs as the log grows.
//
// Runs offscreen unless a display is set (qt_bench_main.cpp).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "form/main_window.h"
#include "form/unit1.h"
#include "views/cell_table_window.h"

using pelimor::ui::MainWindow;
using pelimor::ui::TForm1;

namespace {

struct Scene {
  const char* block_length;
  const char* cell_count;
};

constexpr Scene kDefault{"30", "3"};
constexpr Scene kFine{"1", "300"};
constexpr int kTicks = 361;  // 0, 1, ... 360

void SetScene(TForm1* form, const Scene& scene) {
  form->LabeledEdit1->setText(scene.block_length);
  form->LabeledEdit2->setText(scene.cell_count);
  form->Button1Click();  // SET
  form->Button6Click();  // SETZ
}

std::unique_ptr<TForm1> MakeForm(const Scene& scene) {
  auto form = std::make_unique<TForm1>();
  form->ShowCentred();
  if (!QTest::qWaitForWindowExposed(form.get()))
    std::abort();
  SetScene(form.get(), scene);
  return form;
}

void RunUntilStopped(TForm1& form) {
  while (form.Timer1->Enabled()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// Whole sweeps of the form, one per iteration; the counter "ratio" is a sweep's time against
// the 361 ms of its ticks (the target is at most 1.3).
void RunSweeps(benchmark::State& state, TForm1& form) {
  for (auto _ : state) {
    form.Button3Click();  // START TIM
    RunUntilStopped(form);
    if (form.Memo1->LineCount() != kTicks)
      state.SkipWithError("the sweep lost lines");
  }
  state.counters["ratio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTicks * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A click that goes through the event queue, as the user's does.
void PostClick(QWidget* button) {
  const QPointF at = QPointF(button->rect().center());
  const QPointF global = QPointF(button->mapToGlobal(at.toPoint()));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier));
}

// One whole sweep 0, 1, ... 360 with "Visualisation" unchecked.
void BM_Sweep(benchmark::State& state, Scene scene) {
  const std::unique_ptr<TForm1> form = MakeForm(scene);
  RunSweeps(state, *form);
}

// BM_Sweep in the window with its menu, the plot of X(theta) open beside it and growing.
void BM_SweepWithPlot(benchmark::State& state, Scene scene) {
  MainWindow window;
  window.ShowCentred();
  window.ShowPlot();
  if (!QTest::qWaitForWindowExposed(&window))
    std::abort();
  TForm1* form = window.Form();
  SetScene(form, scene);
  RunSweeps(state, *form);
}

constexpr Scene kLargest{"1", "1000"};

// One "COMPUTE NOW!" of the largest grid at 45 degrees (about 2000 met cells), repainted.
void BM_LargestPass(benchmark::State& state) {
  MainWindow window;
  window.ShowCentred();
  if (!QTest::qWaitForWindowExposed(&window))
    std::abort();
  SetScene(window.Form(), kLargest);
  window.Form()->Edit1->setText("45");
  for (auto _ : state) {
    window.Form()->Button2Click();
    QCoreApplication::processEvents();
  }
}

// Opening the cell table on that pass's terms, painted: against BM_LargestPass, the table of
// about 2000 rows opens at once.
void BM_OpenCellTable(benchmark::State& state) {
  MainWindow window;
  window.ShowCentred();
  if (!QTest::qWaitForWindowExposed(&window))
    std::abort();
  SetScene(window.Form(), kLargest);
  window.Form()->Edit1->setText("45");
  window.Form()->Button2Click();
  pelimor::ui::CellTableWindow* table = window.CellTable();
  window.ShowCellTable();
  const std::vector<pelimor::Term> terms = table->Model()->Terms();
  for (auto _ : state) {
    table->hide();
    table->SetTerms(terms, {1, 1000}, {}, "bench");
    window.ShowCellTable();
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = static_cast<double>(table->Model()->rowCount());
}

// From a click on "STOP TIM", posted while a sweep runs, to the stopped timer; "late_ticks"
// counts passes that still ran after the click was posted.
void BM_StopLatency(benchmark::State& state, Scene scene) {
  const std::unique_ptr<TForm1> form = MakeForm(scene);
  form->LabeledEdit4->setText("0");  // runs until stopped
  double late_ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    form->Button3Click();
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 100)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int lines = form->Memo1->LineCount();
    state.ResumeTiming();
    PostClick(form->Button4);
    RunUntilStopped(*form);
    late_ticks += form->Memo1->LineCount() - lines;
  }
  state.counters["late_ticks"] = benchmark::Counter(late_ticks, benchmark::Counter::kAvgIterations);
}

// One more line in a log that already holds state.range(0) lines of the fine scene's length.
void BM_MemoAppend(benchmark::State& state) {
  const std::unique_ptr<TForm1> form = MakeForm(kDefault);
  const QString line = QStringLiteral("DEG = 0 ; X = ") +
                       QStringLiteral(" ( 1 * 1.00000000000000 ) +").repeated(600) +
                       QStringLiteral(" 600");
  form->Memo1->Clear();
  for (int i = 0; i < state.range(0); ++i)
    form->Memo1->Append(line);
  QCoreApplication::processEvents();
  for (auto _ : state) {
    form->Memo1->Append(line);
    QCoreApplication::processEvents();  // the repaint belongs to the cost
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Sweep, default_L30_N3, kDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_Sweep, fine_L1_N300, kFine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_Sweep, largest_L1_N1000, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_SweepWithPlot, default_L30_N3, kDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_SweepWithPlot, fine_L1_N300, kFine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(BM_LargestPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_OpenCellTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_StopLatency, default_L30_N3, kDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_StopLatency, fine_L1_N300, kFine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(BM_MemoAppend)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
