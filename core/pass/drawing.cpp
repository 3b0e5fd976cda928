#include "pass/drawing.h"

#include <algorithm>
#include <cmath>

#include "pass/drawing_detail.h"
#include "pass/wrapped_grid.h"

namespace pelimor {
namespace {

constexpr std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Drawing coordinates truncate toward zero; values beyond 32 bits wrap as the integer
// parameters of the drawing calls would.
std::int32_t TruncToInt32(double v) {
  return Wrap(static_cast<std::int64_t>(v));
}

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return -FloorDiv(-a, b);
}

struct Span {
  std::int64_t first;
  std::int64_t last;  // inclusive; empty when last < first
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

// A grid whose bounds are exact: the rows and the columns whose rectangles reach the bounds
// are two ranges of indices.
class ExactGridDrawing final : public detail::BoundedDrawing {
 public:
  ExactGridDrawing(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                   SurfaceBounds bounds)
      : l_(block_length), o_(origin) {
    // Identical cells when L is 0: one rectangle paints what all of them would.
    const std::int64_t n = l_ == 0 ? 1 : cell_count;
    // A rectangle spans L + 1 pixels from the cell's start, backwards when that is negative.
    const std::int64_t lo = o_ + std::min<std::int64_t>(0, l_ + 1);
    const std::int64_t hi = o_ + std::max<std::int64_t>(0, l_ + 1);
    rows_ = IndicesMeeting(lo, hi, l_, n, bounds.height);
    columns_ = IndicesMeeting(lo, hi, l_, n, bounds.width);
  }

  bool Shows(CellPosition cell) const override {
    return rows_.Contains(cell.row) && columns_.Contains(cell.column);
  }

  void Draw(DrawingSurface& surface, std::span<const CellPosition> met,
            std::optional<CellPosition> stop) const override {
    surface.SetPenColour(clBlack);
    detail::BrushKeeper brush(surface);
    detail::MetCursor cursor(met);
    for (std::int64_t r = rows_.first; r <= rows_.last; ++r) {
      if (stop && r > stop->row)
        break;
      const std::int64_t last = stop && r == stop->row
                                    ? std::min(columns_.last, std::int64_t{stop->column} - 1)
                                    : columns_.last;
      const auto top = static_cast<std::int32_t>(o_ + r * l_);
      if (l_ == 1 && columns_.first <= last) {
        // One-pixel cells make 2 x 2 rectangles that are all outline: a row of them paints
        // one strip two pixels high, whatever their brush.
        const auto left = static_cast<std::int32_t>(o_ + columns_.first);
        surface.Rectangle(left, top, static_cast<std::int32_t>(o_ + last + 2), top + 2);
        continue;
      }
      for (std::int64_t i = columns_.first; i <= last; ++i) {
        const auto left = static_cast<std::int32_t>(o_ + i * l_);
        const CellPosition cell{static_cast<std::int32_t>(r), static_cast<std::int32_t>(i)};
        brush.Set(cursor.IsMet(cell) ? clYellow : clWhite);
        surface.Rectangle(left, top, Wrap(std::int64_t{left} + l_ + 1),
                          Wrap(std::int64_t{top} + l_ + 1));
      }
    }
  }

 private:
  std::int64_t l_;
  std::int64_t o_;
  Span rows_ = kEmpty;
  Span columns_ = kEmpty;
};

}  // namespace

namespace detail {

std::unique_ptr<BoundedDrawing> MakeExactGridDrawing(std::int32_t block_length,
                                                     std::int32_t cell_count, std::int32_t origin,
                                                     SurfaceBounds bounds) {
  return std::make_unique<ExactGridDrawing>(block_length, cell_count, origin, bounds);
}

}  // namespace detail

void ClearScene(DrawingSurface& surface, const SceneLayout& layout) {
  surface.SetPenColour(clWhite);
  surface.SetBrushColour(clWhite);
  surface.Rectangle(0, 0, layout.sceneSide, layout.sceneSide);
}

SceneDrawing::SceneDrawing(DrawingSurface& surface, std::int32_t block_length,
                           std::int32_t cell_count, const SceneLayout& layout, const Ray& ray)
    : surface_(surface),
      block_length_(block_length),
      cell_count_(cell_count),
      origin_(layout.gridOrigin),
      ray_(ray) {
  const std::optional<SurfaceBounds> bounds = surface.Bounds();
  bounded_surface_ = bounds.has_value();
  // A surface that keeps no pixel needs no cell: the pass keeps none of them.
  if (!bounds || cell_count < 1 || bounds->width <= 0 || bounds->height <= 0)
    return;
  if (detail::BoundsWrap(block_length, cell_count, origin_)) {
    bounded_ = detail::MakeWrappedGridDrawing(block_length, cell_count, origin_, *bounds);
  } else {
    bounded_ = detail::MakeExactGridDrawing(block_length, cell_count, origin_, *bounds);
  }
}

SceneDrawing::~SceneDrawing() = default;

bool SceneDrawing::Shows(CellPosition cell) const {
  if (!bounded_surface_)
    return true;
  return bounded_ && bounded_->Shows(cell);
}

void SceneDrawing::Forget(std::vector<CellPosition>& met, CellPosition next) const {
  if (bounded_)
    bounded_->Forget(met, next);
}

void SceneDrawing::Draw(std::span<const CellPosition> met, std::optional<CellPosition> stop) {
  if (!bounded_surface_) {
    DrawEveryCell(met, stop);
  } else if (bounded_) {
    bounded_->Draw(surface_, met, stop);
    // The pen every drawn cell leaves behind, which a bounded drawing may not have set.
    surface_.SetPenColour(clBlack);
  }
  DrawRay();
}

void SceneDrawing::DrawEveryCell(std::span<const CellPosition> met,
                                 std::optional<CellPosition> stop) {
  const std::int64_t l = block_length_;
  detail::MetCursor cursor(met);
  for (std::int32_t r = 0; r < cell_count_; ++r) {
    const std::int32_t top = Wrap(origin_ + std::int64_t{Wrap(std::int64_t{r} * l)});
    for (std::int32_t i = 0; i < cell_count_; ++i) {
      const std::int32_t left = Wrap(origin_ + std::int64_t{Wrap(std::int64_t{i} * l)});
      const CellPosition cell{r, i};
      surface_.SetPenColour(clBlack);
      surface_.SetBrushColour(clWhite);
      if (stop && cell == *stop) {
        surface_.SetBrushColour(clYellow);
        return;  // the ray follows in Draw
      }
      if (cursor.IsMet(cell)) {
        surface_.SetBrushColour(clYellow);
        DrawRay();
      }
      surface_.Rectangle(left, top, Wrap(std::int64_t{Wrap(left + l)} + 1),
                         Wrap(std::int64_t{Wrap(top + l)} + 1));
    }
  }
}

void SceneDrawing::DrawRay() {
  surface_.MoveTo(TruncToInt32(ray_.p1.x), TruncToInt32(ray_.p1.y));
  surface_.LineTo(TruncToInt32(ray_.p2.x), TruncToInt32(ray_.p2.y));
}

}  // namespace pelimor
