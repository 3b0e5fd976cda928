// Whether the window stays live while the tomography window reconstructs: the longest gap
// between two ticks of a 5 ms timer on the user-interface thread during an N = 256,
// 180-angle, 200-iteration SIRT run, against the longest gap of the same loop left idle.
// A frame is 16 ms; the gap must stay below 100 ms. "progress_lag" is how far the progress bar
// strays at worst from the share of the run's time gone by (0 would be a bar linear in time).
//
// Runs offscreen unless a display is set (qt_bench_main.cpp).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "event_loop_gap.h"
#include "form/main_window.h"
#include "form/unit1.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/tomography_window.h"

using pelimor::ui::MainWindow;
using pelimor::ui::TomographyWindow;

namespace {

using pelimor::bench::LongestGap;

void BM_SirtRun(benchmark::State& state) {
  MainWindow main;
  main.ShowCentred();
  main.ShowTomography();
  TomographyWindow* window = main.Tomography();
  if (!QTest::qWaitForWindowExposed(window))
    std::abort();
  auto* c = window->controls;
  c->size->setValue(256);
  c->angleCount->setValue(180);
  c->method->setCurrentIndex(static_cast<int>(pelimor::Method::kSirt));
  c->iterations->setValue(200);
  for (auto _ : state) {
    QElapsedTimer idle;
    idle.start();
    const double idle_gap = LongestGap([&] { return idle.elapsed() >= 1000; });
    QElapsedTimer run;
    run.start();
    window->Run();
    std::vector<std::pair<double, double>> seen;  // time in ms, share shown
    const double run_gap = LongestGap([&] {
      const QProgressBar* bar = c->progress;
      seen.emplace_back(static_cast<double>(run.elapsed()),
                        static_cast<double>(bar->value() - bar->minimum()) /
                            std::max(1, bar->maximum() - bar->minimum()));
      return !window->Running();
    });
    const auto total_ms = static_cast<double>(run.elapsed());
    double lag = 0;
    for (const auto& [at, share] : seen)
      lag = std::max(lag, std::abs(share - at / total_ms));
    state.counters["progress_lag"] = lag;
    state.counters["run_s"] = total_ms / 1000;
    state.counters["longest_gap_ms"] = run_gap;
    state.counters["idle_gap_ms"] = idle_gap;
    state.counters["gap_over_budget"] = run_gap / 100;
    if (window->Outcome() == nullptr)
      state.SkipWithError("the run did not finish");
  }
}

}  // namespace

BENCHMARK(BM_SirtRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
