/*
 * Keeps a bitmap for others to draw on and paints it with the overlays on top. After drawing,
 * Changed() asks the pacer for an update; paintEvent then copies the exposed rows into frame_,
 * draws that area and lays the highlight and the ray over it. The overlay setters call update()
 * directly, without the pacer.
 */
#include "controls/image.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstring>
#include <span>
#include <utility>

namespace pelimor::ui {

Image::Image(QWidget* parent) : QWidget(parent), pacer_(this, [this] { update(); }) {}

Bitmap& Image::Canvas() {
  if (!bitmap_) {
    // The size is the widget's at the first call and is kept, so the geometry must be set before
    // that.
    bitmap_.emplace(width(), height());
    frame_ = QImage(bitmap_->Width(), bitmap_->Height(), QImage::Format_RGB888);
  }
  return *bitmap_;
}

void Image::SetCellHighlight(std::vector<QRect> cells) {
  if (cells.empty() && highlight_.empty())
    return;
  highlight_ = std::move(cells);
  update();
}

void Image::SetRayOverlay(std::optional<QLineF> ray) {
  if (!ray && !ray_)
    return;
  ray_ = ray;
  update();
}

void Image::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (bitmap_) {
    const QRect area = event->rect() & QRect(0, 0, bitmap_->Width(), bitmap_->Height());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const std::span<const std::uint8_t> row = bitmap_->RgbRow(y);
      // Copied line by line because QImage pads its lines to 4 bytes: 101 pixels are 303 bytes of
      // colour in a line of 304.
      std::memcpy(frame_.scanLine(y), row.data(), row.size());
    }
    if (!area.isEmpty())
      painter.drawImage(area.topLeft(), frame_, area);
  }
  if (!highlight_.empty() || ray_)
    PaintOverlays(painter);
}

void Image::PaintOverlays(QPainter& painter) const {
  painter.setClipRect(rect());
  // See-through, so that the highlighted cells still show whether the pass met them.
  const QColor fill(0, 120, 215, 96);
  const QColor edge(0, 70, 170);
  for (const QRect& cell : highlight_) {
    painter.fillRect(cell, fill);
    painter.setPen(edge);
    // drawRect with a thin pen reaches one pixel past the width and height, so the rectangle is
    // shrunk to keep the edge inside the cell.
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
  }
  if (ray_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 30, 30), 1.5));
    painter.drawLine(*ray_);
  }
}

}  // namespace pelimor::ui
