// Cells of grids whose bounds are exact, walked row by row. Every row boundary is one
// horizontal grid line and every column boundary one vertical grid line, shared by the cells
// on either side: each line's crossing is computed once, by CellChord's formula, and each
// cell's kept crossings follow from comparing a few of those values with its bounds. Along a
// family of lines the crossings are monotone in the line's index (each rounded step of the
// formula is), so the lines crossed within the grid form one run, found by a search at each
// end, and a row's cells lie between the cells that keep its two row lines' crossings unless
// the two column lines just outside them say otherwise.
//
// The crossings are found first, each family in a loop of its own: extended arithmetic runs
// at its best alone. The walk then writes the kept crossings of a batch of cells without a
// branch per cell, and only then are their chords found and handed on, so that a
// mispredicted branch never waits for a square root. A line whose crossings would take too
// much room goes to the patch walk, which finds each crossing as it goes.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "tracing_detail.h"

namespace pelimor::detail {
namespace {

using ld = long double;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Lines per family kept for one walk: 2 MiB of crossings.
constexpr std::int64_t kMaxLines = std::int64_t{1} << 18;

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
    const double estimate = (v - static_cast<double>(origin)) * inverse_l;
    return detail::CellAround(v, estimate, 0, n - 1, [this](std::int64_t k) { return At(k); });
  }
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

// Room for one walk's crossings, kept from walk to walk on a thread: most rays meet few
// cells, and allocating for each would cost as much as walking.
struct WalkRoom {
  std::vector<double> x;            // row lines' crossings
  std::vector<std::int64_t> top;    // the cell keeping a row line's crossing as its top
  std::vector<std::int64_t> under;  // ... as its bottom; -1 for none
  std::vector<double> y;            // column lines' crossings
  std::vector<double> bound;        // column lines' places
  bool busy = false;
};

// The thread's room, or a room of its own for a walk begun from within another's visitor.
class BorrowedRoom {
 public:
  BorrowedRoom() {
    thread_local WalkRoom shared;
    room_ = shared.busy ? &own_ : &shared;
    room_->busy = true;
  }
  ~BorrowedRoom() { room_->busy = false; }
  BorrowedRoom(const BorrowedRoom&) = delete;
  BorrowedRoom& operator=(const BorrowedRoom&) = delete;
  WalkRoom& operator*() const { return *room_; }

 private:
  WalkRoom own_;
  WalkRoom* room_;
};

// The differences of two kept crossings, each rounded to double as Differences rounds them.
// With kPlain, by double subtraction: the same result where both points lie where every
// coordinate is positive and within a factor 2^10 of every other, since then an exact
// difference has at most 63 bits and rounding it to 64 first changes nothing.
template <bool kPlain>
std::pair<double, double> DifferencesOf(Point a, Point b) {
  if constexpr (kPlain)
    return {b.x - a.x, b.y - a.y};
  return {static_cast<double>(ld{b.x} - ld{a.x}), static_cast<double>(ld{b.y} - ld{a.y})};
}

// The entries of TraceChords, appended to a vector: an emitter that takes a whole batch.
struct EntrySink {
  std::vector<CellChordEntry>& out;
  std::int64_t columns;
};

// Hands emit(candidate, chord) every met cell, in visiting order.
template <typename Emit>
class ExactWalk {
 public:
  // An emitter that also takes whether the second of two crossings is nearer the ray's
  // start (ends.p1) than the first is handed that too.
  ExactWalk(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
            const TracedLine& ray, const ChordOverflow& on_overflow, Emit& emit, WalkRoom& room);

  // False, having handed on nothing, when the line's crossings would take too much room.
  bool Walk();

 private:
  static constexpr std::size_t kBatch = 256;

  double XAtRowLine(std::int64_t k) const {
    return CrossingXAtHeight(line_.p1, line_.p2, static_cast<ld>(lines_.At(k)));
  }
  double YAtColumnLine(std::int64_t j) const {
    return CrossingYAtX(line_.p1, line_.p2, static_cast<ld>(lines_.At(j)));
  }
  // The lines whose crossing value(k), monotone in k, lies within the grid's span.
  template <typename Value, typename Estimate>
  Run LinesWithin(bool rising, Value value, Estimate estimate) const;
  void FindRowsAndColumns();
  void FillCrossings();
  // Column line j's crossing, for j in [columns_.first - 1, columns_.last + 2]: beyond the
  // grid the infinity on its side, which no cell's test accepts, or NaN for every line when
  // none is crossed.
  double Y(std::int64_t j) const {
    return room_.y[static_cast<std::size_t>(j - (columns_.first - 1))];
  }
  // Column line j's place, for j as for Y: a load costs less than a conversion.
  double Bound(std::int64_t j) const {
    return room_.bound[static_cast<std::size_t>(j - (columns_.first - 1))];
  }
  std::size_t RowSlot(std::int64_t k) const { return static_cast<std::size_t>(k - rows_.first); }
  // The column lines whose crossing lies within [top, bottom].
  Run ColumnLinesIn(double top, double bottom) const;
  // Candidates of one row, by the cells keeping its row lines' crossings when the column
  // lines allow, else from the three spans of cells that can keep a crossing.
  void AddRow(std::int64_t r, double row_top, double row_bottom);
  // A checked row of one or two cells, and one of three or more, within [first, last],
  // at_top keeping the top crossing.
  void AddNarrowRow(const RowLines& row, std::int64_t at_top, std::int64_t first,
                    std::int64_t last);
  void AddWideRow(const RowLines& row, std::int64_t at_top, std::int64_t first, std::int64_t last);
  void AddSpans(const RowLines& row);
  void AddCells(const RowLines& row, std::int64_t first, std::int64_t last);
  // Cell i of the row, between column lines crossed at y_left and y_right, into the batch
  // when it keeps a crossing and is wanted. The batch must have room.
  void AddCell(const RowLines& row, std::int64_t i, double y_left, double y_right, bool wanted);
  // A cell that keeps exactly the crossings a and b, in this order, into the batch, which
  // must have room.
  void AddPair(std::int32_t row, std::int64_t column, Point a, Point b) {
    Candidate& cell = batch_[batched_++];
    cell.row = row;
    cell.column = static_cast<std::int32_t>(column);
    cell.count = 2;
    cell.points[0] = a;
    cell.points[1] = b;
  }
  // The chords of the batch's cells, handed on.
  void Flush();
  template <bool kPlain>
  void FlushBatch(std::size_t count);
  template <bool kPlain>
  void FlushInOrder(std::size_t count);

  static constexpr bool kOrdered = std::is_invocable_v<Emit&, const Candidate&, double, bool>;

  LineFamily lines_;
  Ray line_;
  Point start_;
  const ChordOverflow& on_overflow_;
  Emit& emit_;
  WalkRoom& room_;
  bool crosses_row_lines_ = false;
  bool crosses_column_lines_ = false;
  bool column_crossings_rise_ = false;  // also when they are constant
  Run row_lines_{0, -1};                // row lines crossed within the grid
  Run column_lines_{0, -1};             // column lines likewise
  Run rows_{0, -1};                     // rows that may hold a met cell
  Run columns_{0, -1};                  // columns likewise
  double grid_end_ = 0.0;               // the last line's place
  // Whether every kept coordinate, lying within the grid, is positive and within a factor
  // 2^10 of every other: true for every layout whose bounds do not wrap.
  bool plain_differences_ = false;
  std::array<Candidate, kBatch> batch_;  // the first batched_ are set
  std::array<double, kBatch> chords_;
  std::array<bool, kBatch> second_nearer_;
  std::size_t batched_ = 0;
};

template <typename Emit>
ExactWalk<Emit>::ExactWalk(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                           const TracedLine& ray, const ChordOverflow& on_overflow, Emit& emit,
                           WalkRoom& room)
    : lines_{origin, block_length, cell_count, 1.0 / static_cast<double>(block_length)},
      line_(ray.line),
      start_(ray.ends.p1),
      on_overflow_(on_overflow),
      emit_(emit),
      room_(room),
      grid_end_(lines_.At(cell_count)) {
  if (block_length <= 0 || cell_count < 1)
    return;  // no cell has an inside
  plain_differences_ = lines_.At(0) > 0 && grid_end_ < std::ldexp(lines_.At(0), 10);
  const CrossedFamilies crossed = FamiliesCrossed(ray.line, block_length);
  crosses_row_lines_ = crossed.rows;
  crosses_column_lines_ = crossed.columns;
  FindRowsAndColumns();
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
void ExactWalk<Emit>::FindRowsAndColumns() {
  const std::int64_t n = lines_.n;
  const Point p1 = line_.p1, p2 = line_.p2;
  std::int64_t first_row = n, last_row = -1, first_column = n, last_column = -1;
  if (crosses_row_lines_) {
    const auto x = [&](std::int64_t k) { return XAtRowLine(k); };
    row_lines_ = LinesWithin(x(0) <= x(n), x, [&](double at) {
      if (p1.x == p2.x)
        return 0.0;
      const double y = p2.y + (at - p2.x) * ((p1.y - p2.y) / (p1.x - p2.x));
      return (y - static_cast<double>(lines_.origin)) * lines_.inverse_l;
    });
    if (!row_lines_.Empty()) {
      first_row = row_lines_.first - 1;
      last_row = row_lines_.last;
      // The cells beside a row line's crossing.
      for (const std::int64_t k : {row_lines_.first, row_lines_.last}) {
        const std::int64_t i = lines_.CellAround(x(k));
        first_column = std::min(first_column, i - 1);
        last_column = std::max(last_column, i);
      }
    }
  }
  if (crosses_column_lines_) {
    const auto y = [&](std::int64_t j) { return YAtColumnLine(j); };
    column_crossings_rise_ = y(0) <= y(n);
    column_lines_ = LinesWithin(column_crossings_rise_, y, [&](double at) {
      if (p1.y == p2.y)
        return 0.0;
      const double x = p2.x + (at - p2.y) * ((p1.x - p2.x) / (p1.y - p2.y));
      return (x - static_cast<double>(lines_.origin)) * lines_.inverse_l;
    });
    if (!column_lines_.Empty()) {
      first_column = std::min(first_column, column_lines_.first - 1);
      last_column = std::max(last_column, column_lines_.last);
      // A crossing on a row line may be kept by the row above it.
      for (const std::int64_t j : {column_lines_.first, column_lines_.last}) {
        const std::int64_t r = lines_.CellAround(y(j));
        first_row = std::min(first_row, r - 1);
        last_row = std::max(last_row, r + 1);
      }
    }
  }
  rows_ = {std::max<std::int64_t>(first_row, 0), std::min(last_row, n - 1)};
  columns_ = {std::max<std::int64_t>(first_column, 0), std::min(last_column, n - 1)};
}

template <typename Emit>
void ExactWalk<Emit>::FillCrossings() {
  const auto rows = static_cast<std::size_t>(rows_.last - rows_.first + 2);
  room_.x.assign(rows, kNaN);
  room_.top.assign(rows, -1);
  room_.under.assign(rows, -1);
  const std::int64_t first_line = std::max(rows_.first, row_lines_.first);
  const std::int64_t last_line = std::min(rows_.last + 1, row_lines_.last);
  for (std::int64_t k = first_line; k <= last_line; ++k)
    room_.x[RowSlot(k)] = XAtRowLine(k);

  const std::int64_t base = columns_.first - 1;
  const auto columns = static_cast<std::size_t>(columns_.last - columns_.first + 4);
  room_.y.resize(columns);
  room_.bound.resize(columns);
  const auto slot = [&](std::int64_t j) { return static_cast<std::size_t>(j - base); };
  double bound = lines_.At(base);
  for (std::int64_t j = base; j <= columns_.last + 2; ++j) {
    room_.bound[slot(j)] = bound;
    bound += static_cast<double>(lines_.l);
  }

  for (std::int64_t k = first_line; k <= last_line; ++k) {
    // The row lines crossed within the grid are crossed within these columns: their cells'
    // bounds are at hand.
    const double x = room_.x[RowSlot(k)];
    const double estimate = (x - static_cast<double>(lines_.origin)) * lines_.inverse_l;
    const std::int64_t i = CellAround(x, estimate, columns_.first, columns_.last,
                                      [this](std::int64_t j) { return Bound(j); });
    room_.top[RowSlot(k)] = i;
    // A crossing on a column line is the bottom of the cell left of it.
    room_.under[RowSlot(k)] = i - std::int64_t{x == Bound(i)};
  }

  const std::int64_t end = columns_.last + 2;
  if (!crosses_column_lines_) {
    std::fill(room_.y.begin(), room_.y.end(), kNaN);
    return;
  }
  const std::int64_t first_crossed = std::clamp(column_lines_.first, base, end + 1);
  const std::int64_t after_crossed = std::clamp(column_lines_.last + 1, first_crossed, end + 1);
  for (std::int64_t j = base; j < first_crossed; ++j)
    room_.y[slot(j)] = column_crossings_rise_ ? -kInfinity : kInfinity;
  for (std::int64_t j = first_crossed; j < after_crossed; ++j)
    room_.y[slot(j)] = YAtColumnLine(j);
  for (std::int64_t j = after_crossed; j <= end; ++j)
    room_.y[slot(j)] = column_crossings_rise_ ? kInfinity : -kInfinity;
}

template <typename Emit>
Run ExactWalk<Emit>::ColumnLinesIn(double top, double bottom) const {
  if (column_lines_.Empty())
    return {0, -1};
  // The crossed lines lie within the filled ones.
  const std::int64_t lo = column_lines_.first, hi = column_lines_.last;
  const auto y = [&](std::int64_t j) { return Y(j); };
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
void ExactWalk<Emit>::AddRow(std::int64_t r, double row_top, double row_bottom) {
  const std::size_t upper = RowSlot(r), lower = upper + 1;
  const RowLines row{static_cast<std::int32_t>(r), row_top, row_bottom, room_.x[upper],
                     room_.x[lower]};
  // The cell that keeps the top crossing and the one that keeps the bottom crossing; the
  // column lines crossed within the row lie between them when the two lines just outside
  // are crossed outside the row, on their own sides.
  const std::int64_t at_top = room_.top[upper], at_bottom = room_.under[lower];
  // Selected without a branch, as below.
  const std::int64_t first = at_bottom < at_top ? at_bottom : at_top;
  const std::int64_t last = at_bottom < at_top ? at_top : at_bottom;
  if (first < 0) {
    AddSpans(row);  // a row line crossed beyond the grid or on its left side
    return;
  }
  const double before = Y(first), after = Y(last + 1);
  const bool inside =
      !crosses_column_lines_ || (column_crossings_rise_ ? before < row.top && after > row.bottom
                                                        : before > row.bottom && after < row.top);
  if (!inside)
    AddSpans(row);
  else if (last - first <= 1)
    AddNarrowRow(row, at_top, first, last);
  else
    AddWideRow(row, at_top, first, last);
}

template <typename Emit>
void ExactWalk<Emit>::AddNarrowRow(const RowLines& row, std::int64_t at_top, std::int64_t first,
                                   std::int64_t last) {
  // One cell, as on most rows of a steep line, keeps both row lines' crossings, and the
  // column lines just outside keep none. Two cells on either side of a column line crossed
  // inside the row each keep that crossing and one row line's, in edge order. Both are
  // written and the second kept only for two: which one a row has follows no pattern a
  // branch could predict.
  const bool two = last > first;
  const double y_middle = Y(first + 1);  // Y(last + 1) for one cell
  const bool strictly_inside = (row.top < y_middle) & (y_middle < row.bottom);
  const bool top_kept = row.x_top < grid_end_;  // else no cell keeps it
  if (top_kept & (!two | strictly_inside)) {
    const std::array<Point, 3> points{Point{row.x_top, row.top}, Point{row.x_bottom, row.bottom},
                                      Point{Bound(last), y_middle}};
    const std::size_t top_right = at_top == first;  // else the top crossing is on the left
    const std::size_t two_cells = two;
    // One: top, bottom. Two: top, right and bottom, left; or bottom, right and top, left.
    AddPair(row.index, first, points[two_cells & (1 - top_right)], points[1 + two_cells]);
    AddPair(row.index, last + 1 - two_cells, points[top_right], points[2]);
    batched_ -= 1 - two_cells;
    return;
  }
  AddCells(row, first, last);
}

template <typename Emit>
void ExactWalk<Emit>::AddWideRow(const RowLines& row, std::int64_t at_top, std::int64_t first,
                                 std::int64_t last) {
  // Three or more cells, as on the rows of a shallow line: when every column line between
  // them is crossed strictly inside the row, the two end cells keep a row line's crossing
  // and their inner side's, and each cell between keeps its two sides'.
  const double first_inner = Y(first + 1), last_inner = Y(last);
  const bool inner_inside = column_crossings_rise_
                                ? (first_inner > row.top) & (last_inner < row.bottom)
                                : (first_inner < row.bottom) & (last_inner > row.top);
  if (!(row.x_top < grid_end_) || !inner_inside) {
    AddCells(row, first, last);
    return;
  }
  const Point top{row.x_top, row.top}, bottom{row.x_bottom, row.bottom};
  const bool rightwards = at_top == first;
  AddPair(row.index, first, rightwards ? top : bottom, {Bound(first + 1), first_inner});
  for (std::int64_t i = first + 1; i < last; ++i) {
    if (batched_ == kBatch) [[unlikely]]
      Flush();
    AddPair(row.index, i, {Bound(i), Y(i)}, {Bound(i + 1), Y(i + 1)});
  }
  if (batched_ == kBatch) [[unlikely]]
    Flush();
  AddPair(row.index, last, rightwards ? bottom : top, {Bound(last), last_inner});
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
  VisitRunsInOrder(spans, count, lines_.n - 1,
                   [&](std::int64_t first, std::int64_t last) { AddCells(row, first, last); });
}

template <typename Emit>
void ExactWalk<Emit>::AddCells(const RowLines& row, std::int64_t first, std::int64_t last) {
  double y_left = Y(first);
  for (std::int64_t i = first; i <= last; ++i) {
    const double y_right = Y(i + 1);
    AddCell(row, i, y_left, y_right, true);
    y_left = y_right;
    if (batched_ == kBatch) [[unlikely]]
      Flush();
  }
}

template <typename Emit>
void ExactWalk<Emit>::AddCell(const RowLines& row, std::int64_t i, double y_left, double y_right,
                              bool wanted) {
  const double left = Bound(i), right = Bound(i + 1);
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
  batched_ += std::size_t{count != 0} & std::size_t{wanted};
}

template <typename Emit>
void ExactWalk<Emit>::Flush() {
  const std::size_t count = std::exchange(batched_, 0);
  if (plain_differences_)
    FlushBatch<true>(count);
  else
    FlushBatch<false>(count);
}

template <typename Emit>
template <bool kPlain>
void ExactWalk<Emit>::FlushBatch(std::size_t count) {
  if constexpr (std::is_same_v<Emit, EntrySink>) {
    // Nothing is handed on until the walk ends, so one loop serves: overflows are still
    // reported in order.
    std::vector<CellChordEntry>& out = emit_.out;
    const std::size_t base = out.size();
    out.resize(base + count);
    CellChordEntry* entries = out.data() + base;
    for (std::size_t k = 0; k < count; ++k) {
      const Candidate& cell = batch_[k];
      double chord;
      if (cell.count == 2) {
        const auto [dx, dy] = DifferencesOf<kPlain>(cell.points[0], cell.points[1]);
        chord = Distance(dx, dy);
      } else {
        chord = ChordOf(cell.Kept(), on_overflow_);
      }
      entries[k] = {std::int64_t{cell.row} * emit_.columns + cell.column, chord};
    }
  } else {
    FlushInOrder<kPlain>(count);
  }
}

template <typename Emit>
template <bool kPlain>
void ExactWalk<Emit>::FlushInOrder(std::size_t count) {
  // First the chords of two crossings, with nothing else in the loop: their chains of
  // extended arithmetic then overlap.
  for (std::size_t k = 0; k < count; ++k) {
    const Candidate& cell = batch_[k];
    // A cell of fewer crossings gets a chord it never uses, of points that are set.
    const Point a = cell.points[0], b = cell.count < 2 ? a : cell.points[1];
    const auto [dx, dy] = DifferencesOf<kPlain>(a, b);
    chords_[k] = Distance(dx, dy);
    if constexpr (kOrdered) {
      // MakeMetCell's squared distances, in its order.
      const ld ax = ld{a.x} - ld{start_.x}, ay = ld{a.y} - ld{start_.y};
      const ld bx = ld{b.x} - ld{start_.x}, by = ld{b.y} - ld{start_.y};
      second_nearer_[k] = bx * bx + by * by < ax * ax + ay * ay;
    }
  }
  // The others in order as they are handed on: an exception from emit leaves the rest of
  // the batch unseen, and no later overflow reported.
  for (std::size_t k = 0; k < count; ++k) {
    const Candidate& cell = batch_[k];
    const double chord = cell.count == 2 ? chords_[k] : ChordOf(cell.Kept(), on_overflow_);
    if constexpr (kOrdered)
      emit_(cell, chord, second_nearer_[k]);
    else
      emit_(cell, chord);
  }
}

template <typename Emit>
bool ExactWalk<Emit>::Walk() {
  if (rows_.Empty() || columns_.Empty())
    return true;
  if (rows_.last - rows_.first >= kMaxLines || columns_.last - columns_.first >= kMaxLines)
    return false;
  FillCrossings();
  // Whole numbers below 2^53: the sums are exact, and cost less than conversions.
  const double side = static_cast<double>(lines_.l);
  double top = lines_.At(rows_.first);
  for (std::int64_t r = rows_.first; r <= rows_.last; ++r) {
    const double bottom = top + side;
    AddRow(r, top, bottom);
    top = bottom;
    if (batched_ > kBatch / 2)
      Flush();
  }
  Flush();
  return true;
}

// The cells of a line whose crossings would take too much room, by the patch walk.
void TraceByPatch(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                  const TracedLine& ray, const ChordOverflow& on_overflow,
                  const MetCellVisitor& visit) {
  const PatchAxis axis{origin, cell_count, 0};
  GridPatch patch(block_length, axis, axis, ray, on_overflow, visit);
  const Run rows = patch.RowsToVisit();
  for (std::int64_t r = rows.first; r <= rows.last; ++r)
    patch.VisitRow(r);
}

}  // namespace

void TraceExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                    const TracedLine& ray, const ChordOverflow& on_overflow,
                    const MetCellVisitor& visit) {
  auto emit = [&](const Candidate& cell, double chord, bool second_nearer) {
    if (cell.count != 2) {
      visit(MakeMetCell(cell.row, cell.column, cell.Kept(), chord, ray.ends));
      return;
    }
    // MakeMetCell's entry and exit, from the distances the batch compared.
    const Point a = cell.points[0], b = cell.points[1];
    visit({cell.row, cell.column, second_nearer ? b : a, second_nearer ? a : b, chord});
  };
  BorrowedRoom room;
  if (!ExactWalk(block_length, cell_count, origin, ray, on_overflow, emit, *room).Walk())
    TraceByPatch(block_length, cell_count, origin, ray, on_overflow, visit);
}

void TraceExactGridChords(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                          const TracedLine& ray, const ChordOverflow& on_overflow,
                          std::vector<CellChordEntry>& out) {
  EntrySink emit{out, cell_count};
  BorrowedRoom room;
  if (!ExactWalk(block_length, cell_count, origin, ray, on_overflow, emit, *room).Walk()) {
    TraceByPatch(block_length, cell_count, origin, ray, on_overflow, [&](const MetCell& cell) {
      out.push_back({std::int64_t{cell.row} * cell_count + cell.column, cell.chord});
    });
  }
}

void SumExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                  const TracedLine& ray, const ChordOverflow& on_overflow, ChordSum& sum) {
  // A local sum stays in a register.
  ChordSum local = sum;
  auto emit = [&](const Candidate& cell, double chord) { local.Add(cell.row, cell.column, chord); };
  BorrowedRoom room;
  if (!ExactWalk(block_length, cell_count, origin, ray, on_overflow, emit, *room).Walk()) {
    TraceByPatch(block_length, cell_count, origin, ray, on_overflow,
                 [&](const MetCell& cell) { local.Add(cell.row, cell.column, cell.chord); });
  }
  sum.sum = local.sum;
}

}  // namespace pelimor::detail
