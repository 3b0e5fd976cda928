// The drawings for surfaces with bounds: only what can change a kept pixel.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pass/drawing.h"

namespace pelimor::detail {

class BoundedDrawing {
 public:
  virtual ~BoundedDrawing() = default;
  virtual bool Shows(CellPosition cell) const = 0;
  // Drops from `met` the cells that no drawing ending at `next` or later shows.
  virtual void Forget(std::vector<CellPosition>& /*met*/, CellPosition /*next*/) const {}
  // The cells before `stop` (all without it); the ray is the caller's.
  virtual void Draw(DrawingSurface& surface, std::span<const CellPosition> met,
                    std::optional<CellPosition> stop) const = 0;
};

// For grids whose bounds are exact, and for grids whose bounds wrap.
std::unique_ptr<BoundedDrawing> MakeExactGridDrawing(std::int32_t block_length,
                                                     std::int32_t cell_count, std::int32_t origin,
                                                     SurfaceBounds bounds);
std::unique_ptr<BoundedDrawing> MakeWrappedGridDrawing(std::int32_t block_length,
                                                       std::int32_t cell_count, std::int32_t origin,
                                                       SurfaceBounds bounds);

// Sets the brush only when it changes: a bounded surface keeps its colours between calls.
class BrushKeeper {
 public:
  explicit BrushKeeper(DrawingSurface& surface) : surface_(surface) {
    surface_.SetBrushColour(brush_);
  }
  void Set(Colour colour) {
    if (colour == brush_)
      return;
    surface_.SetBrushColour(colour);
    brush_ = colour;
  }

 private:
  DrawingSurface& surface_;
  Colour brush_ = clWhite;
};

// Walks a list of met cells in visiting order alongside cells visited in that order.
class MetCursor {
 public:
  explicit MetCursor(std::span<const CellPosition> met) : met_(met) {}
  bool IsMet(CellPosition cell) {
    while (next_ < met_.size() && met_[next_] < cell)
      ++next_;
    return next_ < met_.size() && met_[next_] == cell;
  }

 private:
  std::span<const CellPosition> met_;
  std::size_t next_ = 0;
};

}  // namespace pelimor::detail
