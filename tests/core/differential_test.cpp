// The pass skips cells and drawing it can prove change nothing; here it is compared with
// the cell-by-cell evaluation on many scenes: same line, sum, overflows, operations, pixels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pass/bitmap.h"
#include "pass/drawing.h"
#include "pass/projection.h"
#include "test_support.h"
#include "text/number_text.h"
#include "tracing/tracing.h"

namespace pelimor {
namespace {

using testing::MapValues;
using testing::PassOutcome;
using testing::RecordingSurface;
using testing::ReferenceProjection;
using testing::RunPass;

std::string Describe(const ProjectionRequest& r) {
  return "L=" + std::to_string(r.blockLength) + " N=" + std::to_string(r.cellCount) +
         " angle=" + r.angleText;
}

void ExpectSame(const ProjectionRequest& request, const ValueSource& values, Bitmap before) {
  SCOPED_TRACE(Describe(request));
  RecordingSurface fast_ops, reference_ops;
  const PassOutcome fast = RunPass(ComputeProjection, request, values, fast_ops);
  const PassOutcome reference = RunPass(ReferenceProjection, request, values, reference_ops);
  EXPECT_EQ(fast.line, reference.line);
  EXPECT_EQ(fast.sum, reference.sum);
  EXPECT_EQ(fast.error, reference.error);
  EXPECT_EQ(fast.overflows, reference.overflows);
  EXPECT_EQ(testing::TermsDiffer(fast.terms, reference.terms), "");
  EXPECT_FALSE(fast.unexpected) << fast.error;
  EXPECT_EQ(fast_ops.ops, reference_ops.ops);

  Bitmap fast_pixels = before, reference_pixels = before;
  const PassOutcome fast_bitmap = RunPass(ComputeProjection, request, values, fast_pixels);
  RunPass(ReferenceProjection, request, values, reference_pixels);
  EXPECT_EQ(fast_bitmap.line, reference.line);
  EXPECT_EQ(fast_bitmap.overflows, reference.overflows);
  EXPECT_EQ(testing::TermsDiffer(fast_bitmap.terms, reference.terms), "");
  for (std::int32_t y = 0; y < fast_pixels.Height(); ++y) {
    const auto a = fast_pixels.RgbRow(y), b = reference_pixels.RgbRow(y);
    ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "pixel row " << y;
  }
}

// An earlier scene, so that pixels the pass must not touch are not white.
Bitmap Scribbled(std::mt19937& rng) {
  Bitmap b(417, 337);
  b.SetPenColour(clBlack);
  b.SetBrushColour(clYellow);
  b.Rectangle(static_cast<std::int32_t>(rng() % 50), static_cast<std::int32_t>(rng() % 50), 417,
              337);
  return b;
}

TEST(DifferentialTest, RandomScenes) {
  std::mt19937 rng(20261222);
  const char* texts[] = {"1", "2", "-2", " 0.5", "3 ", "", " ", "x", "1e3", "-0"};
  for (int trial = 0; trial < 600; ++trial) {
    // One-pixel cells take a drawing path of their own; give them more of the scenes.
    const auto l = static_cast<std::int32_t>(rng() % 5 == 0 ? 1 : 1 + rng() % 60);
    const auto n = static_cast<std::int32_t>(rng() % 41);
    std::string angle;
    switch (rng() % 4) {
      case 0:
        angle = std::to_string(45 * static_cast<int>(rng() % 17) - 360);
        break;
      case 1:
        angle = std::to_string(static_cast<int>(rng() % 721) - 360);
        break;
      default:
        angle = FormatReal(static_cast<long double>(rng() % 72000) / 100 - 360, {});
    }
    MapValues values("1");
    // Mostly numbers; now and then a text that fails where the ray meets it.
    const bool with_bad_texts = rng() % 4 == 0;
    for (std::int32_t r = 1; r <= n; ++r) {
      for (std::int32_t c = 1; c <= n; ++c) {
        const std::size_t pick = rng() % (with_bad_texts ? 10 : 6);
        if (pick != 0)
          values.Set(c, r, texts[pick - 1]);
      }
    }
    ProjectionRequest request{l, n, angle, static_cast<double>(ParseReal(angle, {}))};
    ExpectSame(request, values, Scribbled(rng));
    if (HasFailure())
      return;
  }
}

TEST(DifferentialTest, DegenerateAndHugeScenes) {
  std::mt19937 rng(5);
  const struct {
    std::int32_t l, n;
  } scenes[] = {
      {0, 7},         {-1, 6},        {-5, 6},         {-40, 9},       {1, 1},          {400, 2},
      {3000000, 7},   {2500000, 8},   {10000000, 3},   {7000000, 5},   {1, 30},         {2, 37},
      {INT32_MAX, 2}, {INT32_MIN, 3}, {1500000000, 3}, {715827883, 3}, {-715827883, 3},
  };
  const char* angles[] = {"0",   "45",   "90",   "135",    "180",      "225",  "270",
                          "315", "1e-9", "33.3", "-0.001", "89.99999", "1e17", "123456.789"};
  for (const auto& s : scenes) {
    for (const char* angle : angles) {
      const ProjectionRequest request{s.l, s.n, angle, static_cast<double>(ParseReal(angle, {}))};
      ExpectSame(request, MapValues("1"), Scribbled(rng));
      if (HasFailure())
        return;
    }
  }
}

// Bounds that wrap around 32 bits take their own path: cells found through the progression
// of their bounds, drawing that skips what a later rectangle hides.
TEST(DifferentialTest, WrappedScenes) {
  std::mt19937 rng(77);
  const std::int32_t sizes[][2] = {{417, 337}, {1, 1}, {3, 500}, {600, 2}, {0, 0}};
  int wrapped = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const auto n = static_cast<std::int32_t>(1 + rng() % 30);
    std::int64_t l = 0;
    switch (rng() % 4) {
      case 0:
        l = static_cast<std::int32_t>(rng());
        break;
      case 1:
        l = (std::int64_t{1} << 32) / n * (rng() % 3 + 1) / 2 + static_cast<int>(rng() % 7) - 3;
        break;
      case 2:
        l = INT32_MAX - static_cast<std::int64_t>(rng() % 1000);
        break;
      default:
        l = INT32_MIN + static_cast<std::int64_t>(rng() % 1000);
    }
    l = std::clamp<std::int64_t>(l, INT32_MIN, INT32_MAX);
    if (l > INT32_MAX / n || l < INT32_MIN / n)
      ++wrapped;
    const std::string angle = rng() % 3 == 0
                                  ? std::to_string(45 * static_cast<int>(rng() % 8))
                                  : FormatReal(static_cast<long double>(rng() % 36000) / 100, {});
    MapValues values("1");
    if (rng() % 3 == 0) {
      values.Set(static_cast<std::int32_t>(1 + rng() % n), static_cast<std::int32_t>(1 + rng() % n),
                 "bad");
    }
    const auto& size = sizes[rng() % std::size(sizes)];
    Bitmap before(size[0], size[1]);
    before.SetPenColour(clBlack);
    before.SetBrushColour(clYellow);
    before.Rectangle(0, 0, size[0], size[1]);
    const ProjectionRequest request{static_cast<std::int32_t>(l), n, angle,
                                    static_cast<double>(ParseReal(angle, {}))};
    ExpectSame(request, values, before);
    if (HasFailure())
      return;
  }
  EXPECT_GT(wrapped, 1000);  // the scenes do exercise wrapping
}

// A pass over a wrapped grid drops the met cells that later rectangles hide; drawing what it
// keeps, at any point the pass may stop, leaves the pixels that every met cell would.
TEST(DifferentialTest, ForgettingHiddenCellsOfWrappedScenesKeepsThePixels) {
  std::mt19937 rng(5);
  int forgotten = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const auto n = static_cast<std::int32_t>(2 + rng() % 40);
    const auto l = static_cast<std::int32_t>(INT32_MAX - static_cast<std::int64_t>(rng() % 100000));
    const SceneLayout layout = LayoutScene(l, n);
    // Along a row or a column, and across both.
    const double angle = rng() % 3 == 0 ? 90.0 * static_cast<double>(rng() % 4)
                                        : static_cast<double>(rng() % 3600) / 10;
    const Ray ray = PlaceRay(layout, angle);
    std::vector<CellPosition> met;
    TraceMetCells(
        l, n, ray, [] {},
        [&](const MetCell& c) {
          met.push_back({c.row, c.column});
        });
    if (met.empty())
      continue;
    const std::size_t end = rng() % (met.size() + 1);  // == size: the pass ends without a stop
    const std::optional<CellPosition> stop =
        end < met.size() ? std::optional<CellPosition>(met[end]) : std::nullopt;
    SCOPED_TRACE("L=" + std::to_string(l) + " N=" + std::to_string(n) + " stop at " +
                 std::to_string(end));

    Bitmap all_pixels(417, 337), kept_pixels(417, 337);
    SceneDrawing all(all_pixels, l, n, layout, ray), kept(kept_pixels, l, n, layout, ray);
    std::vector<CellPosition> every, few;
    for (std::size_t k = 0; k < end; ++k) {
      if (!all.Shows(met[k]))
        continue;
      every.push_back(met[k]);
      kept.Forget(few, met[k]);
      few.push_back(met[k]);
    }
    if (stop)
      kept.Forget(few, *stop);
    forgotten += few.size() < every.size();
    all.Draw(every, stop);
    kept.Draw(few, stop);
    for (std::int32_t y = 0; y < all_pixels.Height(); ++y) {
      const auto a = all_pixels.RgbRow(y), b = kept_pixels.RgbRow(y);
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "pixel row " << y;
    }
  }
  EXPECT_GT(forgotten, 50);  // the scenes do hide cells
}

}  // namespace
}  // namespace pelimor
