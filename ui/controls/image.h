// The picture.
#pragma once

#include <QImage>
#include <QLineF>
#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

#include "controls/frame_pacer.h"
#include "pass/bitmap.h"

class QPainter;

namespace pelimor::ui {

// Shows a Bitmap of its own size at its top-left, unscaled. The bitmap is made, white, the
// first time it is asked for, and kept for the run.
class Image : public QWidget {
 public:
  explicit Image(QWidget* parent);

  // The bitmap, made on first use; the caller draws on it and then calls Changed().
  Bitmap& Canvas();
  void Changed() { pacer_.Request(); }
  const Bitmap* Picture() const { return bitmap_ ? &*bitmap_ : nullptr; }

  // Drawn over the bitmap on screen only, never into it: the bitmap, and every file saved
  // from it, stay exactly what the pass drew. Both in bitmap pixels; empty removes them.
  void SetCellHighlight(std::vector<QRect> cells);
  void SetRayOverlay(std::optional<QLineF> ray);
  const std::vector<QRect>& CellHighlight() const { return highlight_; }
  const std::optional<QLineF>& RayOverlay() const { return ray_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintOverlays(QPainter& painter) const;

  std::optional<Bitmap> bitmap_;
  QImage frame_;
  FramePacer pacer_;
  std::vector<QRect> highlight_;
  std::optional<QLineF> ray_;
};

}  // namespace pelimor::ui
