// A pixel buffer that draws with GDI's rules, clipped to its size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pass/drawing_surface.h"

namespace pelimor {

// Lines follow Bresenham: the longer axis advances one pixel per step and the shorter one
// is rounded to nearest; a step exactly halfway keeps the shorter axis at its earlier value
// (toward the line's start). The end pixel is never drawn.
class Bitmap final : public DrawingSurface {
 public:
  // Width and height below 0 count as 0. The buffer starts white.
  Bitmap(std::int32_t width, std::int32_t height);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  Colour Pixel(std::int32_t x, std::int32_t y) const;
  // Row y as 3 * Width() bytes, R G B per pixel.
  std::span<const std::uint8_t> RgbRow(std::int32_t y) const;

  void SetPenColour(Colour colour) override { pen_ = colour; }
  void SetBrushColour(Colour colour) override { brush_ = colour; }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  void MoveTo(std::int32_t x, std::int32_t y) override;
  void LineTo(std::int32_t x, std::int32_t y) override;
  std::optional<SurfaceBounds> Bounds() const override { return SurfaceBounds{width_, height_}; }

 private:
  void Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, Colour colour);
  void Put(std::int64_t x, std::int64_t y, Colour colour);

  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> rgb_;
  Colour pen_ = clBlack;
  Colour brush_ = clWhite;
  std::int32_t current_x_ = 0;
  std::int32_t current_y_ = 0;
};

}  // namespace pelimor
