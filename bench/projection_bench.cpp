// One pass on the window's 417 x 337 bitmap, against its floor and the cell-by-cell pass.
//   build/bench/pelimor_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// The floor is what any pass must do at least: a plain walk along the ray that finds the met
// cells, their chords and the sum in extended precision (BM_Walk), plus writing those terms
// with std::to_chars(double) into one buffer (BM_Floor). Ratios are taken within one run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pass/bitmap.h"
#include "pass/pass_fields.h"
#include "pass/projection.h"
#include "plain_walk.h"
#include "test_support.h"

namespace {

using pelimor::bench::Walk;
using pelimor::bench::WalkedCell;
using pelimor::testing::MapValues;

struct Scene {
  std::int32_t l;
  std::int32_t n;
  pelimor::Ray ray;
  std::int32_t origin;
};

Scene MakeScene(benchmark::State& state) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const pelimor::SceneLayout layout = pelimor::LayoutScene(l, n);
  return {l, n, pelimor::PlaceRay(layout, 33.0), layout.gridOrigin};
}

void BM_Walk(benchmark::State& state) {
  const Scene s = MakeScene(state);
  std::vector<WalkedCell> cells;
  for (auto _ : state)
    benchmark::DoNotOptimize(Walk(s.ray, s.l, s.n, s.origin, cells));
  state.counters["cells"] = static_cast<double>(cells.size());
}

void BM_Floor(benchmark::State& state) {
  const Scene s = MakeScene(state);
  std::vector<WalkedCell> cells;
  std::string buffer;
  for (auto _ : state) {
    const double sum = Walk(s.ray, s.l, s.n, s.origin, cells);
    buffer.clear();
    char digits[32];
    for (const WalkedCell& c : cells) {
      buffer += " ( 1 * ";
      const auto end =
          std::to_chars(digits, digits + sizeof digits, c.chord, std::chars_format::general, 15);
      buffer.append(digits, end.ptr);
      buffer += " ) +";
    }
    const auto end =
        std::to_chars(digits, digits + sizeof digits, sum, std::chars_format::general, 15);
    buffer.append(digits, end.ptr);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["line_bytes"] = static_cast<double>(buffer.size());
}

// The pass as the window asks for it (line and terms), or without the line.
template <typename PassFn>
void RunPass(benchmark::State& state, PassFn pass, bool with_line, bool with_terms) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const MapValues values("1");
  pelimor::ProjectionRequest request{l, n, "33", 33.0};
  request.withLine = with_line;
  request.withTerms = with_terms;
  pelimor::Bitmap bitmap(pelimor::kPictureWidth, pelimor::kPictureHeight);
  std::size_t terms = 0;
  for (auto _ : state) {
    const pelimor::ProjectionResult r = pass(request, values, bitmap, {});
    terms = r.terms.size();
    benchmark::DoNotOptimize(r.sum);
  }
  state.counters["terms"] = static_cast<double>(terms);
}

void BM_Pass(benchmark::State& state) {
  RunPass(state, pelimor::ComputeProjection, true, true);
}
void BM_PassWithoutLine(benchmark::State& state) {
  RunPass(state, pelimor::ComputeProjection, false, true);
}
void BM_CellByCell(benchmark::State& state) {
  RunPass(state, pelimor::testing::ReferenceProjection, true, true);
}

// Cell texts "1" that count how many the pass read: its met cells.
class CountedOnes final : public pelimor::ValueSource {
 public:
  std::string CellText(std::int32_t, std::int32_t) const override {
    ++reads;
    return "1";
  }
  mutable std::size_t reads = 0;
};

// Scenes whose bounds wrap 32 bits, as the window runs them: the first has no met cell, the
// second meets cells until its line reaches the limit. `cells` counts the met cells read.
void BM_Wrapped(benchmark::State& state) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const std::string angle = std::to_string(state.range(2));
  const pelimor::ProjectionRequest request{l, n, angle, static_cast<double>(state.range(2))};
  pelimor::Bitmap bitmap(pelimor::kPictureWidth, pelimor::kPictureHeight);
  CountedOnes values;
  for (auto _ : state) {
    values.reads = 0;
    try {
      benchmark::DoNotOptimize(pelimor::ComputeProjection(request, values, bitmap, {}).sum);
    } catch (const std::length_error&) {
    }
  }
  state.counters["cells"] = static_cast<double>(values.reads);
}

BENCHMARK(BM_Walk)->Args({1, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Args({1, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass)
    ->Args({30, 3})
    ->Args({1, 300})
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassWithoutLine)->Args({1, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellByCell)->Args({1, 300})->Args({1, 1000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrapped)
    ->Args({30, 100000000, 0})
    ->Args({7, 500000000, 33})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
