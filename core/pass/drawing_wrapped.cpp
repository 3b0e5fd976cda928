// Drawing a grid whose bounds wrap: a rectangle may cover the whole surface, hiding every
// earlier one, so each drawing starts from the last such cell; the rows and columns whose
// rectangles reach the surface are found through the progression of their bounds.
#include <algorithm>
#include <vector>

#include "pass/drawing_detail.h"
#include "pass/wrapped_grid.h"

namespace pelimor::detail {
namespace {

constexpr std::int64_t kTwo32 = std::int64_t{1} << 32;

class WrappedGridDrawing final : public BoundedDrawing {
 public:
  WrappedGridDrawing(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                     SurfaceBounds bounds)
      : grid_(block_length, cell_count, origin) {
    AddSurfaceRanges(bounds.height, drawn_rows_, full_rows_);
    AddSurfaceRanges(bounds.width, drawn_columns_, full_columns_);
  }

  bool Shows(CellPosition cell) const override {
    return Within(drawn_rows_, cell.row) && Within(drawn_columns_, cell.column);
  }

  // A met cell stays hidden when a later cell covers the whole surface, or when a later
  // cell of its row is as wide as the surface: Draw starts after both.
  void Forget(std::vector<CellPosition>& met, CellPosition next) const override {
    const std::int64_t n = grid_.CellCount();
    const CellPosition first = FirstVisible(next.row, next.column);
    const std::int64_t wide_in_rows_before = grid_.PreviousIn(full_columns_, 0, n - 1).value_or(-1);
    const std::int64_t wide_in_this_row =
        grid_.PreviousIn(full_columns_, 0, std::int64_t{next.column} - 1).value_or(-1);
    std::erase_if(met, [&](CellPosition cell) {
      const std::int64_t wide = cell.row < next.row ? wide_in_rows_before : wide_in_this_row;
      return cell < first || cell.column < wide;
    });
  }

  void Draw(DrawingSurface& surface, std::span<const CellPosition> met,
            std::optional<CellPosition> stop) const override {
    const std::int64_t n = grid_.CellCount();
    const std::int64_t end_row = stop ? stop->row : n - 1;
    const std::int64_t end_column = stop ? stop->column : n;  // cells before it are drawn
    const CellPosition from = FirstVisible(end_row, end_column);

    surface.SetPenColour(clBlack);
    BrushKeeper brush(surface);
    MetCursor cursor(met);
    for (auto r = grid_.NextIn(drawn_rows_, from.row, end_row); r;
         r = grid_.NextIn(drawn_rows_, *r + 1, end_row)) {
      const std::int64_t last = *r == end_row ? end_column - 1 : n - 1;
      std::int64_t first = *r == from.row ? from.column : 0;
      // A rectangle as wide as the surface hides the earlier ones of its row.
      if (const auto full = grid_.PreviousIn(full_columns_, first, last))
        first = *full;
      const std::int32_t top = grid_.Start(*r), bottom = grid_.End(*r);
      for (auto i = grid_.NextIn(drawn_columns_, first, last); i;
           i = grid_.NextIn(drawn_columns_, *i + 1, last)) {
        const std::int32_t left = grid_.Start(*i), right = grid_.End(*i);
        brush.Set(cursor.IsMet({static_cast<std::int32_t>(*r), static_cast<std::int32_t>(*i)})
                      ? clYellow
                      : clWhite);
        surface.Rectangle(left, top, Wrap(std::int64_t{right} + 1), Wrap(std::int64_t{bottom} + 1));
      }
    }
  }

 private:
  // Whether index k's bound lies in one of the ranges.
  bool Within(const URanges& ranges, std::int64_t k) const {
    const auto u =
        static_cast<std::uint64_t>(std::int64_t{grid_.Start(k)} + (std::int64_t{1} << 31));
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const U32Range& r) { return u >= r.lo && u <= r.hi; });
  }

  static constexpr std::int32_t Wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }

  // Bounds s of the rows (columns) whose rectangle from s to s + L + 1 meets [0, size), or
  // covers all of it. The wrapped end makes two pieces, each a shift of s.
  void AddSurfaceRanges(std::int64_t size, URanges& meets, URanges& covers) const {
    const std::int64_t c = std::int64_t{grid_.BlockLength()} + 1;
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
      AddSignedRange(std::max(p.first, 1 - high), std::min(p.last, size - 1 - low), meets);
      AddSignedRange(std::max(p.first, size - high), std::min(p.last, -low), covers);
    }
  }

  // The last cell before (end_row, end_column) in visiting order whose rectangle covers the
  // whole surface, or the first cell when there is none.
  CellPosition FirstVisible(std::int64_t end_row, std::int64_t end_column) const {
    const std::int64_t n = grid_.CellCount();
    auto row = grid_.PreviousIn(full_rows_, 0, end_row);
    if (!row)
      return {0, 0};
    auto column = grid_.PreviousIn(full_columns_, 0, *row == end_row ? end_column - 1 : n - 1);
    if (!column && *row == end_row) {
      row = grid_.PreviousIn(full_rows_, 0, end_row - 1);
      if (row)
        column = grid_.PreviousIn(full_columns_, 0, n - 1);
    }
    if (!row || !column)
      return {0, 0};
    return {static_cast<std::int32_t>(*row), static_cast<std::int32_t>(*column)};
  }

  WrappedGrid grid_;
  URanges drawn_rows_, full_rows_, drawn_columns_, full_columns_;
};

}  // namespace

std::unique_ptr<BoundedDrawing> MakeWrappedGridDrawing(std::int32_t block_length,
                                                       std::int32_t cell_count, std::int32_t origin,
                                                       SurfaceBounds bounds) {
  return std::make_unique<WrappedGridDrawing>(block_length, cell_count, origin, bounds);
}

}  // namespace pelimor::detail
