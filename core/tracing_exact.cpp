// Cells of grids whose bounds are exact, walked row by row. Every row boundary is one
// horizontal grid line and every column boundary one vertical grid line, shared by the cells
// on either side: each line's crossing is computed once, by CellChord's formula, and each
// cell's kept crossings follow from comparing a few of those values with its bounds. Along a
// family of lines the crossings are monotone in the line's index (each rounded step of the
// formula is), so the lines crossed within the grid form one run, found by a search at each
// end, and a row's cells lie between the cells of its two row lines' crossings unless the
// two column lines just outside them say otherwise.
//
// The walk has branches no predictor can learn (which cells of a row keep which crossing),
// while a chord and the sum are long chains of extended arithmetic: the walk writes the kept
// crossings of a batch of cells without a branch per cell, and only then are their chords
// found and handed on, so that a mispredicted branch never waits for a square root.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "tracing_detail.h"

namespace pelimor::detail {
namespace {

using ld = long double;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The lines of one family, at origin + k L for k in [0, n]; rows and columns share them.
struct LineFamily {
  std::int64_t origin;
  std::int64_t l;
  std::int64_t n;
  double inverse_l;  // only an estimate's factor: CellAround corrects it

  double At(std::int64_t k) const { return static_cast<double>(origin + k * l); }
  bool Spans(double v) const { return v >= At(0) && v <= At(n); }

  // The i in [0, n) with At(i) <= v < At(i + 1), or n - 1 for v = At(n); for v within the
  // lines' span.
  std::int64_t CellAround(double v) const {
    // Truncating the clamped estimate floors it; the loops make any estimate exact, and
    // the first two steps are taken without a branch: the estimate is rarely off at all.
    const double estimate = (v - static_cast<double>(origin)) * inverse_l;
    auto i = static_cast<std::int64_t>(std::clamp(estimate, 0.0, static_cast<double>(n - 1)));
    i -= std::int64_t{i > 0 && v < At(i)};
    i += std::int64_t{i < n - 1 && v >= At(i + 1)};
    while (i > 0 && v < At(i))
      --i;
    while (i < n - 1 && v >= At(i + 1))
      ++i;
    return i;
  }
};

// A row line's crossing and the cell it lies in, -1 when it lies beyond the grid.
struct RowLineCrossing {
  double x;
  std::int64_t cell;
};

// One row's bounds and its two row lines' crossings.
struct RowLines {
  std::int32_t index;
  double top;
  double bottom;
  double x_top;
  double x_bottom;
};

// A cell that may keep a crossing, with those it keeps. Left uninitialised: a walk writes a
// batch of them for every ray, and most rays meet few cells.
struct Candidate {
  std::int32_t row;
  std::int32_t column;
  std::int32_t count;
  std::array<Point, 4> points;

  KeptCrossings Kept() const {
    KeptCrossings kept;
    kept.points = points;
    kept.count = count;
    return kept;
  }
};

// Crossings of one family of lines, computed a window at a time as the walk moves on, and
// for the row lines also the cells they lie in. Each is found in a loop of its own: the
// crossings' extended arithmetic runs at its best alone, not between other work.
template <bool kWithCells>
class CrossingWindow {
 public:
  static constexpr std::int64_t kSize = 512;
  // Room kept behind the point of a miss, in the direction the walk came from.
  static constexpr std::int64_t kBehind = 64;

  // Line k's crossing, of the lines `lines`.
  template <typename Compute>
  double At(std::int64_t k, const Run& lines, const LineFamily& family, Compute compute) {
    if (static_cast<std::uint64_t>(k - base_) >= static_cast<std::uint64_t>(count_))
      Fill(k, lines, family, compute);
    return values_[static_cast<std::size_t>(k - base_)];
  }
  // The cell of line k's crossing, after At(k, ...).
  std::int64_t CellOf(std::int64_t k) const requires kWithCells {
    return cells_[static_cast<std::size_t>(k - base_)];
  }

 private:
  template <typename Compute>
  void Fill(std::int64_t k, const Run& lines, const LineFamily& family, Compute compute) {
    // Leftwards misses keep the room ahead of k, rightwards ones the room behind it.
    const std::int64_t start = k < base_ ? k - (kSize - kBehind) : k - kBehind;
    base_ = std::clamp(start, lines.first, std::max(lines.last + 1 - kSize, lines.first));
    count_ = std::min(kSize, lines.last + 1 - base_);
    const auto count = static_cast<std::size_t>(count_);
    for (std::size_t i = 0; i < count; ++i)
      values_[i] = compute(base_ + static_cast<std::int64_t>(i));
    if constexpr (kWithCells) {
      for (std::size_t i = 0; i < count; ++i)
        cells_[i] = family.CellAround(values_[i]);
    }
  }

  // The first count_ are set.
  std::array<double, kSize> values_;
  std::array<std::int64_t, kWithCells ? kSize : 0> cells_;
  std::int64_t base_ = 0;
  std::int64_t count_ = 0;
};

// Hands emit(candidate, chord) every met cell, in visiting order.
template <typename Emit>
class ExactWalk {
 public:
  ExactWalk(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
            const Ray& line, const ChordOverflow& on_overflow, Emit& emit);

  void Walk();

 private:
  static constexpr std::size_t kBatch = 256;

  double XAtRowLine(std::int64_t k) const {
    return CrossingXAtHeight(line_.p1, line_.p2, static_cast<ld>(lines_.At(k)));
  }
  double YAtColumnLine(std::int64_t j) const {
    return CrossingYAtX(line_.p1, line_.p2, static_cast<ld>(lines_.At(j)));
  }
  // Row line k's crossing; NaN beyond the grid, where no cell's test accepts it.
  RowLineCrossing X(std::int64_t k) {
    if (k < row_lines_.first || k > row_lines_.last)
      return {std::numeric_limits<double>::quiet_NaN(), -1};
    const double x =
        x_.At(k, row_lines_, lines_, [this](std::int64_t line) { return XAtRowLine(line); });
    return {x, x_.CellOf(k)};
  }
  // Column line j's crossing; beyond the grid (for any j) the infinity on its side, which no
  // cell's test accepts either, or NaN when no column line is crossed.
  double Y(std::int64_t j) {
    if (!crosses_column_lines_)
      return std::numeric_limits<double>::quiet_NaN();
    if (j < column_lines_.first)
      return column_crossings_rise_ ? -kInfinity : kInfinity;
    if (j > column_lines_.last)
      return column_crossings_rise_ ? kInfinity : -kInfinity;
    return y_.At(j, column_lines_, lines_,
                 [this](std::int64_t line) { return YAtColumnLine(line); });
  }
  // The lines whose crossing value(k), monotone in k, lies within the grid's span.
  template <typename Value, typename Estimate>
  Run LinesWithin(bool rising, Value value, Estimate estimate) const;
  void FindRows();
  // The column lines whose crossing lies within [top, bottom].
  Run ColumnLinesIn(double top, double bottom) const;
  // Candidates of one row, by the cells of its row line crossings when the column lines
  // allow, else from the three spans of cells that can keep a crossing.
  void AddRow(std::int64_t r);
  void AddSpans(const RowLines& row);
  void AddCells(const RowLines& row, std::int64_t first, std::int64_t last);
  // The chords of the batch's cells, handed on.
  void Flush();

  LineFamily lines_;
  Ray line_;
  const ChordOverflow& on_overflow_;
  Emit& emit_;
  bool crosses_row_lines_ = false;
  bool crosses_column_lines_ = false;
  bool column_crossings_rise_ = false;  // also when they are constant
  Run row_lines_{0, -1};                // row lines crossed within the grid
  Run column_lines_{0, -1};             // column lines likewise
  Run rows_{0, -1};                     // rows that may hold a met cell
  CrossingWindow<true> x_;
  CrossingWindow<false> y_;
  std::array<Candidate, kBatch> batch_;  // the first batched_ are set
  std::array<double, kBatch> chords_;
  std::size_t batched_ = 0;
};

template <typename Emit>
ExactWalk<Emit>::ExactWalk(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                           const Ray& line, const ChordOverflow& on_overflow, Emit& emit)
    : lines_{origin, block_length, cell_count, 1.0 / static_cast<double>(block_length)},
      line_(line),
      on_overflow_(on_overflow),
      emit_(emit) {
  if (block_length <= 0 || cell_count < 1)
    return;  // no cell has an inside
  const ld ray_dx = ld{line.p1.x} - ld{line.p2.x};
  const ld ray_dy = ld{line.p1.y} - ld{line.p2.y};
  const ld side = block_length;
  // EdgeCrossing's denominators for the edges of a cell of side L, and its parallel tests.
  const double den_horizontal = static_cast<double>(ray_dx * 0.0L - ray_dy * -side);
  const double den_vertical = static_cast<double>(ray_dx * -side - ray_dy * 0.0L);
  crosses_row_lines_ = den_horizontal != 0.0 && line.p1.y != line.p2.y;
  crosses_column_lines_ = den_vertical != 0.0 && line.p1.x != line.p2.x;
  FindRows();
}

template <typename Emit>
template <typename Value, typename Estimate>
Run ExactWalk<Emit>::LinesWithin(bool rising, Value value, Estimate estimate) const {
  const std::int64_t n = lines_.n;
  const double lo = lines_.At(0), hi = lines_.At(n);
  // The search starts at the line the straight line's own equation points to, so it
  // mostly takes a probe or two; any start gives the same lines.
  const auto guess = [&](double v) {
    const double k = estimate(v);
    return std::isfinite(k) ? static_cast<std::int64_t>(std::clamp(k, 0.0, double(n))) : 0;
  };
  if (rising) {
    const std::int64_t first =
        FirstTrue(0, n, guess(lo), [&](std::int64_t k) { return value(k) >= lo; });
    const std::int64_t after =
        FirstTrue(first, n, guess(hi) + 1, [&](std::int64_t k) { return value(k) > hi; });
    return {first, after - 1};
  }
  const std::int64_t first =
      FirstTrue(0, n, guess(hi), [&](std::int64_t k) { return value(k) <= hi; });
  const std::int64_t after =
      FirstTrue(first, n, guess(lo) + 1, [&](std::int64_t k) { return value(k) < lo; });
  return {first, after - 1};
}

template <typename Emit>
void ExactWalk<Emit>::FindRows() {
  const std::int64_t n = lines_.n;
  std::int64_t first = n, last = -1;
  if (crosses_row_lines_) {
    const auto x = [&](std::int64_t k) { return XAtRowLine(k); };
    row_lines_ = LinesWithin(x(0) <= x(n), x, [&](double at) {
      const Point p1 = line_.p1, p2 = line_.p2;
      if (p1.x == p2.x)
        return 0.0;
      const double y = p2.y + (at - p2.x) * ((p1.y - p2.y) / (p1.x - p2.x));
      return (y - static_cast<double>(lines_.origin)) * lines_.inverse_l;
    });
    if (!row_lines_.Empty()) {
      first = row_lines_.first - 1;
      last = row_lines_.last;
    }
  }
  if (crosses_column_lines_) {
    const auto y = [&](std::int64_t j) { return YAtColumnLine(j); };
    column_crossings_rise_ = y(0) <= y(n);
    column_lines_ = LinesWithin(column_crossings_rise_, y, [&](double at) {
      const Point p1 = line_.p1, p2 = line_.p2;
      if (p1.y == p2.y)
        return 0.0;
      const double x = p2.x + (at - p2.y) * ((p1.x - p2.x) / (p1.y - p2.y));
      return (x - static_cast<double>(lines_.origin)) * lines_.inverse_l;
    });
    if (!column_lines_.Empty()) {
      // A crossing on a row line may be kept by the row above it.
      for (const std::int64_t j : {column_lines_.first, column_lines_.last}) {
        const std::int64_t r = lines_.CellAround(y(j));
        first = std::min(first, r - 1);
        last = std::max(last, r + 1);
      }
    }
  }
  rows_ = {std::max<std::int64_t>(first, 0), std::min(last, n - 1)};
}

template <typename Emit>
Run ExactWalk<Emit>::ColumnLinesIn(double top, double bottom) const {
  if (column_lines_.Empty())
    return {0, -1};
  const std::int64_t lo = column_lines_.first, hi = column_lines_.last;
  const auto y = [&](std::int64_t j) { return YAtColumnLine(j); };
  if (column_crossings_rise_) {
    const std::int64_t first = FirstTrue(lo, hi, lo, [&](std::int64_t j) { return y(j) >= top; });
    const std::int64_t after =
        FirstTrue(first, hi, first, [&](std::int64_t j) { return y(j) > bottom; });
    return {first, after - 1};
  }
  const std::int64_t first = FirstTrue(lo, hi, lo, [&](std::int64_t j) { return y(j) <= bottom; });
  const std::int64_t after =
      FirstTrue(first, hi, first, [&](std::int64_t j) { return y(j) < top; });
  return {first, after - 1};
}

template <typename Emit>
void ExactWalk<Emit>::AddRow(std::int64_t r) {
  const RowLineCrossing top = X(r), bottom = X(r + 1);
  const RowLines row{static_cast<std::int32_t>(r), lines_.At(r), lines_.At(r + 1), top.x, bottom.x};
  if (top.cell < 0 || bottom.cell < 0) {
    AddSpans(row);
    return;
  }
  // The cell that keeps the top crossing and the one that keeps the bottom crossing (the
  // left one of the two beside it when it lies on a column line); the column lines crossed
  // within the row lie between them when the two lines just outside are crossed outside the
  // row, on their own sides.
  const std::int64_t at_bottom = bottom.cell - std::int64_t{bottom.x == lines_.At(bottom.cell)};
  const std::int64_t first = std::min(top.cell, at_bottom);
  const std::int64_t last = std::max(top.cell, at_bottom);
  if (crosses_column_lines_) {
    const double before = Y(first), after = Y(last + 1);
    const bool inside = column_crossings_rise_ ? before < row.top && after > row.bottom
                                               : before > row.bottom && after < row.top;
    if (!inside) {
      AddSpans(row);
      return;
    }
  }
  AddCells(row, std::max<std::int64_t>(first, 0), last);
}

template <typename Emit>
void ExactWalk<Emit>::AddSpans(const RowLines& row) {
  std::array<Run, 3> spans{};
  std::size_t count = 0;
  if (lines_.Spans(row.x_top)) {
    const std::int64_t i = lines_.CellAround(row.x_top);
    spans[count++] = {i, i};
  }
  if (lines_.Spans(row.x_bottom)) {
    const std::int64_t i = lines_.CellAround(row.x_bottom);
    spans[count++] = {i - 1, i};
  }
  const Run lines = ColumnLinesIn(row.top, row.bottom);
  if (!lines.Empty())
    spans[count++] = {lines.first - 1, lines.last};
  // In column order, each cell once.
  for (std::size_t a = 1; a < count; ++a) {
    for (std::size_t b = a; b > 0 && spans[b].first < spans[b - 1].first; --b)
      std::swap(spans[b], spans[b - 1]);
  }
  std::int64_t next = 0;  // columns before it were added
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t first = std::max(spans[k].first, next);
    const std::int64_t last = std::min(spans[k].last, lines_.n - 1);
    if (first <= last)
      AddCells(row, first, last);
    next = std::max(next, spans[k].last + 1);
  }
}

template <typename Emit>
void ExactWalk<Emit>::AddCells(const RowLines& row, std::int64_t first, std::int64_t last) {
  double left = lines_.At(first);
  double y_left = Y(first);
  for (std::int64_t i = first; i <= last; ++i) {
    const double right = lines_.At(i + 1);
    const double y_right = Y(i + 1);
    // Each point goes where the next kept one would, and is kept by counting it.
    Candidate& cell = batch_[batched_];
    cell.row = row.index;
    cell.column = static_cast<std::int32_t>(i);
    std::array<Point, 4>& points = cell.points;
    points[0] = {row.x_top, row.top};
    std::size_t count = std::size_t{left <= row.x_top} & std::size_t{row.x_top < right};
    points[count] = {row.x_bottom, row.bottom};
    count += std::size_t{left < row.x_bottom} & std::size_t{row.x_bottom <= right};
    points[count] = {left, y_left};
    count += std::size_t{row.top < y_left} & std::size_t{y_left <= row.bottom};
    points[count] = {right, y_right};
    count += std::size_t{row.top <= y_right} & std::size_t{y_right < row.bottom};
    cell.count = static_cast<std::int32_t>(count);
    batched_ += count != 0 ? 1 : 0;
    left = right;
    y_left = y_right;
    if (batched_ == kBatch) [[unlikely]]
      Flush();
  }
}

template <typename Emit>
void ExactWalk<Emit>::Flush() {
  const std::size_t count = std::exchange(batched_, 0);
  // First the chords of two crossings, with nothing else in the loop: their chains of
  // extended arithmetic then overlap.
  for (std::size_t k = 0; k < count; ++k) {
    const Candidate& cell = batch_[k];
    // A cell of fewer crossings gets a chord it never uses, of points that are set.
    const Point a = cell.points[0], b = cell.count < 2 ? a : cell.points[1];
    const double dx = static_cast<double>(ld{b.x} - ld{a.x});
    const double dy = static_cast<double>(ld{b.y} - ld{a.y});
    chords_[k] = Distance(dx, dy);
  }
  // The others in order as they are handed on: an exception from emit leaves the rest of
  // the batch unseen, and no later overflow reported.
  for (std::size_t k = 0; k < count; ++k) {
    const Candidate& cell = batch_[k];
    emit_(cell, cell.count == 2 ? chords_[k] : ChordOf(cell.Kept(), on_overflow_));
  }
}

template <typename Emit>
void ExactWalk<Emit>::Walk() {
  for (std::int64_t r = rows_.first; r <= rows_.last; ++r) {
    AddRow(r);
    if (batched_ > kBatch / 2)
      Flush();
  }
  Flush();
}

}  // namespace

void TraceExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                    const TracedLine& ray, const ChordOverflow& on_overflow,
                    const MetCellVisitor& visit) {
  auto emit = [&](const Candidate& cell, double chord) {
    visit(MakeMetCell(cell.row, cell.column, cell.Kept(), chord, ray.ends));
  };
  ExactWalk(block_length, cell_count, origin, ray.line, on_overflow, emit).Walk();
}

void TraceExactGridChords(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                          const TracedLine& ray, const ChordOverflow& on_overflow,
                          std::vector<CellChordEntry>& out) {
  auto emit = [&](const Candidate& cell, double chord) {
    out.push_back({std::int64_t{cell.row} * cell_count + cell.column, chord});
  };
  ExactWalk(block_length, cell_count, origin, ray.line, on_overflow, emit).Walk();
}

void SumExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                  const TracedLine& ray, const ChordOverflow& on_overflow, ChordSum& sum) {
  // A local sum stays in a register.
  ChordSum local = sum;
  auto emit = [&](const Candidate& cell, double chord) { local.Add(cell.row, cell.column, chord); };
  ExactWalk(block_length, cell_count, origin, ray.line, on_overflow, emit).Walk();
  sum.sum = local.sum;
}

}  // namespace pelimor::detail
