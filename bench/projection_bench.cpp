// One pass on the window's 417 x 337 bitmap, fast and cell by cell.
//   build/bench/pelimor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bitmap.h"
#include "projection.h"
#include "test_support.h"

namespace {

using pelimor::testing::MapValues;

template <typename PassFn>
void RunPass(benchmark::State& state, PassFn pass) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const MapValues values("1");
  const pelimor::ProjectionRequest request{l, n, "33", 33.0};
  pelimor::Bitmap bitmap(417, 337);
  std::size_t line_length = 0;
  for (auto _ : state) {
    const pelimor::ProjectionResult r = pass(request, values, bitmap, {});
    line_length = r.line.size();
    benchmark::DoNotOptimize(line_length);
  }
  state.counters["line_bytes"] = static_cast<double>(line_length);
}

void BM_Pass(benchmark::State& state) {
  RunPass(state, pelimor::ComputeProjection);
}
void BM_CellByCell(benchmark::State& state) {
  RunPass(state, pelimor::testing::ReferenceProjection);
}

BENCHMARK(BM_Pass)
    ->Args({30, 3})
    ->Args({1, 300})
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellByCell)->Args({1, 300})->Args({1, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
