#include "tracing/half_open_terms.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <optional>

#include "pass/chord_rules.h"
#include "tracing/extended_sum.h"
#include "tracing/half_open_walk.h"

namespace pelimor {
namespace half_open {

struct Piece {
  std::int64_t cell;
  double dx, dy;  // right crossing minus left, each coordinate rounded to double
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

// The last column line strictly left of x, -1 for none.
std::int32_t LastLineBelow(const GridLines& lines, double x) {
  if (x > lines.Far())
    return lines.count;
  std::int32_t j = Estimate((x - lines.origin) * lines.perSide, -1, lines.count);
  while (j < lines.count && lines.Line(j + 1) < x)
    ++j;
  while (j >= 0 && !(lines.Line(j) < x))
    --j;
  return j;
}

// The grid's rays whose crossings all lie in [lo, hi] take the merge: there any two
// coordinates' exponents differ by 10 at most, so their difference is exact in extended
// precision, and the double difference is the pass's, rounded once.
struct Bounds {
  double lo, hi;
  bool Hold(double v) const { return v >= lo && v <= hi; }
};

struct MergedEvents {
  std::int32_t pieces;
  std::int32_t rows;
};

// The tables of the walk: the row events' x from the next event on, the column lines' y from
// the entry's column on, and room for the pieces and the rows' starts among them.
struct Tables {
  const double* xs;
  const double* ys;
  const double* columnXs;  // the column lines' x, then infinity
  Piece* pieces;
  std::int32_t* starts;
};

// The row events up to last_event and the column lines of the tables, merged in order of x
// from the entry on: a piece between each two neighbours, and where each row's pieces start.
MergedEvents MergeEvents(const RowEvents& rows, const Entry& entry, std::int32_t last_event,
                         const Tables& tables) {
  const GridLines& lines = rows.lines;
  const double far = lines.Far();
  const double* xs = tables.xs;
  const double* ys = tables.ys;
  Piece* out = tables.pieces;
  std::int32_t* starts = tables.starts;
  const double* column_xs = tables.columnXs;
  Point p = entry.point;
  std::int32_t k = entry.nextEvent, j = entry.column + 1;
  std::int64_t cell = std::int64_t{entry.row} * lines.count + entry.column;
  const std::int64_t row_step = std::int64_t{rows.step} * lines.count;
  double xr = xs[k], yr = rows.Y(k), xc = column_xs[j];
  std::int32_t count = 0, row_count = 0;
  starts[row_count++] = 0;
  for (;;) {
    const bool row_event = xr <= xc;
    const Point q = row_event ? Point{xr, yr} : Point{xc, ys[j]};
    out[count] = {cell, q.x - p.x, q.y - p.y};
    count += q.x > p.x;  // two row lines may cross the line at one x
    if (q.x >= far || (row_event && k == last_event))
      break;
    if (row_event) {
      if (xr == xc) {  // through a corner: the column line's crossing is the row line's
        ++cell;
        xc = column_xs[++j];
      }
      cell += row_step;
      xr = xs[++k];
      yr = rows.Y(k);
      starts[row_count++] = count;
    } else {
      ++cell;
      xc = column_xs[++j];
    }
    p = q;
  }
  return {count, row_count};
}

// The rows come in order of x, bottom first when x falls with the row: put back top first.
std::span<const Piece> Reordered(const MergedEvents& merged, const Tables& tables, Piece* ordered) {
  std::int32_t* starts = tables.starts;
  starts[merged.rows] = merged.pieces;
  Piece* out = ordered;
  for (std::int32_t r = merged.rows - 1; r >= 0; --r) {
    const auto length = static_cast<std::size_t>(starts[r + 1] - starts[r]);
    std::memcpy(out, tables.pieces + starts[r], length * sizeof(Piece));
    out += length;
  }
  return {ordered, static_cast<std::size_t>(merged.pieces)};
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
  const auto n = static_cast<std::size_t>(cell_count);
  pieces_.resize(2 * n + 4);
  ordered_.resize(2 * n + 4);
  row_starts_.resize(n + 4);
  row_xs_.resize(n + 2);
  column_ys_.resize(n + 2);
  column_xs_.resize(n + 2);
  for (std::vector<CellChordEntry>& terms : terms_)
    terms.resize(2 * n + 4);
}

HalfOpenWalker::~HalfOpenWalker() = default;

std::uint64_t HalfOpenWalker::Bytes(std::int32_t cell_count) {
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(cell_count, 0));
  return (2 * n + 4) * (2 * sizeof(Piece) + kSlots * sizeof(CellChordEntry)) +
         (n + 4) * sizeof(std::int32_t) + 3 * (n + 2) * sizeof(double) + sizeof(HalfOpenWalker);
}

bool HalfOpenWalker::Merges(const Ray& ray) const {
  const Point p1 = ray.p1, p2 = ray.p2;
  return merges_ && p1.x != p2.x && p1.y != p2.y && std::isfinite(p1.x) && std::isfinite(p1.y) &&
         std::isfinite(p2.x) && std::isfinite(p2.y);
}

std::optional<std::span<const Piece>> HalfOpenWalker::Merge(const Ray& ray) {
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
    return std::span<const Piece>{};
  }
  const std::int32_t last_event = LastEvent(rows, entry->nextEvent);
  for (std::int32_t k = entry->nextEvent; k <= last_event; ++k)
    row_xs_[static_cast<std::size_t>(k)] = rows.X(k);
  // Two row lines crossed at one x: a line that steep goes through the plain walk, which
  // gives the row its cell; the merge would drop it as a corner.
  if (entry->point.x == row_xs_[static_cast<std::size_t>(entry->nextEvent)])
    return std::nullopt;
  for (std::int32_t k = entry->nextEvent; k < last_event; ++k) {
    if (row_xs_[static_cast<std::size_t>(k)] == row_xs_[static_cast<std::size_t>(k) + 1])
      return std::nullopt;
  }
  const std::int32_t last_line =
      LastLineBelow(lines, row_xs_[static_cast<std::size_t>(last_event)]);
  const Bounds bounds{origin_ / 2, 2 * lines.Far()};
  for (std::int32_t j = entry->column + 1; j <= last_line; ++j) {
    column_xs_[static_cast<std::size_t>(j)] = lines.Line(j);
    column_ys_[static_cast<std::size_t>(j)] = line.YAtX(lines.Line(j));
  }
  column_xs_[static_cast<std::size_t>(std::max(last_line + 1, entry->column + 1))] = INFINITY;
  // Checked in a loop of their own, which reads them back from memory cheaply.
  bool inside = bounds.Hold(entry->point.y);
  for (std::int32_t j = entry->column + 1; j <= last_line; ++j)
    inside &= bounds.Hold(column_ys_[static_cast<std::size_t>(j)]);
  if (!inside)
    return std::nullopt;
  const Tables tables{row_xs_.data(), column_ys_.data(), column_xs_.data(), pieces_.data(),
                      row_starts_.data()};
  const MergedEvents merged = MergeEvents(rows, *entry, last_event, tables);
  if (forward)
    return std::span<const Piece>(pieces_.data(), static_cast<std::size_t>(merged.pieces));
  return Reordered(merged, tables, ordered_.data());
}

std::span<const CellChordEntry> HalfOpenWalker::Terms(const Ray& ray, int slot) {
  CellChordEntry* out = terms_[static_cast<std::size_t>(slot)].data();
  const std::optional<std::span<const Piece>> pieces = Merges(ray) ? Merge(ray) : std::nullopt;
  if (!pieces) {
    detail::EntrySink<detail::WriteEntries> sink{{out}, cell_count_};
    half_open::Walk(block_length_, cell_count_, ray, sink);
    return {out, sink.store.count};
  }
  // The chords in a pass of their own: no chain runs from one to the next.
  std::size_t count = 0;
  for (const Piece& piece : *pieces) {
    const double chord = detail::Distance(piece.dx, piece.dy);
    out[count] = {piece.cell, chord};
    count += chord > 0;  // a sliver whose square underflows is no chord
  }
  return {out, count};
}

namespace {

template <typename Value>
double SumOf(std::span<const CellChordEntry> terms, const Value* values, double sum = 0) {
  for (const CellChordEntry& t : terms)
    sum = AddRounded(sum,
                     static_cast<long double>(values[t.cell]) * static_cast<long double>(t.chord));
  return sum;
}

// Four sums side by side, so that their chains of extended additions overlap.
template <typename Value>
void FourSums(const std::span<const CellChordEntry> (&terms)[4], const Value* values,
              double* sums) {
  using ld = long double;
  const std::size_t common =
      std::min({terms[0].size(), terms[1].size(), terms[2].size(), terms[3].size()});
  const CellChordEntry *a = terms[0].data(), *b = terms[1].data(), *c = terms[2].data(),
                       *d = terms[3].data();
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t i = 0; i < common; ++i) {
    s0 = AddRounded(s0, static_cast<ld>(values[a[i].cell]) * static_cast<ld>(a[i].chord));
    s1 = AddRounded(s1, static_cast<ld>(values[b[i].cell]) * static_cast<ld>(b[i].chord));
    s2 = AddRounded(s2, static_cast<ld>(values[c[i].cell]) * static_cast<ld>(c[i].chord));
    s3 = AddRounded(s3, static_cast<ld>(values[d[i].cell]) * static_cast<ld>(d[i].chord));
  }
  const double started[4] = {s0, s1, s2, s3};
  for (std::size_t j = 0; j < 4; ++j)
    sums[j] = SumOf(terms[j].subspan(common), values, started[j]);
}

template <typename Value>
void Sums(HalfOpenWalker& walker, std::span<const Ray> rays, std::span<const Value> values,
          std::span<double> sums) {
  assert(sums.size() == rays.size());
  for (std::size_t first = 0; first < rays.size(); first += 4) {
    const std::size_t count = std::min<std::size_t>(4, rays.size() - first);
    std::span<const CellChordEntry> terms[4];
    for (std::size_t j = 0; j < count; ++j)
      terms[j] = walker.Terms(rays[first + j], static_cast<int>(j));
    if (count == 4) {
      FourSums(terms, values.data(), sums.data() + first);
      continue;
    }
    for (std::size_t j = 0; j < count; ++j)
      sums[first + j] = SumOf(terms[j], values.data());
  }
}

}  // namespace

void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const double> cell_values, std::span<double> sums) {
  Sums(walker, rays, cell_values, sums);
}

void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const long double> cell_values, std::span<double> sums) {
  Sums(walker, rays, cell_values, sums);
}

}  // namespace pelimor
