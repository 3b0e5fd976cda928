#include "tracing/half_open_terms.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <type_traits>

#include "pass/chord_rules.h"
#include "tracing/extended_sum.h"
#include "tracing/half_open_walk.h"

namespace pelimor {
namespace half_open {

struct Piece {
  std::int64_t cell;
  double dx, dy;  // right end minus left, each coordinate rounded to double
};

// Side by side, as a row reads them: the point, the first column line right of it and the
// first at or right of it.
struct RowEvent {
  Point point;
  std::int32_t after;
  std::int32_t from;
};

namespace {

// A double's whole part taken to [lo, hi] (NaN to lo): only ever an estimate, which exact
// comparisons then settle.
std::int32_t Estimate(double v, std::int32_t lo, std::int32_t hi) {
  if (!(v > lo))
    return lo;
  if (!(v < hi))
    return hi;
  return static_cast<std::int32_t>(v);
}

// The row lines in order of x: event k is the crossing with line first + step k. Its x never
// falls as k grows, since every operation of the crossing rounds monotonically.
struct RowEvents {
  const GridLines& lines;
  const LineCrossings& line;
  std::int32_t first;
  std::int32_t step;
  double Y(std::int32_t k) const { return lines.Line(first + step * k); }
  double X(std::int32_t k) const { return line.XAtHeight(Y(k)); }
  // The row of the pieces right of event k.
  std::int32_t RowAfter(std::int32_t k) const { return step > 0 ? first + k : first - k - 1; }
  // The event of the row line that holds the line's crossing with x = v, about.
  std::int32_t EventNear(double v) const {
    const double y = line.YAtX(v);
    const std::int32_t held = Estimate((y - lines.origin) * lines.perSide, 0, lines.count);
    return step > 0 ? held : lines.count - held;
  }
};

// The first crossing inside the grid, the cell right of it and the next row event.
struct Entry {
  Point point;
  std::int32_t row;
  std::int32_t column;
  std::int32_t nextEvent;
};

std::optional<Entry> FindEntry(const RowEvents& rows) {
  const GridLines& lines = rows.lines;
  const std::int32_t n = lines.count;
  const double origin = lines.origin;
  const double x_first = rows.X(0), x_last = rows.X(n);
  if (!(x_last > origin) || !(x_first < lines.Far()) || !(x_first < x_last))
    return std::nullopt;
  if (x_first >= origin)
    return Entry{{x_first, rows.Y(0)}, rows.RowAfter(0), lines.CellOf(x_first), 1};
  // The first row event at or right of the left edge; events before it lie left of the grid.
  std::int32_t k = std::clamp(rows.EventNear(origin), 1, n);
  while (k < n && rows.X(k) < origin)
    ++k;
  while (k > 1 && rows.X(k - 1) >= origin)
    --k;
  if (rows.X(k) == origin)  // through the corner, which the row line's crossing holds
    return Entry{{origin, rows.Y(k)}, rows.RowAfter(k), 0, k + 1};
  return Entry{{origin, rows.line.YAtX(origin)}, rows.RowAfter(k - 1), 0, k};
}

// The last row event the walk reaches: the first at or right of the right edge, or the last.
std::int32_t LastEvent(const RowEvents& rows, std::int32_t from) {
  const std::int32_t n = rows.lines.count;
  const double far = rows.lines.Far();
  std::int32_t k = std::clamp(rows.EventNear(far), from, n);
  while (k < n && rows.X(k) < far)
    ++k;
  while (k > from && rows.X(k - 1) >= far)
    --k;
  return k;
}

// The grid's rays whose crossings all lie in [lo, hi] take the merge: there any two
// coordinates' exponents differ by 10 at most, so their difference is exact in extended
// precision, and the double difference is the pass's, rounded once.
struct Bounds {
  double lo, hi;
  bool Hold(double v) const { return v >= lo && v <= hi; }
};

// The tables of a ray: its row events (its crossings with the row lines, in order of x), and
// the column lines' places xs and crossings ys.
struct EventTables {
  const RowEvent* events;
  const double* xs;
  const double* ys;
  double side;
};

// The pieces of the row from its left row event kl to its right one kr, whose first cell is
// row_cell + 1, written from out on; how many: one more than the column lines strictly
// between the two ends, each piece in the cell right of its start.
[[gnu::always_inline]] inline std::size_t LayRow(Piece* out, std::int64_t row_cell, std::int32_t kl,
                                                 std::int32_t kr, const EventTables& t) {
  const std::int32_t j = t.events[kl].after;
  // Ends at one x on a column line (a line too steep, which the caller gives up) cross none.
  const std::int32_t m = std::max(t.events[kr].from - j, 0);
  const std::int64_t cell = row_cell + (j - 1);
  const Point left = t.events[kl].point, right = t.events[kr].point;
  for (std::int32_t c = 1; c < m; ++c)  // between two column lines
    out[c] = {cell + c, t.side, t.ys[j + c] - t.ys[j + c - 1]};
  // From the last column line to the right end; with none, written over by the first piece.
  out[m] = {cell + m, right.x - t.xs[j + m - 1], right.y - t.ys[j + m - 1]};
  // Picked by an index, not a branch: a mispredicted one would cost more than the load.
  const Point ends[2] = {right, {t.xs[j], t.ys[j]}};
  const Point to = ends[m > 0];
  out[0] = {cell, to.x - left.x, to.y - left.y};
  return static_cast<std::size_t>(m) + 1;
}

}  // namespace
}  // namespace half_open

using half_open::Piece;

HalfOpenWalker::HalfOpenWalker(std::int32_t block_length, std::int32_t cell_count)
    : block_length_(block_length), cell_count_(cell_count) {
  if (block_length < 1 || cell_count < 1)
    return;
  assert(std::int64_t{block_length} * cell_count < (std::int64_t{1} << 30));
  const SceneLayout layout = LayoutScene(block_length, cell_count);
  origin_ = double(layout.gridOrigin);
  const double far = origin_ + double(block_length) * cell_count;
  merges_ = origin_ >= 1 && far <= 256 * origin_;
  exact_lines_ = (block_length & (block_length - 1)) == 0;
  const auto n = static_cast<std::size_t>(cell_count);
  const half_open::GridLines lines{origin_, double(block_length), cell_count};
  column_xs_.resize(n + 2);
  for (std::size_t j = 0; j < column_xs_.size(); ++j)
    column_xs_[j] = lines.Line(static_cast<std::int32_t>(j));
  column_ys_.resize(n + 1);
  events_.resize(n + 1);
  for (std::vector<Piece>& pieces : pieces_)
    pieces.resize(2 * n + 4);
  for (std::vector<CellChordEntry>& terms : terms_)
    terms.resize(2 * n + 4);
}

HalfOpenWalker::~HalfOpenWalker() = default;

std::uint64_t HalfOpenWalker::Bytes(std::int32_t cell_count) {
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(cell_count, 0));
  return kSlots * (2 * n + 4) * (sizeof(Piece) + sizeof(CellChordEntry)) +
         (n + 1) * (2 * sizeof(double) + sizeof(half_open::RowEvent)) + sizeof(double) +
         sizeof(HalfOpenWalker);
}

bool HalfOpenWalker::Merges(const Ray& ray) const {
  const Point p1 = ray.p1, p2 = ray.p2;
  return merges_ && p1.x != p2.x && p1.y != p2.y && std::isfinite(p1.x) && std::isfinite(p1.y) &&
         std::isfinite(p2.x) && std::isfinite(p2.y);
}

// Row r holds the stretch of the line between its crossings with the row lines r and r + 1;
// in order of x they are two neighbouring row events, the first clipped to the grid's left
// edge and the last to its right edge where the line enters or leaves there. Rows are laid
// out from the top: in order of x when x grows with the row, against it otherwise.
std::optional<std::size_t> HalfOpenWalker::Lay(const Ray& ray, int slot) {
  using namespace half_open;
  const std::int32_t n = cell_count_;
  const GridLines lines{origin_, double(block_length_), n};
  const LineCrossings line(ray.p1, ray.p2);
  const bool forward = (line.dx > 0) == (line.dy > 0);  // x grows with the row
  const RowEvents rows{lines, line, forward ? 0 : n, forward ? 1 : -1};
  const std::optional<Entry> entry = FindEntry(rows);
  if (!entry) {
    // A line too steep for its row crossings to differ can be missed here; one that meets
    // the grid's top or bottom edge goes through the plain walk.
    const double top = line.XAtHeight(lines.Line(0)), bottom = line.XAtHeight(lines.Far());
    if ((top >= origin_ && top <= lines.Far()) || (bottom >= origin_ && bottom <= lines.Far()))
      return std::nullopt;
    return 0;
  }
  const double far = lines.Far();
  const double* xs = column_xs_.data();
  double* ys = column_ys_.data();
  RowEvent* events = events_.data();
  const std::int32_t first_event = entry->nextEvent - 1;
  const std::int32_t last_event = LastEvent(rows, entry->nextEvent);
  events[first_event].point = entry->point;
  events[first_event].after = entry->column + 1;
  // The row events in a loop of their own: extended arithmetic runs at its best alone, and the
  // walk's branches then wait for loads only.
  for (std::int32_t k = entry->nextEvent; k <= last_event; ++k)
    events[k].point.x = rows.X(k);
  // Two row lines crossed at one x: a line that steep goes through the plain walk, which
  // gives the row its cell; the merge would drop it as a corner.
  bool steep = false;
  for (std::int32_t k = first_event; k < last_event; ++k)
    steep |= events[k].point.x == events[k + 1].point.x;
  if (steep)
    return std::nullopt;
  // Each event lies within the grid's span, the last taken to the right edge where the line
  // leaves through it. The quotient's error is below 2^-21, so the estimate of the column line
  // at or left of an event is one line off at most.
  const bool leaves_right = events[last_event].point.x > far;
  if (leaves_right)
    events[last_event].point.x = far;
  const auto find_lines = [&](auto exact) {
    for (std::int32_t k = entry->nextEvent; k <= last_event; ++k) {
      const double x = events[k].point.x;
      auto j = static_cast<std::int32_t>(std::clamp((x - origin_) * lines.perSide, 0.0, double(n)));
      if constexpr (!decltype(exact)::value) {
        j -= std::int32_t{xs[j] > x};
        j += std::int32_t{xs[j + 1] <= x};
      }
      assert(xs[j] <= x && (x < xs[j + 1] || j == n));
      events[k].after = j + 1;
      events[k].from = j + std::int32_t{xs[j] < x};
    }
  };
  // With a side a power of two the quotient is exact, and so the estimate.
  if (exact_lines_)
    find_lines(std::true_type{});
  else
    find_lines(std::false_type{});
  // Row line i lies where column line i does.
  if (forward) {
    for (std::int32_t k = entry->nextEvent; k <= last_event; ++k)
      events[k].point.y = xs[k];
  } else {
    for (std::int32_t k = entry->nextEvent; k <= last_event; ++k)
      events[k].point.y = xs[n - k];
  }
  // The column lines crossed between the entry and the exit, and the right edge's where the
  // line leaves through it.
  const std::int32_t first_line = events[first_event].after;
  const std::int32_t last_line = leaves_right ? n : events[last_event].from - 1;
  for (std::int32_t j = first_line; j <= last_line; ++j)
    ys[j] = line.YAtX(xs[j]);
  // Checked in a loop of their own, which reads them back from memory cheaply.
  const Bounds bounds{origin_ / 2, 2 * far};
  bool inside = bounds.Hold(entry->point.y);
  for (std::int32_t j = first_line; j <= last_line; ++j)
    inside &= bounds.Hold(ys[j]);
  if (!inside)
    return std::nullopt;
  if (leaves_right)
    events[last_event].point.y = ys[n];

  Piece* out = pieces_[static_cast<std::size_t>(slot)].data();
  const EventTables tables{events, xs, ys, lines.side};
  std::size_t count = 0;
  if (forward) {
    for (std::int32_t k = first_event; k < last_event; ++k)
      count += LayRow(out + count, std::int64_t{k} * n, k, k + 1, tables);
  } else {
    for (std::int32_t k = last_event - 1; k >= first_event; --k)
      count += LayRow(out + count, std::int64_t{n - 1 - k} * n, k, k + 1, tables);
  }
  return count;
}

std::span<const CellChordEntry> HalfOpenWalker::Terms(const Ray& ray, int slot) {
  CellChordEntry* out = terms_[static_cast<std::size_t>(slot)].data();
  const std::optional<std::size_t> laid = Merges(ray) ? Lay(ray, slot) : std::nullopt;
  if (!laid) {
    detail::EntrySink<detail::WriteEntries> sink{{out}, cell_count_};
    half_open::Walk(block_length_, cell_count_, ray, sink);
    return {out, sink.store.count};
  }
  // The chords in a pass of their own: no chain runs from one to the next.
  const Piece* pieces = pieces_[static_cast<std::size_t>(slot)].data();
  std::size_t count = 0;
  for (std::size_t i = 0; i < *laid; ++i) {
    const double chord = detail::Distance(pieces[i].dx, pieces[i].dy);
    out[count] = {pieces[i].cell, chord};
    count += chord > 0;  // a sliver whose square underflows is no chord
  }
  return {out, count};
}

namespace {

// The plain walk's sum over values of either width, each widening exactly in its product.
template <typename Value>
struct ValueSumSink {
  static constexpr bool kNeedsEnds = false;
  static constexpr bool kChordsFirst = true;
  const Value* values;
  std::int64_t columns;
  double sum = 0.0;
  void Take(std::int64_t row, std::int64_t column, double chord) {
    const auto value = static_cast<long double>(values[row * columns + column]);
    sum = AddRounded(sum, value * static_cast<long double>(chord));
  }
};

}  // namespace

// Four rays at a time: each one's pieces laid out, the shorter ones padded with pieces of no
// length to the longest, and then their chords and sums formed side by side, so that the
// chains of extended additions and the square roots overlap. A zero chord adds nothing, as
// the plain walk hands on no such cell.
template <typename Value>
void HalfOpenWalker::Sum(std::span<const Ray> rays, const Value* values, double* sums) {
  assert(rays.size() <= kSlots);
  std::size_t counts[kSlots] = {};
  bool plain[kSlots] = {};
  for (std::size_t j = 0; j < rays.size(); ++j) {
    const std::optional<std::size_t> laid =
        Merges(rays[j]) ? Lay(rays[j], static_cast<int>(j)) : std::nullopt;
    plain[j] = !laid;
    counts[j] = laid.value_or(0);
  }
  const std::size_t longest = *std::max_element(std::begin(counts), std::end(counts));
  const Piece* pieces[kSlots];
  for (std::size_t j = 0; j < kSlots; ++j) {
    std::fill(pieces_[j].begin() + std::ptrdiff_t(counts[j]),
              pieces_[j].begin() + std::ptrdiff_t(longest), Piece{0, 0, 0});
    pieces[j] = pieces_[j].data();
  }
  using ld = long double;
  const auto term = [values](const Piece& piece, double chord) {
    return static_cast<ld>(values[piece.cell]) * static_cast<ld>(chord);
  };
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t i = 0; i < longest; ++i) {
    const Piece &a = pieces[0][i], &b = pieces[1][i], &c = pieces[2][i], &d = pieces[3][i];
    const double c0 = detail::Distance(a.dx, a.dy);
    const double c1 = detail::Distance(b.dx, b.dy);
    const double c2 = detail::Distance(c.dx, c.dy);
    const double c3 = detail::Distance(d.dx, d.dy);
    if (c0 > 0)
      s0 = AddRounded(s0, term(a, c0));
    if (c1 > 0)
      s1 = AddRounded(s1, term(b, c1));
    if (c2 > 0)
      s2 = AddRounded(s2, term(c, c2));
    if (c3 > 0)
      s3 = AddRounded(s3, term(d, c3));
  }
  const double laid_sums[kSlots] = {s0, s1, s2, s3};
  for (std::size_t j = 0; j < rays.size(); ++j) {
    if (!plain[j]) {
      sums[j] = laid_sums[j];
      continue;
    }
    ValueSumSink<Value> sink{values, cell_count_};
    half_open::Walk(block_length_, cell_count_, rays[j], sink);
    sums[j] = sink.sum;
  }
}

void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const double> cell_values, std::span<double> sums) {
  assert(sums.size() == rays.size());
  for (std::size_t first = 0; first < rays.size(); first += HalfOpenWalker::kSlots) {
    const std::size_t count = std::min<std::size_t>(HalfOpenWalker::kSlots, rays.size() - first);
    walker.Sum(rays.subspan(first, count), cell_values.data(), sums.data() + first);
  }
}

void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const long double> cell_values, std::span<double> sums) {
  assert(sums.size() == rays.size());
  for (std::size_t first = 0; first < rays.size(); first += HalfOpenWalker::kSlots) {
    const std::size_t count = std::min<std::size_t>(HalfOpenWalker::kSlots, rays.size() - first);
    walker.Sum(rays.subspan(first, count), cell_values.data(), sums.data() + first);
  }
}

}  // namespace pelimor
