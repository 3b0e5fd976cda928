// Whether the volume window stays live while it works: the longest gap between two ticks of a
// 5 ms timer on the user-interface thread during a 128^3 head's projection and FDK, and during
// its projection and 5 iterations of SIRT, against the longest gap of the same loop left idle.
// The gap must stay below 100 ms.
//
// Runs offscreen unless a display is set (qt_bench_main.cpp).
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "event_loop_gap.h"
#include "volume/volume_window.h"

using pelimor::ui::VolumeWindow;

namespace {

using pelimor::bench::LongestGap;

// method: the Method choice's index (1 FDK, 2 SIRT).
void RunAndMeasure(benchmark::State& state, int method, int iterations) {
  VolumeWindow window;
  window.resize(1280, 760);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window))
    std::abort();
  for (QSpinBox* side : {window.slices, window.rows, window.columns})
    side->setValue(128);
  window.views->setValue(120);
  window.method->setCurrentIndex(method);
  window.iterations->setValue(iterations);
  for (auto _ : state) {
    QElapsedTimer idle;
    idle.start();
    const double idle_gap = LongestGap([&] { return idle.elapsed() >= 1000; });
    QElapsedTimer run;
    run.start();
    window.Run();
    const double run_gap = LongestGap([&] { return !window.Running(); });
    state.counters["run_s"] = static_cast<double>(run.elapsed()) / 1000;
    state.counters["longest_gap_ms"] = run_gap;
    state.counters["idle_gap_ms"] = idle_gap;
    state.counters["gap_over_budget"] = run_gap / 100;
    if (window.Reconstruction() == nullptr)
      state.SkipWithError("the run did not finish");
  }
}

void BM_Fdk128(benchmark::State& state) {
  RunAndMeasure(state, 1, 0);
}

void BM_Sirt128(benchmark::State& state) {
  RunAndMeasure(state, 2, 5);
}

}  // namespace

BENCHMARK(BM_Fdk128)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Sirt128)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
