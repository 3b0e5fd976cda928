/*
 * Draws on a Bitmap and compares the pixels with what the drawing rules demand, mostly as rows of
 * characters. The pen colours lines and outlines, the brush the inside of rectangles. Small
 * bitmaps with hand-written pictures fix which edges belong to a shape and how ties round; random
 * long lines are then checked against a plain pixel-by-pixel stepper, to show that clipping at the
 * border does not shift a line.
 */
#include "pass/bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pelimor {
namespace {

// The bitmap as text, one char per pixel: '.' white, '#' black, 'y' yellow.
std::vector<std::string> Picture(const Bitmap& b) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < b.Height(); ++y) {
    std::string row;
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const Colour c = b.Pixel(x, y);
      // A colour outside the three becomes '?', which no hand-written picture contains, so a stray
      // colour fails those comparisons.
      row += c == clWhite ? '.' : c == clBlack ? '#' : c == clYellow ? 'y' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(BitmapTest, StartsWhiteAndHandsOutRgbRows) {
  Bitmap b(3, 2);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{"...", "..."}));
  b.SetPenColour(clYellow);
  b.SetBrushColour(clYellow);
  b.Rectangle(1, 1, 2, 2);
  // Three pixels of three bytes make 9; bytes 3 to 5 are the pixel at x = 1, the only one
  // Rectangle(1, 1, 2, 2) covers.
  const auto row = b.RgbRow(1);
  ASSERT_EQ(row.size(), 9u);
  EXPECT_EQ(std::vector<std::uint8_t>(row.begin() + 3, row.begin() + 6),
            (std::vector<std::uint8_t>{255, 255, 0}));
  EXPECT_EQ(Bitmap(-5, 4).Width(), 0);
}

// The larger corner lies outside the area: 1, 1, 5, 4 covers columns 1 to 4 and rows 1 to 3.
// Clipping must not pull the outline inward: from -3, -3 to 2, 2 only the right and bottom edges,
// at 1, are visible, so (0, 0) shows the brush.
TEST(BitmapTest, RectangleCoversHalfOpenAreaWithOutline) {
  const struct {
    std::int32_t x1, y1, x2, y2;
    std::vector<std::string> picture;
  } cases[] = {
      {1, 1, 5, 4, {"......", ".####.", ".#yy#.", ".####.", "......"}},
      {5, 4, 1, 1, {"......", ".####.", ".#yy#.", ".####.", "......"}},  // reversed corners
      {5, 1, 1, 4, {"......", ".####.", ".#yy#.", ".####.", "......"}},
      {2, 1, 3, 3, {"......", "..#...", "..#...", "......", "......"}},    // one pixel wide
      {2, 1, 2, 3, {"......", "......", "......", "......", "......"}},    // empty
      {-3, -3, 2, 2, {"y#....", "##....", "......", "......", "......"}},  // clipped
      {4, 3, 100, 100, {"......", "......", "......", "....##", "....#y"}},
  };
  for (const auto& c : cases) {
    Bitmap b(6, 5);
    b.SetPenColour(clBlack);
    b.SetBrushColour(clYellow);
    b.Rectangle(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Picture(b), c.picture) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

// From 0, 0 to 4, 2 the exact y at k = 1 is 0.5 and stays 0, at k = 3 it is 1.5 and stays 1, and
// (4, 2) itself is not drawn.
TEST(BitmapTest, LinesLeaveOutTheirEndAndRoundTiesTowardTheStart) {
  const struct {
    std::int32_t x0, y0, x1, y1;
    std::vector<std::string> picture;
  } cases[] = {
      {0, 0, 5, 0, {"#####.", "......", "......"}}, {5, 2, 0, 2, {"......", "......", ".#####"}},
      {0, 0, 4, 2, {"##....", "..##..", "......"}},  // ties at k=1 and k=3 stay low
      {4, 2, 0, 0, {"......", ".##...", "...##."}},  // ...toward the start either way
      {0, 0, 2, 2, {"#.....", ".#....", "......"}}, {1, 1, 1, 1, {"......", "......", "......"}},
  };
  for (const auto& c : cases) {
    Bitmap b(6, 3);
    b.SetPenColour(clBlack);
    b.MoveTo(c.x0, c.y0);
    b.LineTo(c.x1, c.y1);
    EXPECT_EQ(Picture(b), c.picture) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

// The classical error-term formulation of the same rule, stepping every pixel.
std::vector<std::pair<std::int64_t, std::int64_t>> Incremental(std::int64_t x0, std::int64_t y0,
                                                               std::int64_t x1, std::int64_t y1) {
  std::vector<std::pair<std::int64_t, std::int64_t>> points;
  const std::int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  const std::int64_t sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
  const bool x_major = dx >= dy;
  const std::int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  std::int64_t x = x0, y = y0, err = 0;  // err = 2 * (exact minor - drawn minor) * major
  for (std::int64_t k = 0; k < major; ++k) {
    points.push_back({x, y});
    err += 2 * minor;
    // Strictly greater, so a tie does not step: with major 4 and minor 2, err is 4 after the first
    // pixel and y stays, then 8 after the second and y moves.
    if (err > major) {
      err -= 2 * major;
      (x_major ? y : x) += x_major ? sy : sx;
    }
    (x_major ? x : y) += x_major ? sx : sy;
  }
  return points;
}

TEST(BitmapTest, ClippedLinesMatchEveryPixelOfTheFullLine) {
  std::srand(7);
  for (int trial = 0; trial < 300; ++trial) {
    // Coordinates run from -400 to 799, so ends fall inside the bitmap and beyond each of its
    // sides.
    const auto coord = [] { return std::rand() % 1200 - 400; };
    const std::int32_t x0 = coord(), y0 = coord(), x1 = coord(), y1 = coord();
    Bitmap clipped(417, 337), expected(417, 337);
    clipped.SetPenColour(clBlack);
    clipped.MoveTo(x0, y0);
    clipped.LineTo(x1, y1);
    for (const auto& [x, y] : Incremental(x0, y0, x1, y1)) {
      if (x >= 0 && x < 417 && y >= 0 && y < 337) {
        expected.SetPenColour(clBlack);
        expected.SetBrushColour(clBlack);
        // A 1 x 1 rectangle sets a single pixel, so the expected picture does not depend on
        // LineTo.
        expected.Rectangle(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                           static_cast<std::int32_t>(x + 1), static_cast<std::int32_t>(y + 1));
      }
    }
    ASSERT_EQ(Picture(clipped), Picture(expected)) << x0 << "," << y0 << " -> " << x1 << "," << y1;
  }
}

TEST(BitmapTest, LinesAcrossTheWholeIntegerRangeStayCheapAndExact) {
  Bitmap b(417, 337);
  b.SetPenColour(clBlack);
  // The line is 2^32 - 1 pixels long, more than 32 bits of signed difference can hold and far too
  // many to step one by one.
  b.MoveTo(INT32_MIN, INT32_MIN);
  b.LineTo(INT32_MAX, INT32_MAX);  // through (0, 0) ... (336, 336)
  for (std::int32_t k = 0; k < 337; ++k)
    EXPECT_EQ(b.Pixel(k, k), clBlack) << k;
  EXPECT_EQ(b.Pixel(1, 0), clWhite);
  // The outline falls outside the bitmap, so only the brush, never set here, reaches the pixels
  // and turns the black diagonal white.
  b.Rectangle(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);  // the whole bitmap, inside
  EXPECT_EQ(b.Pixel(0, 0), clWhite);
}

}  // namespace
}  // namespace pelimor
