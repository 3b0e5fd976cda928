#include "projection.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "number_text.h"
#include "progression.h"

namespace pelimor {
namespace {

using ld = long double;

// Two's-complement wrap-around, as the 32-bit layout arithmetic is defined to behave.
constexpr std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
constexpr std::int32_t Add(std::int32_t a, std::int32_t b) {
  return Wrap(std::int64_t{a} + b);
}
constexpr std::int32_t Mul(std::int32_t a, std::int32_t b) {
  return Wrap(std::int64_t{a} * b);
}
constexpr bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return -FloorDiv(-a, b);
}

// Drawing coordinates truncate toward zero; values beyond 32 bits wrap as the
// integer parameters of the drawing calls would.
std::int32_t TruncToInt32(double v) {
  assert(std::isfinite(v) && std::fabs(v) < 9.0e18);
  return Wrap(static_cast<std::int64_t>(v));
}

struct Span {
  std::int64_t first;
  std::int64_t last;  // inclusive; empty when last < first
  bool Empty() const { return last < first; }
  bool Contains(std::int64_t i) const { return i >= first && i <= last; }
};

constexpr Span kEmpty{0, -1};

// The indices i in [0, n) for which the extent [lo + i*step, hi + i*step) meets [0, limit).
Span IndicesMeeting(std::int64_t lo, std::int64_t hi, std::int64_t step, std::int64_t n,
                    std::int64_t limit) {
  if (lo >= hi || limit <= 0 || n <= 0)
    return kEmpty;
  Span s{0, n - 1};
  if (step == 0)
    return (hi >= 1 && lo <= limit - 1) ? s : kEmpty;
  // hi + i*step >= 1 and lo + i*step <= limit - 1
  if (step > 0) {
    s.first = std::max(s.first, CeilDiv(1 - hi, step));
    s.last = std::min(s.last, FloorDiv(limit - 1 - lo, step));
  } else {
    s.last = std::min(s.last, FloorDiv(1 - hi, step));
    s.first = std::max(s.first, CeilDiv(limit - 1 - lo, step));
  }
  return s;
}

class Pass {
 public:
  Pass(const ProjectionRequest& request, const ValueSource& values, DrawingSurface& surface,
       const ChordOverflow& on_overflow)
      : request_(request),
        values_(values),
        surface_(surface),
        on_overflow_(on_overflow),
        layout_(LayoutScene(request.blockLength, request.cellCount)),
        progression_(
            static_cast<std::uint32_t>(std::int64_t{layout_.gridOrigin} + (std::int64_t{1} << 31)),
            static_cast<std::uint32_t>(request.blockLength)) {}

  ProjectionResult Run() {
    const std::int32_t n = request_.cellCount;
    line_ = "DEG = " + request_.angleText + " ; X = ";

    surface_.SetPenColour(clWhite);
    surface_.SetBrushColour(clWhite);
    surface_.Rectangle(0, 0, layout_.sceneSide, layout_.sceneSide);

    ray_ = PlaceRay(layout_, request_.angle);
    if (!std::isfinite(ray_.p1.x) || !std::isfinite(ray_.p1.y) || !std::isfinite(ray_.p2.x) ||
        !std::isfinite(ray_.p2.y)) {
      throw std::domain_error("Invalid floating point operation");
    }
    ray_x1_ = TruncToInt32(ray_.p1.x);
    ray_y1_ = TruncToInt32(ray_.p1.y);
    ray_x2_ = TruncToInt32(ray_.p2.x);
    ray_y2_ = TruncToInt32(ray_.p2.y);

    if (n >= 1) {
      const std::optional<SurfaceBounds> bounds = surface_.Bounds();
      if (!bounds) {
        VisitEveryCell();
      } else if (NoWrap()) {
        VisitClipped(*bounds);
      } else {
        VisitWrapped(*bounds);
      }
      // The pen every visited cell leaves behind, which a clipped visit may not have set.
      if (bounds)
        surface_.SetPenColour(clBlack);
    }
    DrawRay();

    line_.back() = '=';
    line_ += ' ';
    line_ += FormatReal(sum_, request_.format);
    return {std::move(line_), sum_};
  }

 private:
  std::int32_t Left(std::int64_t i) const {
    return Add(layout_.gridOrigin, Mul(static_cast<std::int32_t>(i), request_.blockLength));
  }

  void DrawRay() {
    surface_.MoveTo(ray_x1_, ray_y1_);
    surface_.LineTo(ray_x2_, ray_y2_);
  }

  // True when every cell bound, and every bound + 1, is the exact value of its formula.
  bool NoWrap() const {
    const std::int64_t l = request_.blockLength;
    const std::int64_t n = request_.cellCount;
    if (!FitsInt32(l * n))
      return false;
    const std::int64_t o = layout_.gridOrigin;
    for (const std::int64_t v : {o, o + (n - 1) * l, o + l, o + n * l, o + l + 1, o + n * l + 1}) {
      if (!FitsInt32(v))
        return false;
    }
    return true;
  }

  // Columns of row r (exact bounds top, bottom) whose cell the line can keep a crossing of.
  // The crossings are within a millionth of a pixel of the true line for every bound that
  // fits 32 bits, so a whole pixel of slack can never reject a met cell.
  Span Candidates(std::int64_t top, std::int64_t bottom) const {
    const std::int64_t l = request_.blockLength;
    const std::int64_t n = request_.cellCount;
    if (l <= 0)
      return kEmpty;  // every acceptance interval is empty
    if (ray_.p1.x == ray_.p2.x && ray_.p1.y == ray_.p2.y)
      return kEmpty;  // no edge has a crossing
    // Infinite for a horizontal line within the band, which then meets every column.
    const auto [xa, xb] = XRange(ld(top) - 1, ld(bottom) + 1);
    if (!(xa <= xb))
      return kEmpty;
    const ld o = layout_.gridOrigin;
    // left - 1 <= xb and right + 1 >= xa, with one more column either side for rounding here.
    const ld hi = std::floor((xb + 1 - o) / ld(l)) + 1;
    const ld lo = std::ceil((xa - 1 - o - ld(l)) / ld(l)) - 1;
    const ld last = std::min(hi, ld(n - 1));
    const ld first = std::max(lo, ld{0});
    if (first > last)
      return kEmpty;
    return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
  }

  double Chord(std::int32_t left, std::int32_t top) const {
    const std::int32_t right = Add(left, request_.blockLength);
    const std::int32_t bottom = Add(top, request_.blockLength);
    return CellChord(ray_.p1, ray_.p2, left, top, right, bottom, on_overflow_);
  }

  // Lists the cell in the line and adds its term; throws when its text is not a number.
  void TakeMetCell(std::int64_t r, std::int64_t i, double chord) {
    const std::string text =
        values_.CellText(static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(r + 1));
    if (line_.size() + text.size() > kMaxLineLength) {
      // Many met cells or a few long texts: the numbers tell which.
      throw std::length_error("The result line would pass " + std::to_string(kMaxLineLength >> 20) +
                              " MiB: at row " + std::to_string(r + 1) + ", column " +
                              std::to_string(i + 1) + ", whose text is " +
                              std::to_string(text.size()) + " bytes long, it would be at least " +
                              std::to_string(line_.size() + text.size()) + " bytes long");
    }
    line_ += " ( ";
    line_ += text;
    line_ += " * ";
    line_ += FormatReal(chord, request_.format);
    line_ += " ) +";
    if (!has_cached_value_ || text != cached_text_) {
      cached_value_ = ParseReal(text, request_.format);
      cached_text_ = text;
      has_cached_value_ = true;
    }
    sum_ = static_cast<double>(ld{sum_} + cached_value_ * ld{chord});
  }

  void DrawCell(std::int32_t left, std::int32_t top) {
    surface_.Rectangle(left, top, Add(Add(left, request_.blockLength), 1),
                       Add(Add(top, request_.blockLength), 1));
  }

  // Every operation in visiting order, for surfaces without bounds.
  void VisitEveryCell() {
    const std::int32_t n = request_.cellCount;
    const bool no_wrap = NoWrap();
    for (std::int64_t r = 0; r < n; ++r) {
      const std::int32_t top = Left(r);
      const Span candidates =
          no_wrap ? Candidates(top, std::int64_t{top} + request_.blockLength) : Span{0, n - 1};
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t left = Left(i);
        surface_.SetPenColour(clBlack);
        surface_.SetBrushColour(clWhite);
        const double chord = candidates.Contains(i) ? Chord(left, top) : kChordMiss;
        if (chord != kChordMiss) {
          surface_.SetBrushColour(clYellow);
          DrawRay();
          TakeMetCell(r, i, chord);
        }
        DrawCell(left, top);
      }
    }
  }

  // On a surface with bounds, the rays drawn for met cells only ever repaint pixels that
  // the final ray paints again, so one ray after the last rectangle gives the same picture;
  // when a cell's text fails, that ray is drawn before the error leaves.
  void TakeMetCellOrDrawRay(std::int64_t r, std::int64_t i, double chord) {
    try {
      TakeMetCell(r, i, chord);
    } catch (...) {
      FlushStrip();
      surface_.SetPenColour(clBlack);
      DrawRay();
      throw;
    }
  }

  // A bounded surface keeps its colours between operations, so setting the one it has
  // changes nothing.
  void SetBrush(Colour colour) {
    if (colour == brush_)
      return;
    surface_.SetBrushColour(colour);
    brush_ = colour;
  }

  // Visits only the cells that the line may meet or whose rectangle reaches the bounds.
  void VisitClipped(const SurfaceBounds& bounds) {
    surface_.SetPenColour(clBlack);
    surface_.SetBrushColour(brush_);
    const std::int64_t l = request_.blockLength;
    const std::int64_t o = layout_.gridOrigin;
    // Identical cells when L is 0: one rectangle paints what all of them would.
    const std::int64_t n = l == 0 ? 1 : request_.cellCount;
    const std::int64_t lo = o + std::min<std::int64_t>(0, l + 1);
    const std::int64_t hi = o + std::max<std::int64_t>(0, l + 1);
    const Span rows = IndicesMeeting(lo, hi, l, n, bounds.height);
    const Span columns = IndicesMeeting(lo, hi, l, n, bounds.width);

    // Without positive cells nothing can be met, and only the rows on the bounds matter.
    const Span visited_rows = l > 0 ? Span{0, n - 1} : rows;
    for (std::int64_t r = visited_rows.first; r <= visited_rows.last; ++r) {
      const std::int64_t top = o + r * l;
      const Span candidates = Candidates(top, top + l);
      const Span drawn = rows.Contains(r) ? columns : kEmpty;
      if (candidates.Empty() && drawn.Empty())
        continue;

      auto visit = [&](std::int64_t i) {
        const auto left = static_cast<std::int32_t>(o + i * l);
        const double chord =
            candidates.Contains(i) ? Chord(left, static_cast<std::int32_t>(top)) : kChordMiss;
        const bool met = chord != kChordMiss;
        if (met)
          TakeMetCellOrDrawRay(r, i, chord);
        if (!drawn.Contains(i))
          return;
        if (l == 1) {
          AddToStrip(left, static_cast<std::int32_t>(top));
        } else {
          SetBrush(met ? clYellow : clWhite);
          DrawCell(left, static_cast<std::int32_t>(top));
        }
      };
      // The two spans in column order, overlapping columns once.
      Span a = candidates, b = drawn;
      if (a.Empty() || (!b.Empty() && b.first < a.first))
        std::swap(a, b);
      for (std::int64_t i = a.first; i <= a.last; ++i)
        visit(i);
      for (std::int64_t i = std::max(b.first, a.last + 1); i <= b.last; ++i)
        visit(i);
      FlushStrip();
    }
  }

  // With L = 1 every cell's rectangle is 2 x 2 and all outline, so the cells drawn side by
  // side in a row paint exactly one strip two pixels high, whatever their order.
  void AddToStrip(std::int32_t left, std::int32_t top) {
    if (strip_length_ > 0 && left == strip_left_ + strip_length_) {
      ++strip_length_;
      return;
    }
    FlushStrip();
    strip_left_ = left;
    strip_top_ = top;
    strip_length_ = 1;
  }

  void FlushStrip() {
    if (strip_length_ == 0)
      return;
    surface_.Rectangle(strip_left_, strip_top_, strip_left_ + strip_length_ + 1, strip_top_ + 2);
    strip_length_ = 0;
  }

  // --- Scenes whose 32-bit bounds wrap around ---------------------------------------------
  // Row and column k both have the bounds s = Left(k) and e = s + L (wrapped); with
  // u = s + 2^31 the values u(k) = (O + 2^31 + k L) mod 2^32 form one progression, so the
  // rows and columns whose bounds fall in a range are found without visiting the others.
  // The cells are visited first for their chords and terms, then drawn, each drawing
  // skipping the cells that a later rectangle covers on the whole surface.

  using Ranges = std::vector<detail::U32Range>;

  static constexpr std::int64_t kTwo31 = std::int64_t{1} << 31;
  static constexpr std::int64_t kTwo32 = std::int64_t{1} << 32;

  // [a, b] in signed coordinates as a range of u, clamped to 32 bits.
  static void AddSigned(std::int64_t a, std::int64_t b, Ranges& out) {
    a = std::max<std::int64_t>(a, INT32_MIN);
    b = std::min<std::int64_t>(b, INT32_MAX);
    if (a <= b) {
      out.push_back(
          {static_cast<std::uint64_t>(a + kTwo31), static_cast<std::uint64_t>(b + kTwo31)});
    }
  }

  // The same for real bounds, widened outward to whole numbers.
  static void AddReal(ld a, ld b, Ranges& out) {
    if (!(a <= b))
      return;
    const ld lo = std::max<ld>(a, ld(INT32_MIN) - 2), hi = std::min<ld>(b, ld(INT32_MAX) + 2);
    if (lo > hi)
      return;
    AddSigned(static_cast<std::int64_t>(std::floor(lo)), static_cast<std::int64_t>(std::ceil(hi)),
              out);
  }

  // The u whose u + shift (mod 2^32) lies in one of `ranges`.
  static void AddShifted(const Ranges& ranges, std::int64_t shift, Ranges& out) {
    for (const detail::U32Range& r : ranges) {
      const auto lo =
          static_cast<std::uint64_t>(((std::int64_t(r.lo) - shift) % kTwo32 + kTwo32) % kTwo32);
      const std::uint64_t hi = lo + (r.hi - r.lo);
      if (hi < std::uint64_t(kTwo32)) {
        out.push_back({lo, hi});
      } else {
        out.push_back({lo, std::uint64_t(kTwo32) - 1});
        out.push_back({0, hi - std::uint64_t(kTwo32)});
      }
    }
  }

  static void AddIntersection(const Ranges& a, detail::U32Range b, Ranges& out) {
    for (const detail::U32Range& r : a) {
      const std::uint64_t lo = std::max(r.lo, b.lo), hi = std::min(r.hi, b.hi);
      if (lo <= hi)
        out.push_back({lo, hi});
    }
  }

  std::optional<std::int64_t> NextIn(const Ranges& ranges, std::int64_t first,
                                     std::int64_t last) const {
    std::optional<std::int64_t> best;
    for (const detail::U32Range& r : ranges) {
      if (first > last)
        break;
      const auto k = progression_.NextIn(r, static_cast<std::uint64_t>(first),
                                         static_cast<std::uint64_t>(last));
      if (k) {
        best = static_cast<std::int64_t>(*k);
        last = *best - 1;  // later ranges only matter below it
      }
    }
    return best;
  }

  std::optional<std::int64_t> PreviousIn(const Ranges& ranges, std::int64_t first,
                                         std::int64_t last) const {
    std::optional<std::int64_t> best;
    if (first > last)
      return best;
    for (const detail::U32Range& r : ranges) {
      const auto k = progression_.PreviousIn(r, static_cast<std::uint64_t>(first),
                                             static_cast<std::uint64_t>(last));
      if (k && (!best || static_cast<std::int64_t>(*k) > *best))
        best = static_cast<std::int64_t>(*k);
    }
    return best;
  }

  // Cells whose bound s gives an upper bound e = s + L in the same turn: proper cells, of
  // width L, or 2^32 + L when L < 0 and the sum wraps.
  detail::U32Range ProperU() const {
    const std::int64_t l = request_.blockLength;
    if (l > 0)
      return {0, static_cast<std::uint64_t>(kTwo32 - 1 - l)};
    if (l < 0)
      return {0, static_cast<std::uint64_t>(-l - 1)};
    return {1, 0};  // empty
  }
  std::int64_t ProperWidth() const {
    const std::int64_t l = request_.blockLength;
    return l >= 0 ? l : kTwo32 + l;
  }

  // The line's x at height y, and y at x; for lines that are not horizontal or vertical.
  ld XAt(ld y) const {
    return ld{ray_.p2.x} +
           (y - ld{ray_.p2.y}) * (ld{ray_.p1.x} - ld{ray_.p2.x}) / (ld{ray_.p1.y} - ld{ray_.p2.y});
  }
  ld YAt(ld x) const {
    return ld{ray_.p2.y} +
           (x - ld{ray_.p2.x}) * (ld{ray_.p1.y} - ld{ray_.p2.y}) / (ld{ray_.p1.x} - ld{ray_.p2.x});
  }
  bool Horizontal() const { return ray_.p1.y == ray_.p2.y; }
  bool Vertical() const { return ray_.p1.x == ray_.p2.x; }

  // Where the line is, as [lo, hi] of one coordinate while the other runs over [a, b].
  std::pair<ld, ld> YRange(ld a, ld b) const {
    if (Vertical()) {
      if (ray_.p1.x >= a && ray_.p1.x <= b)
        return {-std::numeric_limits<ld>::infinity(), std::numeric_limits<ld>::infinity()};
      return {1, 0};
    }
    const ld ya = YAt(a), yb = YAt(b);
    return {std::min(ya, yb), std::max(ya, yb)};
  }
  std::pair<ld, ld> XRange(ld a, ld b) const {
    if (Horizontal()) {
      if (ray_.p1.y >= a && ray_.p1.y <= b)
        return {-std::numeric_limits<ld>::infinity(), std::numeric_limits<ld>::infinity()};
      return {1, 0};
    }
    const ld xa = XAt(a), xb = XAt(b);
    return {std::min(xa, xb), std::max(xa, xb)};
  }

  // Rows that may hold a met cell: every kept crossing lies on the line within the 32-bit
  // plane, at the row's top or bottom, or inside the row when it is proper.
  Ranges CandidateRows() const {
    Ranges rows;
    if (ray_.p1.x == ray_.p2.x && ray_.p1.y == ray_.p2.y)
      return rows;
    const auto [ya, yb] = YRange(ld(INT32_MIN) - 2, ld(INT32_MAX) + 2);
    Ranges on_line;
    AddReal(ya - 1, yb + 1, on_line);
    rows = on_line;
    AddShifted(on_line, request_.blockLength, rows);  // bottoms on the line
    Ranges inside;
    AddReal(ya - 1 - ld(ProperWidth()), yb + 1, inside);
    AddIntersection(inside, ProperU(), rows);
    return rows;
  }

  // Columns of one row that may hold a met cell, by the same argument.
  Ranges CandidateColumns(std::int32_t top, std::int32_t bottom) const {
    Ranges columns;
    const ld width = ProperWidth();
    if (!Horizontal()) {
      for (const std::int32_t y : {top, bottom}) {
        const ld x = XAt(y);
        Ranges at;
        AddReal(x - width - 1, x + 1, at);
        AddIntersection(at, ProperU(), columns);
      }
    }
    if (bottom > top && !Vertical()) {
      const auto [xa, xb] = XRange(ld(top) - 1, ld(bottom) + 1);
      Ranges lefts;
      AddReal(xa - 1, xb + 1, lefts);
      columns.insert(columns.end(), lefts.begin(), lefts.end());
      AddShifted(lefts, request_.blockLength, columns);  // right edges on the line
    }
    return columns;
  }

  // Bounds s of the rows (columns) whose rectangle from s to s + L + 1 meets [0, size), or
  // covers all of it. The wrapped end makes two pieces, each a shift of s.
  void SurfaceRanges(std::int64_t size, Ranges& meets, Ranges& covers) const {
    const std::int64_t c = std::int64_t{request_.blockLength} + 1;
    struct Piece {
      std::int64_t first, last, shift;
    };
    const Piece pieces[2] = {
        c >= 0 ? Piece{INT32_MIN, INT32_MAX - c, c} : Piece{INT32_MIN - c, INT32_MAX, c},
        c >= 0 ? Piece{INT32_MAX - c + 1, INT32_MAX, c - kTwo32}
               : Piece{INT32_MIN, INT32_MIN - c - 1, c + kTwo32}};
    for (const Piece& p : pieces) {
      if (p.first > p.last || p.shift == 0)
        continue;
      const std::int64_t low = std::min<std::int64_t>(0, p.shift),
                         high = std::max<std::int64_t>(0, p.shift);
      AddSigned(std::max(p.first, 1 - high), std::min(p.last, size - 1 - low), meets);
      AddSigned(std::max(p.first, size - high), std::min(p.last, -low), covers);
    }
  }

  void VisitWrapped(const SurfaceBounds& bounds) {
    const std::int64_t n = request_.cellCount;
    const Ranges rows = CandidateRows();
    std::int64_t end_row = n - 1, end_column = n;  // cells before this one were visited
    try {
      for (auto r = NextIn(rows, 0, n - 1); r; r = NextIn(rows, *r + 1, n - 1)) {
        const std::int32_t top = Left(*r);
        const Ranges columns = CandidateColumns(top, Add(top, request_.blockLength));
        for (auto i = NextIn(columns, 0, n - 1); i; i = NextIn(columns, *i + 1, n - 1)) {
          end_row = *r;
          end_column = *i;
          const double chord = Chord(Left(*i), top);
          if (chord != kChordMiss)
            TakeMetCell(*r, *i, chord);
        }
      }
    } catch (...) {
      DrawWrapped(bounds, end_row, end_column);
      surface_.SetPenColour(clBlack);
      DrawRay();
      throw;
    }
    DrawWrapped(bounds, n - 1, n);
  }

  // Draws the cells before (end_row, end_column) in visiting order, from the last one whose
  // rectangle covers the whole surface on.
  void DrawWrapped(const SurfaceBounds& bounds, std::int64_t end_row, std::int64_t end_column) {
    const std::int64_t n = request_.cellCount;
    Ranges drawn_rows, full_rows, drawn_columns, full_columns;
    SurfaceRanges(bounds.height, drawn_rows, full_rows);
    SurfaceRanges(bounds.width, drawn_columns, full_columns);

    std::int64_t first_row = 0, first_column = 0;
    auto last_full_row = PreviousIn(full_rows, 0, end_row);
    if (last_full_row) {
      auto column = PreviousIn(full_columns, 0, *last_full_row == end_row ? end_column - 1 : n - 1);
      if (!column && *last_full_row == end_row) {
        last_full_row = PreviousIn(full_rows, 0, end_row - 1);
        if (last_full_row)
          column = PreviousIn(full_columns, 0, n - 1);
      }
      if (last_full_row && column) {
        first_row = *last_full_row;
        first_column = *column;
      }
    }

    surface_.SetPenColour(clBlack);
    for (auto r = NextIn(drawn_rows, first_row, end_row); r;
         r = NextIn(drawn_rows, *r + 1, end_row)) {
      const std::int64_t last = *r == end_row ? end_column - 1 : n - 1;
      std::int64_t first = *r == first_row ? first_column : 0;
      // A rectangle as wide as the surface hides the earlier ones of its row.
      if (const auto full = PreviousIn(full_columns, first, last))
        first = *full;
      const std::int32_t top = Left(*r);
      for (auto i = NextIn(drawn_columns, first, last); i;
           i = NextIn(drawn_columns, *i + 1, last)) {
        const std::int32_t left = Left(*i);
        const bool met = CellChord(ray_.p1, ray_.p2, left, top, Add(left, request_.blockLength),
                                   Add(top, request_.blockLength), {}) != kChordMiss;
        SetBrush(met ? clYellow : clWhite);
        DrawCell(left, top);
      }
    }
  }

  const ProjectionRequest& request_;
  const ValueSource& values_;
  DrawingSurface& surface_;
  const ChordOverflow& on_overflow_;
  const SceneLayout layout_;
  // The bounds u = s + 2^31 of rows and columns k, for scenes that wrap.
  const detail::Progression progression_;

  Ray ray_{};
  std::int32_t ray_x1_ = 0, ray_y1_ = 0, ray_x2_ = 0, ray_y2_ = 0;
  std::string line_;
  double sum_ = 0.0;
  Colour brush_ = clWhite;  // of a bounded surface, once VisitClipped has set it
  std::int32_t strip_left_ = 0, strip_top_ = 0, strip_length_ = 0;

  // Neighbouring cells mostly hold the same text; parsing is a pure function of it.
  std::string cached_text_;
  long double cached_value_ = 0.0L;
  bool has_cached_value_ = false;
};

}  // namespace

SceneLayout LayoutScene(std::int32_t block_length, std::int32_t cell_count) {
  SceneLayout s{};
  s.gridSide = Mul(block_length, cell_count);
  // |W| <= 2^31, so the rounded-up quotient always fits 32 bits.
  const double half_diagonal = static_cast<double>(ld(s.gridSide) / std::sqrt(2.0L));
  s.rayReach = static_cast<std::int32_t>(std::ceil(half_diagonal));
  s.sceneSide = Add(Mul(2, s.rayReach), 10);
  s.centre = s.sceneSide / 2;
  s.gridOrigin = Add(s.centre, -(s.gridSide / 2));
  return s;
}

double AngleToRadians(double degrees) {
  constexpr long double kOneOver180 = 1.0L / 180.0L;
  return static_cast<double>(ld{degrees} * ld{std::numbers::pi} * kOneOver180);
}

Ray PlaceRay(const SceneLayout& layout, double angle_degrees) {
  const double a1 = static_cast<double>(ld{90} - ld{angle_degrees});
  const double a2 = static_cast<double>(ld{90} - ld{angle_degrees} + ld{180});
  const double phi1 = AngleToRadians(a1);
  const double phi2 = AngleToRadians(a2);
  const ld reach = layout.rayReach;
  const double h = layout.centre;
  // Each product is rounded to double before ceil: that rounding decides pixels.
  const auto up = [](ld product) { return std::ceil(static_cast<double>(product)); };
  Ray ray{};
  ray.p1.x = up(std::cos(ld{phi1}) * reach) + h;
  ray.p1.y = h - up(std::sin(ld{phi1}) * reach);
  ray.p2.x = up(std::cos(ld{phi2}) * reach) + h;
  ray.p2.y = h - up(std::sin(ld{phi2}) * reach);
  return ray;
}

ProjectionResult ComputeProjection(const ProjectionRequest& request, const ValueSource& values,
                                   DrawingSurface& surface, const ChordOverflow& on_overflow) {
  return Pass(request, values, surface, on_overflow).Run();
}

}  // namespace pelimor
