// TraceRay on any ray, given by four doubles, against every cell through CellChord: the same
// cells in the same order with the same crossings and chords, and the same overflow count.
// SumAlongRay over the same cells: the same sum, bit for bit, and the same overflow count;
// TraceChords and SumAlongRays agree with them. The half-open walk of the beams: cells in
// visiting order, each once, with positive chords, and for ends near the grid chords of at
// most a diagonal adding up to the line's length inside the grid.
// Chords compare bit for bit; crossings as numbers, since with an infinite end a zero
// coordinate may come out with the other sign.
//
// Input: L (4 bytes, little endian), an N byte, a mode byte, then the four coordinates x1 y1
// x2 y2: with mode bit 0 clear, 8 raw bytes each (any double, NaN and infinities included);
// with it set, 4 bytes each as a signed integer over 2^(mode >> 1 & 7), near the grid's own
// coordinates. An N byte below 128 is N itself; from 128 on, with integer coordinates, it
// gives a grid of more than 2^18 cells a side with exact bounds (L taken to [1, 4096]),
// checked against the cells near the line for the met cells and the entries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pass/projection.h"
#include "test_support.h"
#include "text/number_text.h"
#include "tracing/half_open_terms.h"
#include "tracing/half_open_trace.h"
#include "tracing/tracing.h"

namespace pelimor::fuzz {
namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Next() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t k = 0; k < sizeof(T) && at_ < size_; ++k)
      bytes[k] = data_[at_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool Same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Shown(const MetCell& c) {
  const auto real = [](double v) { return FormatReal(v, {}); };
  return "(" + std::to_string(c.row) + ", " + std::to_string(c.column) + ") " + real(c.entry.x) +
         " " + real(c.entry.y) + " to " + real(c.exit.x) + " " + real(c.exit.y) + " chord " +
         real(c.chord);
}

}  // namespace
}  // namespace pelimor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  using namespace pelimor::fuzz;
  Reader in(data, size);
  auto l = in.Next<std::int32_t>();
  const auto n_byte = in.Next<std::uint8_t>();
  const auto mode = in.Next<std::uint8_t>();
  const bool huge = n_byte >= 128 && (mode & 1);
  const std::int32_t n = huge ? (1 << 18) + (n_byte - 128) : n_byte % 128;
  if (huge)
    l = static_cast<std::int32_t>(1 + static_cast<std::uint32_t>(l) % 4096);
  double v[4];
  for (double& c : v) {
    if (mode & 1)
      c = std::ldexp(static_cast<double>(in.Next<std::int32_t>()), -((mode >> 1) & 7));
    else
      c = in.Next<double>();
  }
  const Ray ray{{v[0], v[1]}, {v[2], v[3]}};

  int overflows = 0, reference_overflows = 0;
  const std::vector<MetCell> got = TraceRay(l, n, ray, [&] { ++overflows; });
  const auto count_reference = [&] { ++reference_overflows; };
  const std::vector<MetCell> want =
      huge ? pelimor::testing::ReferenceTraceNearLine(l, n, ray, count_reference)
           : pelimor::testing::ReferenceTrace(l, n, ray, count_reference);
  Check(overflows == reference_overflows, "overflow counts differ");
  Check(got.size() == want.size(),
        std::to_string(got.size()) + " cells, expected " + std::to_string(want.size()));
  for (std::size_t k = 0; k < got.size(); ++k) {
    const MetCell &a = got[k], &b = want[k];
    const bool same = a.row == b.row && a.column == b.column && Same(a.chord, b.chord) &&
                      a.entry.x == b.entry.x && a.entry.y == b.entry.y && a.exit.x == b.exit.x &&
                      a.exit.y == b.exit.y;
    if (!same)  // the message only then: a huge grid has many cells
      Fail("cell " + std::to_string(k) + ": " + Shown(a) + ", expected " + Shown(b));
  }

  // The same cells as entries.
  std::vector<CellChordEntry> entries;
  TraceChords(l, n, ray, {}, entries);
  Check(entries.size() == want.size(), "TraceChords: " + std::to_string(entries.size()) +
                                           " entries, expected " + std::to_string(want.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::int64_t cell = std::int64_t{want[k].row} * n + want[k].column;
    if (entries[k].cell != cell || !Same(entries[k].chord, want[k].chord))
      Fail("TraceChords: entry " + std::to_string(k) + " differs");
  }
  if (huge)
    return 0;  // no room for N x N values

  // Values of mixed signs and scales, most of them inexact in binary.
  const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<long double> values(cells);
  for (std::size_t k = 0; k < cells; ++k)
    values[k] = std::ldexp(static_cast<long double>(static_cast<int>(k * 7 % 23) - 11) / 3.0L,
                           static_cast<int>(k % 9) - 4);
  double want_sum = 0.0;
  for (const MetCell& c : want) {
    const long double value = values[static_cast<std::size_t>(c.row) * static_cast<std::size_t>(n) +
                                     static_cast<std::size_t>(c.column)];
    want_sum = static_cast<double>(want_sum + value * c.chord);
  }
  int sum_overflows = 0;
  const double got_sum = SumAlongRay(l, n, ray, values, [&] { ++sum_overflows; });
  Check(sum_overflows == reference_overflows, "the sum's overflow count differs");
  Check(Same(got_sum, want_sum),
        "sum " + FormatReal(got_sum, {}) + ", expected " + FormatReal(want_sum, {}));

  // The same sum beside the sums of other rays.
  const Ray others[] = {{{v[2], v[3]}, {v[0], v[1]}}, ray, {{v[1], v[0]}, {v[3], v[2]}}, ray, ray};
  double sums[5];
  SumAlongRays(l, n, others, values, {}, sums);
  Check(Same(sums[1], want_sum) && Same(sums[4], want_sum), "SumAlongRays differs");

  if (l >= 1 && std::int64_t{l} * n < (std::int64_t{1} << 30)) {
    std::vector<CellChordEntry> half_open;
    HalfOpenChords(l, n, ray, half_open);
    for (std::size_t k = 0; k < half_open.size(); ++k) {
      Check(k == 0 || half_open[k].cell > half_open[k - 1].cell, "half-open: cells out of order");
      Check(half_open[k].chord > 0, "half-open: a chord that is not positive");
    }
    // The beams' walk: the same cells and chords, and the same sum.
    HalfOpenWalker walker(l, n);
    const std::span<const CellChordEntry> terms = walker.Terms(ray);
    Check(terms.size() == half_open.size(), "beams' walk: " + std::to_string(terms.size()) +
                                                " cells, expected " +
                                                std::to_string(half_open.size()));
    for (std::size_t k = 0; k < terms.size(); ++k)
      Check(terms[k].cell == half_open[k].cell && Same(terms[k].chord, half_open[k].chord),
            "beams' walk: cell " + std::to_string(k) + " differs");
    double beam_sum = 0;
    HalfOpenSums(walker, std::span(&ray, 1), values, std::span(&beam_sum, 1));
    Check(Same(beam_sum, HalfOpenSum(l, n, ray, values)), "beams' walk: the sum differs");
    if (mode & 1) {
      const SceneLayout layout = LayoutScene(l, n);
      const long double lo = layout.gridOrigin, hi = lo + layout.gridSide;
      const long double dx = ray.p2.x - ray.p1.x, dy = ray.p2.y - ray.p1.y;
      long double enter = -INFINITY, leave = INFINITY;
      bool outside = dx == 0 && dy == 0;
      for (const auto& [d, start] : {std::pair{dx, ray.p1.x}, std::pair{dy, ray.p1.y}}) {
        if (d == 0) {
          outside = outside || start < lo || start > hi;
          continue;
        }
        const long double a = (lo - start) / d, b = (hi - start) / d;
        enter = std::max(enter, std::min(a, b));
        leave = std::min(leave, std::max(a, b));
      }
      const long double length =
          outside || !(leave > enter) ? 0 : (leave - enter) * std::sqrt(dx * dx + dy * dy);
      const double scale = std::max(
          {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3]), double(hi)});
      const double tolerance = 1e-12 * scale;
      double total = 0;
      for (const CellChordEntry& e : half_open) {
        Check(e.chord <= l * std::sqrt(2.0) + tolerance, "half-open: a chord beyond a diagonal");
        total += e.chord;
      }
      Check(std::fabs(total - double(length)) <= tolerance * (2 * n + 2),
            "half-open: chords add up to " + FormatReal(total, {}) + ", the line runs " +
                FormatReal(double(length), {}));
    }
  }
  return 0;
}
