// The picture of a pass: the scene cleared, the grid with its met cells, the ray on top.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pass/drawing_surface.h"
#include "pass/projection.h"

namespace pelimor {
namespace detail {
class BoundedDrawing;
}

struct CellPosition {
  std::int32_t row;
  std::int32_t column;
  friend auto operator<=>(CellPosition, CellPosition) = default;
};

// Pen and brush white, then the scene's square (0, 0, D, D).
void ClearScene(DrawingSurface& surface, const SceneLayout& layout);

// Draws the cells of a traced pass on a surface. Without bounds the surface receives every
// operation in visiting order: for each cell pen black and brush white, for a met cell brush
// yellow and the ray, then the cell's rectangle, one pixel wider and higher than the cell.
// With bounds it receives fewer operations that leave the same pixels.
class SceneDrawing {
 public:
  SceneDrawing(DrawingSurface& surface, std::int32_t block_length, std::int32_t cell_count,
               const SceneLayout& layout, const Ray& ray);
  ~SceneDrawing();
  SceneDrawing(const SceneDrawing&) = delete;
  SceneDrawing& operator=(const SceneDrawing&) = delete;

  // Whether a met cell there can change the surface; Draw needs only those.
  bool Shows(CellPosition cell) const;

  // Drops from `met` (in visiting order) the cells that no drawing ending at `next` or later
  // can show, so that a pass over billions of cells keeps only the few it may still draw.
  void Forget(std::vector<CellPosition>& met, CellPosition next) const;

  // The cells before `stop` in visiting order (all of them without `stop`), `met` listing
  // the met ones among them in visiting order, then the ray. `stop` is the met cell whose
  // text failed: its rectangle is not drawn, but its ray is.
  void Draw(std::span<const CellPosition> met, std::optional<CellPosition> stop);

 private:
  void DrawEveryCell(std::span<const CellPosition> met, std::optional<CellPosition> stop);
  void DrawRay();

  DrawingSurface& surface_;
  std::int32_t block_length_;
  std::int32_t cell_count_;
  std::int32_t origin_;
  Ray ray_;
  bool bounded_surface_ = false;
  std::unique_ptr<detail::BoundedDrawing> bounded_;  // null without cells or bounds
};

}  // namespace pelimor
