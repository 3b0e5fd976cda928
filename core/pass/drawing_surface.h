// What a projection pass draws on.
#pragma once

#include <cstdint>
#include <optional>

namespace pelimor {

struct Colour {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
  friend bool operator==(Colour, Colour) = default;
};

inline constexpr Colour clWhite{255, 255, 255};
inline constexpr Colour clBlack{0, 0, 0};
inline constexpr Colour clYellow{255, 255, 0};

// The pixels [0, width) x [0, height) outside which a surface keeps nothing.
struct SurfaceBounds {
  std::int32_t width;
  std::int32_t height;
};

// Pen and brush with GDI's meaning: a one-pixel solid pen, a solid brush.
class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;

  virtual void SetPenColour(Colour colour) = 0;
  virtual void SetBrushColour(Colour colour) = 0;
  // Fills [x1, x2) x [y1, y2) with the brush, outlined with the pen on its outermost pixels.
  virtual void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) = 0;
  virtual void MoveTo(std::int32_t x, std::int32_t y) = 0;
  // Draws from the current point up to, not including, (x, y), which becomes current.
  virtual void LineTo(std::int32_t x, std::int32_t y) = 0;

  // A surface that keeps only a window of pixels says so, and the pass may then leave out
  // operations that cannot change any of them. Without bounds it receives every operation.
  virtual std::optional<SurfaceBounds> Bounds() const { return std::nullopt; }
};

// A surface that keeps no pixel, for a pass whose picture nobody looks at: its bounds let
// the pass leave out the drawing.
class NoPicture final : public DrawingSurface {
 public:
  void SetPenColour(Colour) override {}
  void SetBrushColour(Colour) override {}
  void Rectangle(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void MoveTo(std::int32_t, std::int32_t) override {}
  void LineTo(std::int32_t, std::int32_t) override {}
  std::optional<SurfaceBounds> Bounds() const override { return SurfaceBounds{0, 0}; }
};

}  // namespace pelimor
