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

#include "bitmap.h"
#include "pass_fields.h"
#include "projection.h"
#include "test_support.h"

namespace {

using pelimor::testing::MapValues;
using ld = long double;

struct WalkedCell {
  std::int32_t row;
  std::int32_t column;
  double chord;
};

// A Siddon-style walk: the ray's parameter at the next column and row line, whichever comes
// first ends the current cell. Chords are parameter steps times the ray's length.
double Walk(const pelimor::Ray& ray, std::int32_t l, std::int32_t n, std::int32_t origin,
            std::vector<WalkedCell>& cells) {
  cells.clear();
  const double dx = ray.p2.x - ray.p1.x, dy = ray.p2.y - ray.p1.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double lo = origin, hi = origin + static_cast<double>(l) * n;
  const double inf = std::numeric_limits<double>::infinity();
  // The parameter range inside the grid.
  const auto range = [&](double p, double d) {
    if (d == 0)
      return std::pair{-inf, inf};
    const double a = (lo - p) / d, b = (hi - p) / d;
    return std::pair{std::min(a, b), std::max(a, b)};
  };
  const auto [ax0, ax1] = range(ray.p1.x, dx);
  const auto [ay0, ay1] = range(ray.p1.y, dy);
  double t = std::max(ax0, ay0);
  const double t_end = std::min(ax1, ay1);
  if (!(t < t_end))
    return 0;
  const double ex = ray.p1.x + t * dx, ey = ray.p1.y + t * dy;
  auto column = static_cast<std::int32_t>(std::floor((ex - lo) / l));
  auto row = static_cast<std::int32_t>(std::floor((ey - lo) / l));
  column = std::clamp(column, 0, n - 1);
  row = std::clamp(row, 0, n - 1);
  const int step_x = dx > 0 ? 1 : -1, step_y = dy > 0 ? 1 : -1;
  const double dt_x = dx != 0 ? l / std::fabs(dx) : inf, dt_y = dy != 0 ? l / std::fabs(dy) : inf;
  double next_x =
      dx != 0 ? (lo + (column + (dx > 0)) * static_cast<double>(l) - ray.p1.x) / dx : inf;
  double next_y = dy != 0 ? (lo + (row + (dy > 0)) * static_cast<double>(l) - ray.p1.y) / dy : inf;
  ld sum = 0;
  while (t < t_end && row >= 0 && row < n && column >= 0 && column < n) {
    const double next = std::min({next_x, next_y, t_end});
    const double chord = (next - t) * length;
    cells.push_back({row, column, chord});
    sum = static_cast<double>(sum + ld{1} * ld{chord});
    t = next;
    if (next_x <= next_y) {
      column += step_x;
      next_x += dt_x;
    } else {
      row += step_y;
      next_y += dt_y;
    }
  }
  return static_cast<double>(sum);
}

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
