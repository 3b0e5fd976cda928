/*
 * Exercises a projection pass from scene layout to result: a square grid is sized from a cell side
 * and a cell count, a ray is placed through it by angle, and the cells are visited row by row.
 * Each cell is drawn, and each one the ray meets adds its value times the chord to a sum, which is
 * also spelled out as a text line. Cell texts come from a ValueSource, and drawing goes to a
 * recorder or a real bitmap. The order of drawing, reading and failing matters, because several
 * tests count the operations made before an exception.
 */
#include "pass/projection.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pass/bitmap.h"
#include "test_support.h"
#include "text/number_text.h"

namespace pelimor {
namespace {

using testing::MapValues;
using testing::RecordingSurface;

// Carries the angle twice: the text is echoed in the result line as written, and the parsed double
// places the ray.
ProjectionRequest Request(std::int32_t l, std::int32_t n, const char* angle) {
  return {l, n, angle, static_cast<double>(ParseReal(angle, {}))};
}

TEST(SceneLayoutTest, DerivedSizes) {
  // For 30 and 3 the grid side is 90, and 90 / sqrt 2 = 63.6 rounds up to a reach of 64. The scene
  // side is 2 * 64 + 10 = 138, its centre 69, and the grid starts at 69 - 45 = 24.
  const SceneLayout a = LayoutScene(30, 3);
  EXPECT_EQ(a.gridSide, 90);
  EXPECT_EQ(a.rayReach, 64);
  EXPECT_EQ(a.sceneSide, 138);
  EXPECT_EQ(a.centre, 69);
  EXPECT_EQ(a.gridOrigin, 24);
  const SceneLayout b = LayoutScene(30, 2);
  EXPECT_EQ(b.rayReach, 43);
  EXPECT_EQ(b.centre, 48);
  EXPECT_EQ(b.gridOrigin, 18);
  // An empty grid still leaves the margin of 10, so the ray shrinks to a single point at the
  // centre.
  const SceneLayout zero = LayoutScene(30, 0);
  EXPECT_EQ(zero.sceneSide, 10);
  EXPECT_EQ(zero.centre, 5);
  EXPECT_EQ(zero.gridOrigin, 5);
  // W / sqrt 2 is formed in extended precision and rounded to double before ceil: these grid
  // sides tell that apart from keeping the extended quotient (93222359) and from dividing in
  // double (202439144).
  EXPECT_EQ(LayoutScene(131836323, 1).rayReach, 93222358);
  EXPECT_EQ(LayoutScene(286292183, 1).rayReach, 202439145);
  // Wraps as 32-bit two's complement instead of overflowing.
  const SceneLayout huge = LayoutScene(INT32_MAX, INT32_MAX);
  EXPECT_EQ(huge.gridSide, 1);
  const SceneLayout wide = LayoutScene(1, INT32_MAX);
  EXPECT_EQ(wide.rayReach, 1518500250);
  // 2 * 1518500250 + 10 = 3037000510 exceeds INT32_MAX, so the expected side is the negative
  // number with the same 32 bits.
  EXPECT_EQ(wide.sceneSide, static_cast<std::int32_t>(static_cast<std::uint32_t>(3037000510u)));
}

TEST(PlaceRayTest, ExtendedPrecisionDecidesTheEndPixels) {
  const SceneLayout s = LayoutScene(30, 3);
  // The two ends need not mirror each other about the centre (69, 69). At 60 degrees p1.y is 32
  // away from it and p2.y only 31, so a change in rounding shows up here as a shift of one pixel.
  const struct {
    const char* angle;
    Point p1, p2;
  } cases[] = {
      {"0", {70, 5}, {69, 133}},     {"180", {70, 133}, {70, 5}},  {"60", {125, 37}, {14, 100}},
      {"300", {14, 37}, {125, 100}}, {"45", {115, 23}, {24, 114}}, {"270", {5, 69}, {133, 69}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const Ray ray = PlaceRay(s, static_cast<double>(ParseReal(c.angle, {})));
    EXPECT_EQ(ray.p1.x, c.p1.x);
    EXPECT_EQ(ray.p1.y, c.p1.y);
    EXPECT_EQ(ray.p2.x, c.p2.x);
    EXPECT_EQ(ray.p2.y, c.p2.y);
  }
  EXPECT_EQ(AngleToRadians(180), 3.141592653589793);
  EXPECT_EQ(AngleToRadians(90), 1.5707963267948966);
}

struct LineCase {
  std::int32_t l, n;
  const char* angle;
  const char* line;
};

TEST(ComputeProjectionTest, LinesOfSmallScenesAtTheirAngles) {
  // Chords follow from the whole-pixel ends, not from the ideal angle. At 0 degrees the ray goes
  // from x = 70 to x = 69 over 128 rows, so each 30-pixel cell gives 30 * sqrt(1 + 1 / 128^2) =
  // 30.00091551. Cells touched only at a corner or along an edge still appear, as terms with chord
  // 0: with N = 2 at 270 degrees the ray lies on the line between the two rows and all four cells
  // are listed.
  const LineCase cases[] = {
      {30, 3, "180", "DEG = 180 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90"},
      {30, 3, "0",
       "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + "
       "( 1 * 30.0009155133743 ) = 90.002746540123"},
      {30, 3, "60",
       "DEG = 60 ; X =  ( 1 * 21.7922132810829 ) + ( 1 * 13.579067572132 ) + "
       "( 1 * 34.4952119775935 ) + ( 1 * 12.7029986965106 ) + ( 1 * 20.9161444054614 ) = "
       "103.48563593278"},
      {30, 2, "270", "DEG = 270 ; X =  ( 1 * 0 ) + ( 1 * 0 ) + ( 1 * 0 ) + ( 1 * 0 ) = 0"},
      {30, 3, "270", "DEG = 270 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90"},
      {30, 3, "45",
       "DEG = 45 ; X =  ( 1 * 0 ) + ( 1 * 42.4264068711929 ) + ( 1 * 0 ) + "
       "( 1 * 42.4264068711929 ) + ( 1 * 0 ) + ( 1 * 42.4264068711929 ) + ( 1 * 0 ) = "
       "127.279220613579"},
      {30, 0, "0", "DEG = 0 ; X == 0"},
      {30, -4, "10", "DEG = 10 ; X == 0"},
      {0, 5, "10", "DEG = 10 ; X == 0"},
      {-7, 3, "33", "DEG = 33 ; X == 0"},
      {30, 3, "180.0", "DEG = 180.0 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90"},
  };
  const MapValues ones("1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingSurface surface;
    const ProjectionResult result =
        ComputeProjection(Request(c.l, c.n, c.angle), ones, surface, {});
    EXPECT_EQ(result.line, c.line);
  }
}

TEST(ComputeProjectionTest, ValuesKeepTheirTextAndSignInTheLine) {
  MapValues values("1");
  // Set takes the column first and then the row, both counted from 1. At 180 degrees the ray runs
  // down column 2, so these three texts are the ones the line shows: -60 + 15 + 90 = 45.
  values.Set(2, 1, " -2");
  values.Set(2, 2, "0.5 ");
  values.Set(2, 3, "+3");
  RecordingSurface surface;
  const ProjectionResult r = ComputeProjection(Request(30, 3, "180"), values, surface, {});
  EXPECT_EQ(r.line, "DEG = 180 ; X =  (  -2 * 30 ) + ( 0.5  * 30 ) + ( +3 * 30 ) = 45");
  EXPECT_EQ(r.sum, 45.0);
}

TEST(ComputeProjectionTest, TextsOfAnyLengthAppearWholeInTheLine) {
  // Short texts are written with their term in one piece, longer ones piece by piece; a
  // short text after a longer one must not keep any of the longer one's bytes.
  const std::string fits = "1" + std::string(31, ' ');    // 32 bytes
  const std::string longer = "1" + std::string(32, ' ');  // 33 bytes
  // The columns place a 32-byte text before and after a 33-byte one, so both ways of writing a
  // term follow each other in either order.
  const std::vector<std::array<std::string, 3>> columns = {
      {fits, longer, "2"}, {longer, fits, fits}, {"-0.25", longer, longer}, {"2", "12", "2"}};
  for (const auto& texts : columns) {
    MapValues values("1");
    std::string expected = "DEG = 180 ; X = ";
    long double sum = 0;
    for (std::int32_t row = 1; row <= 3; ++row) {
      values.Set(2, row, texts[static_cast<std::size_t>(row - 1)]);
      expected += " ( " + texts[static_cast<std::size_t>(row - 1)] + " * 30 ) +";
      sum += ParseReal(texts[static_cast<std::size_t>(row - 1)], {}) * 30;
    }
    // Each term ends in '+', and the last one becomes the '=' before the sum.
    expected.back() = '=';
    expected += " " + FormatReal(sum, {});
    RecordingSurface surface;
    EXPECT_EQ(ComputeProjection(Request(30, 3, "180"), values, surface, {}).line, expected);
  }
}

TEST(ComputeProjectionTest, DrawingOperationsInOrder) {
  RecordingSurface surface;
  // Rectangles exclude their right and bottom edges. A cell of side 30 at 24 is drawn as 24..55,
  // so its last line at 54 is also the first line of the next cell.
  ComputeProjection(Request(30, 3, "180"), MapValues("1"), surface, {});
  const std::vector<std::string> clear = {"pen white", "brush white", "rect 0 0 138 138"};
  ASSERT_GE(surface.ops.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(surface.ops.begin(), surface.ops.begin() + 3), clear);
  // The met cell draws the ray before its own yellow rectangle, which then covers that stretch.
  // This is why the pass draws the ray once more at the end.
  const std::vector<std::string> first_row = {"pen black",   "brush white", "rect 24 24 55 55",
                                              "pen black",   "brush white", "brush yellow",
                                              "move 70 133", "line 70 5",   "rect 54 24 85 55",
                                              "pen black",   "brush white", "rect 84 24 115 55"};
  EXPECT_EQ(std::vector<std::string>(surface.ops.begin() + 3, surface.ops.begin() + 15), first_row);
  // 9 cells, 3 met, then the final ray.
  EXPECT_EQ(surface.ops.size(), 3u + 9 * 3 + 3 * 3 + 2);
  EXPECT_EQ(surface.ops[surface.ops.size() - 2], "move 70 133");
  EXPECT_EQ(surface.ops.back(), "line 70 5");

  RecordingSurface empty;
  EXPECT_EQ(ComputeProjection(Request(30, 0, "0"), MapValues("1"), empty, {}).line,
            "DEG = 0 ; X == 0");
  EXPECT_EQ(empty.ops, (std::vector<std::string>{"pen white", "brush white", "rect 0 0 10 10",
                                                 "move 5 5", "line 5 5"}));
}

TEST(ComputeProjectionTest, EmptyMetCellStopsThePassAfterItsRay) {
  MapValues values("1");
  values.Set(2, 2, "");  // the middle cell, met at 180
  // Only met cells have their text converted, so this one causes no error.
  values.Set(1, 1, "not a number, but never met");
  RecordingSurface surface;
  try {
    ComputeProjection(Request(30, 3, "180"), values, surface, {});
    FAIL() << "expected a conversion error";
  } catch (const NumberTextError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid floating point value");
  }
  // Cells (0,0) (0,1) (0,2) (1,0), then the failing cell's ray and no rectangle after it.
  ASSERT_GE(surface.ops.size(), 2u);
  EXPECT_EQ(surface.ops[surface.ops.size() - 2], "move 70 133");
  EXPECT_EQ(surface.ops.back(), "line 70 5");
  EXPECT_EQ(surface.ops.size(), 3u + (3 + 6 + 3 + 3) + 5);
}

// The flag is set before the pass begins, yet the clear and the first, missed cell are still
// drawn: it takes effect only at a met cell, once that cell's ray is drawn. With the flag back at
// 0 the same request runs to its end.
TEST(ComputeProjectionTest, AnInterruptEndsThePassAtAMetCellAsAFailingTextWould) {
  volatile std::sig_atomic_t interrupted = 1;
  ProjectionRequest request = Request(30, 3, "180");
  request.interrupt = &interrupted;
  RecordingSurface surface;
  EXPECT_THROW(ComputeProjection(request, MapValues("1"), surface, {}), PassInterrupted);
  // The clear, cell (0, 0), then the first met cell (0, 1) up to its ray.
  EXPECT_EQ(surface.ops.size(), 3u + 3 + 5);
  EXPECT_EQ(surface.ops.back(), "line 70 5");
  interrupted = 0;
  EXPECT_EQ(ComputeProjection(request, MapValues("1"), surface, {}).sum, 90);
}

TEST(ComputeProjectionTest, DefaultSceneOnTheBitmap) {
  Bitmap bitmap(417, 337);
  bitmap.SetPenColour(clBlack);
  bitmap.SetBrushColour(clBlack);
  bitmap.Rectangle(0, 0, 417, 337);  // remains of an earlier, larger scene
  ComputeProjection(Request(30, 3, "0"), MapValues("1"), bitmap, {});
  EXPECT_EQ(bitmap.Pixel(0, 0), clWhite);  // cleared scene
  EXPECT_EQ(bitmap.Pixel(137, 137), clWhite);
  // The scene covers pixels 0 to 137, so 138 is the first one the clear must leave alone.
  EXPECT_EQ(bitmap.Pixel(138, 0), clBlack);  // outside the scene: untouched
  EXPECT_EQ(bitmap.Pixel(24, 24), clBlack);  // grid lines
  EXPECT_EQ(bitmap.Pixel(114, 114), clBlack);
  // The grid's last line is at 24 + 3 * 30 = 114.
  EXPECT_EQ(bitmap.Pixel(115, 115), clWhite);
  EXPECT_EQ(bitmap.Pixel(30, 30), clWhite);   // a missed cell
  EXPECT_EQ(bitmap.Pixel(60, 30), clYellow);  // the middle column
  EXPECT_EQ(bitmap.Pixel(60, 100), clYellow);
  EXPECT_EQ(bitmap.Pixel(70, 5), clBlack);  // the ray, over everything
  EXPECT_EQ(bitmap.Pixel(70, 30), clBlack);
  EXPECT_EQ(bitmap.Pixel(69, 132), clBlack);
  EXPECT_EQ(bitmap.Pixel(69, 133), clWhite);  // its end pixel is not drawn
}

// 1e400 is above the largest double, about 1.8e308, so the product becomes infinity instead of
// raising an error, while the line keeps the text as given.
TEST(ComputeProjectionTest, ATextBeyondTheDoubleRangeMakesTheSumInfinite) {
  MapValues values("1");
  values.Set(1, 1, "1e400");
  RecordingSurface surface;
  const ProjectionResult r = ComputeProjection(Request(30, 1, "45"), values, surface, {});
  EXPECT_EQ(r.line, "DEG = 45 ; X =  ( 1e400 * 42.4264068711929 ) = INF");
  ASSERT_EQ(r.terms.size(), 1u);
  EXPECT_EQ(r.terms[0].product, std::numeric_limits<double>::infinity());
}

// The terms of the 60 degree scene, as the line lists them: the products and running sums are
// the pass's own extended-precision steps, each rounded to double.
TEST(ComputeProjectionTest, TermsOfTheSixtyDegreeScene) {
  MapValues values("1");
  // Set counts from 1 and Term from 0, so this is the cell at row 1, column 1 in the table below.
  values.Set(2, 2, "2");
  RecordingSurface surface;
  const ProjectionResult r = ComputeProjection(Request(30, 3, "60"), values, surface, {});
  const struct {
    std::int32_t row, column;
    const char* chord;
  } cells[] = {{0, 2, "21.7922132810829"},
               {1, 0, "13.579067572132"},
               {1, 1, "34.4952119775935"},
               {1, 2, "12.7029986965106"},
               {2, 0, "20.9161444054614"}};
  ASSERT_EQ(r.terms.size(), std::size(cells));
  long double sum = 0;
  for (std::size_t k = 0; k < std::size(cells); ++k) {
    const Term& t = r.terms[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(t.row, cells[k].row);
    EXPECT_EQ(t.column, cells[k].column);
    EXPECT_EQ(FormatReal(t.chord, {}), cells[k].chord);
    const long double value = t.row == 1 && t.column == 1 ? 2 : 1;
    EXPECT_EQ(t.text, value == 2 ? "2" : "1");
    EXPECT_EQ(t.product, static_cast<double>(value * t.chord));
    // The sum is rounded to double after every term. Rounding only once at the end could differ in
    // the last bits, and the comparisons here are exact.
    sum = static_cast<double>(sum + value * t.chord);
    EXPECT_EQ(t.runningSum, static_cast<double>(sum));
    // Crossings on the cell's boundary, entry the one nearer the ray's first end (125, 37).
    EXPECT_LE(std::hypot(t.entry.x - 125, t.entry.y - 37),
              std::hypot(t.exit.x - 125, t.exit.y - 37));
    EXPECT_DOUBLE_EQ(std::hypot(t.exit.x - t.entry.x, t.exit.y - t.entry.y), t.chord);
  }
  EXPECT_EQ(r.sum, r.terms.back().runningSum);

  // Without the line: the same terms and sum; without the terms: the same line.
  ProjectionRequest bare = Request(30, 3, "60");
  bare.withLine = false;
  const ProjectionResult without_line = ComputeProjection(bare, values, surface, {});
  EXPECT_EQ(without_line.line, "");
  EXPECT_EQ(testing::TermsDiffer(without_line.terms, r.terms), "");
  EXPECT_EQ(without_line.sum, r.sum);
  bare.withLine = true;
  bare.withTerms = false;
  const ProjectionResult without_terms = ComputeProjection(bare, values, surface, {});
  EXPECT_EQ(without_terms.line, r.line);
  EXPECT_TRUE(without_terms.terms.empty());
}

// The layout does not depend on the angle, so the scene is sized and cleared before placing the
// ray fails.
TEST(ComputeProjectionTest, AnInfiniteAngleFailsAfterTheClear) {
  RecordingSurface surface;
  const ProjectionRequest request{30, 3, "1e400", std::numeric_limits<double>::infinity()};
  EXPECT_THROW(ComputeProjection(request, MapValues("1"), surface, {}), std::domain_error);
  EXPECT_EQ(surface.ops,
            (std::vector<std::string>{"pen white", "brush white", "rect 0 0 138 138"}));
}

// Each text is 1048577 bytes long but still reads as 1, since the rest is blanks.
class HugeTexts final : public ValueSource {
 public:
  std::string CellText(std::int32_t, std::int32_t) const override {
    return "1" + std::string(std::size_t{1} << 20, ' ');
  }
};

TEST(ComputeProjectionTest, ALineTooLongForMemoryFailsAtTheCellThatWouldPassTheLimit) {
  Bitmap bitmap(417, 337);
  try {
    // 63 such texts take 66060351 bytes and 64 take 67108928, just over the 67108864 bytes of 64
    // MiB, so about 64 met cells are enough to reach the limit.
    ComputeProjection({1, 200, "33", 33.0}, HugeTexts(), bitmap, {});
    FAIL() << "expected the line limit";
  } catch (const std::length_error& e) {
    std::cmatch parts;
    ASSERT_TRUE(std::regex_match(e.what(), parts,
                                 std::regex("The result line would pass 64 MiB: at row ([0-9]+), "
                                            "column ([0-9]+), whose text is 1048577 bytes long, "
                                            "it would be at least ([0-9]+) bytes long")))
        << e.what();
    const std::size_t length = std::stoul(parts[3].str());
    EXPECT_GT(length, std::size_t{64} << 20);
    // The line was still within the limit before the failing cell, so the reported length can
    // exceed it by at most that cell's text.
    EXPECT_LE(length, (std::size_t{64} << 20) + 1048577);
    EXPECT_LE(std::stoi(parts[1].str()), 200);
    EXPECT_LE(std::stoi(parts[2].str()), 200);
  }
  // Without the line the same pass has no limit to pass.
  ProjectionRequest sums{1, 200, "33", 33.0};
  sums.withLine = false;
  sums.withTerms = false;
  // The blanks do not change the value, so the sum must equal that of plain "1" texts exactly.
  EXPECT_EQ(ComputeProjection(sums, HugeTexts(), bitmap, {}).sum,
            ComputeProjection({1, 200, "33", 33.0}, MapValues("1"), bitmap, {}).sum);
}

}  // namespace
}  // namespace pelimor
