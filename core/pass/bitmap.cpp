#include "pass/bitmap.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pelimor {
namespace {

// Minor-axis offset of step k on a line whose axes advance by major and minor pixels,
// rounded to nearest; an exact half stays at the lower value, toward the line's start.
std::int64_t MinorOffset(std::uint64_t k, std::uint64_t major, std::uint64_t minor) {
  assert(major > 0 && k < major && minor <= major);
  const std::uint64_t q = k * minor;  // both below 2^32: no overflow
  const std::uint64_t whole = q / major;
  const std::uint64_t rest = q % major;
  return static_cast<std::int64_t>(2 * rest > major ? whole + 1 : whole);
}

}  // namespace

Bitmap::Bitmap(std::int32_t width, std::int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      rgb_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3, 255) {}

Colour Bitmap::Pixel(std::int32_t x, std::int32_t y) const {
  assert(x >= 0 && x < width_ && y >= 0 && y < height_);
  const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
  return {rgb_[at], rgb_[at + 1], rgb_[at + 2]};
}

std::span<const std::uint8_t> Bitmap::RgbRow(std::int32_t y) const {
  assert(y >= 0 && y < height_);
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  return {rgb_.data() + static_cast<std::size_t>(y) * stride, stride};
}

void Bitmap::Put(std::int64_t x, std::int64_t y, Colour colour) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_)
    return;
  const std::size_t at = (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 3;
  rgb_[at] = colour.r;
  rgb_[at + 1] = colour.g;
  rgb_[at + 2] = colour.b;
}

// Fills [x1, x2) x [y1, y2), clipped.
void Bitmap::Fill(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                  Colour colour) {
  x1 = std::max<std::int64_t>(x1, 0);
  y1 = std::max<std::int64_t>(y1, 0);
  x2 = std::min<std::int64_t>(x2, width_);
  y2 = std::min<std::int64_t>(y2, height_);
  if (x1 >= x2 || y1 >= y2)
    return;
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  const std::size_t span = static_cast<std::size_t>(x2 - x1) * 3;
  std::uint8_t* const first =
      rgb_.data() + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x1) * 3;
  for (std::uint8_t* p = first; p != first + span; p += 3) {
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
  }
  // Every pass clears the whole picture: copying the first row is several times faster than
  // writing each row byte by byte.
  for (std::int64_t y = y1 + 1; y < y2; ++y)
    std::memcpy(first + static_cast<std::size_t>(y - y1) * stride, first, span);
}

void Bitmap::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  // GDI orders reversed corners; the right and bottom stay exclusive.
  if (x2 < x1)
    std::swap(x1, x2);
  if (y2 < y1)
    std::swap(y1, y2);
  if (x1 == x2 || y1 == y2)
    return;
  const std::int64_t left = x1, top = y1, right = x2, bottom = y2;
  if (right - left == 2 && bottom - top == 2 && left >= 0 && top >= 0 && right <= width_ &&
      bottom <= height_) {
    // The cells of one-pixel grids: worth a path of their own.
    Put(left, top, pen_);
    Put(left + 1, top, pen_);
    Put(left, top + 1, pen_);
    Put(left + 1, top + 1, pen_);
    return;
  }
  if (right - left <= 2 || bottom - top <= 2) {  // all outline
    Fill(left, top, right, bottom, pen_);
    return;
  }
  Fill(left, top, right, top + 1, pen_);
  Fill(left, bottom - 1, right, bottom, pen_);
  Fill(left, top + 1, left + 1, bottom - 1, pen_);
  Fill(right - 1, top + 1, right, bottom - 1, pen_);
  Fill(left + 1, top + 1, right - 1, bottom - 1, brush_);
}

void Bitmap::MoveTo(std::int32_t x, std::int32_t y) {
  current_x_ = x;
  current_y_ = y;
}

void Bitmap::LineTo(std::int32_t x, std::int32_t y) {
  const std::int64_t x0 = current_x_, y0 = current_y_;
  current_x_ = x;
  current_y_ = y;
  const std::int64_t dx = std::int64_t{x} - x0, dy = std::int64_t{y} - y0;
  const bool x_major = std::llabs(dx) >= std::llabs(dy);
  const std::int64_t major_start = x_major ? x0 : y0;
  const std::int64_t minor_start = x_major ? y0 : x0;
  const std::int64_t major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
  const auto major_len = static_cast<std::uint64_t>(std::llabs(x_major ? dx : dy));
  const auto minor_len = static_cast<std::uint64_t>(std::llabs(x_major ? dy : dx));
  if (major_len == 0)
    return;

  // Only the steps whose major coordinate lies on the bitmap can leave a pixel, so a line
  // billions of pixels long costs no more than one across the bitmap.
  const std::int64_t major_size = x_major ? width_ : height_;
  std::int64_t k_first = major_step > 0 ? -major_start : major_start - (major_size - 1);
  std::int64_t k_last = major_step > 0 ? major_size - 1 - major_start : major_start;
  k_first = std::max<std::int64_t>(k_first, 0);
  k_last = std::min<std::int64_t>(k_last, static_cast<std::int64_t>(major_len) - 1);
  for (std::int64_t k = k_first; k <= k_last; ++k) {
    const std::int64_t major = major_start + major_step * k;
    const std::int64_t minor =
        minor_start + minor_step * MinorOffset(static_cast<std::uint64_t>(k), major_len, minor_len);
    if (x_major) {
      Put(major, minor, pen_);
    } else {
      Put(minor, major, pen_);
    }
  }
}

}  // namespace pelimor
