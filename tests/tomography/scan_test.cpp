// Flats and darks, -log, zingers, stripes and the rotation axis, on small scans whose answers
// are known by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tomography/geometry/beam.h"
#include "tomography/scan/flat_field.h"
#include "tomography/scan/outliers.h"
#include "tomography/scan/rotation_axis.h"
#include "tomography/scan/scan_error.h"
#include "tomography/scan/scan_geometry.h"
#include "tomography/scan/scan_slices.h"
#include "tomography/scan/stripes.h"

namespace pelimor {
namespace {

// Turns an expected throw into text, so a test can check the whole message in one comparison. If f
// throws nothing the answer is "no error", which fails that comparison. Anything thrown that is
// not a std::exception passes through.
template <typename F>
std::string ErrorOf(const F& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(FlatField, AveragesPerPixel) {
  // Two pixels over three frames, frame after frame.
  const std::vector<double> frames = {1, 10, 2, 30, 4, 20};
  // Pixel 0 reads 1, 2, 4 and pixel 1 reads 10, 30, 20: means 7/3 and 20, medians 2 and 20. The
  // comparison is exact, so 7/3 is divided in long double and rounded to double last.
  EXPECT_EQ(AverageFrames(frames, 3, FieldAverage::kMean),
            (std::vector<double>{static_cast<double>(7.0L / 3.0L), 20.0}));
  EXPECT_EQ(AverageFrames(frames, 3, FieldAverage::kMedian), (std::vector<double>{2, 20}));
  // With an even number of frames the median is the mean of the middle two: 1 and 2 give 1.5, 5
  // and 9 give 7.
  EXPECT_EQ(AverageFrames(std::vector<double>{1, 5, 2, 9}, 2, FieldAverage::kMedian),
            (std::vector<double>{1.5, 7}));
}

TEST(FlatField, NormalisesAndMendsPixelsWithoutBeam) {
  // One row of five pixels; columns 1 and 2 have no beam (flat at or below the dark), column 4
  // neither, at the end.
  const std::vector<double> flat = {9, 1, 0, 11, 1};
  const std::vector<double> dark = {1, 1, 1, 1, 1};
  std::vector<double> images = {5, 7, 7, 6, 7, 3, 0, 0, 11, 0};  // two images
  const std::vector<BadFlatPixel> bad = FindBadFlatPixels(flat, dark, 1, 5, 12);
  ASSERT_EQ(bad.size(), 3u);
  // Row numbers start from the last argument, 12, and not from 0.
  EXPECT_EQ(bad[0].row, 12);
  EXPECT_EQ(bad[1].column, 2);
  // Flat minus dark is 8 in column 0 and 10 in column 3. The second image reads 3 and 11 there, so
  // 2 / 8 = 0.25 and 10 / 10 = 1. Columns 1 and 2 lie a third and two thirds of the way between,
  // at 0.5 and 0.75; column 4 has no good pixel to its right and copies the 1.
  Normalize(images, flat, dark, 1, 5);
  // Good: (p - d) / (f - d); bad: on the line between the nearest good ones, or the one there.
  EXPECT_EQ(images, (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.5, 0.75, 1, 1}));
  // With no good pixel there is nothing to mend the row from, so it is an error. The first pixel
  // shows that a flat equal to its dark already counts as bad.
  EXPECT_EQ(ErrorOf([] {
              FindBadFlatPixels(std::vector<double>{1, 1}, std::vector<double>{1, 2}, 1, 2, 7);
            }),
            "every flat pixel of row 7 is at or below its dark, so the row cannot be normalised");
}

TEST(FlatField, MinusLogKeepsReadingsBelowTheDarkFinite) {
  std::vector<double> t = {1, std::exp(-2.0), 0, -0.5, std::nan("")};
  MinusLog(t);
  // -log falls as transmission rises, so this lower limit on transmission gives a high result, not
  // a low one. Zero, negative and NaN readings all end up here.
  const double floor = -std::log(kMinTransmission);
  EXPECT_EQ(t,
            (std::vector<double>{-std::log(1.0), -std::log(std::exp(-2.0)), floor, floor, floor}));
}

TEST(Outliers, ReplaceOnlyWhatStandsOut) {
  std::vector<double> image = {1, 1, 1, 1, 9, 1, 1, 1, 1.2};
  // The 9 stands 8 above its neighbours, past the limit of 0.5, and becomes 1; the 1.2 is only 0.2
  // off and stays. The return value counts the replaced pixels, so a second pass gives 0.
  EXPECT_EQ(RemoveOutliers(image, 3, 3, 3, 0.5), 1);
  EXPECT_EQ(image, (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1.2}));
  EXPECT_EQ(RemoveOutliers(image, 3, 3, 3, 0.5), 0);
}

// Exact line integrals of a disc of radius r at (x0, y0) about the grid's centre, the axis
// projecting onto column center: at angle t ray j runs at s = j - center.
std::vector<double> DiscSinogram(std::int64_t columns, const std::vector<double>& theta,
                                 double center, double x0 = 6, double y0 = -3, double r = 9) {
  std::vector<double> sinogram;
  for (const double degrees : theta) {
    const double t = degrees * std::numbers::pi / 180;
    // The place where the disc's centre projects: with the default centre 6 at 0 degrees and -3 at
    // 90.
    const double s0 = x0 * std::cos(t) + y0 * std::sin(t);
    for (std::int64_t j = 0; j < columns; ++j) {
      const double d = double(j) - center - s0;
      // Chord length at distance d from the disc's centre: 18 at d = 0 for radius 9, and 0 from d
      // = r on, which keeps negative numbers out of the root.
      sinogram.push_back(d * d < r * r ? 2 * std::sqrt(r * r - d * d) : 0.0);
    }
  }
  return sinogram;
}

std::vector<double> Degrees(int count, double last) {
  std::vector<double> theta;
  // Both ends are included, so 90 views up to 180 lie 180 / 89 apart and hold an exact opposite
  // pair, 0 and 180. count must be at least 2, or the division is by 0.
  for (int j = 0; j < count; ++j)
    theta.push_back(last * j / (count - 1));
  return theta;
}

TEST(Stripes, SortingAndInterpolationTakeADeadColumnOut) {
  const std::vector<double> theta = Degrees(90, 180);
  const std::int64_t columns = 48;
  const double center = 25.3;
  const std::vector<double> clean = DiscSinogram(columns, theta, center);
  std::vector<double> striped = clean;
  for (std::size_t v = 0; v < theta.size(); ++v)
    striped[v * columns + 30] = 13.8;  // read at the dark
  const std::vector<unsigned char> flags = StripeColumns(striped, 90, columns);
  for (std::int64_t c = 0; c < columns; ++c)
    EXPECT_EQ(flags[std::size_t(c)], c == 30) << c;
  std::vector<double> mended = striped;
  RemoveStripes(StripeMethod::kInterpolation, mended, 90, columns);
  for (std::size_t v = 0; v < theta.size(); ++v) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::size_t j = v * columns + std::size_t(c);
      // Columns without a flag must come through unchanged, while the dead one becomes, view by
      // view, the mean of columns 29 and 31.
      if (c != 30)
        EXPECT_EQ(mended[j], clean[j]);
      else
        EXPECT_NEAR(mended[j], 0.5 * clean[j - 1] + 0.5 * clean[j + 1], 1e-12);
    }
  }
}

TEST(Stripes, SortingTakesAnOffsetColumnOutOfASmoothSinogram) {
  const std::int64_t views = 60, columns = 40;
  std::vector<double> clean, striped;
  for (std::int64_t v = 0; v < views; ++v) {
    for (std::int64_t c = 0; c < columns; ++c) {
      clean.push_back(1 + 0.3 * std::sin(double(c) / 7 + double(v) / 11));
      striped.push_back(clean.back() + (c == 17 ? 0.5 : 0.0));
    }
  }
  RemoveStripes(StripeMethod::kSorting, striped, views, columns, 5);
  // The stripe, the column's offset over all views, drops tenfold; no value moves far.
  double offset = 0;
  for (std::size_t j = 0; j < clean.size(); ++j) {
    // This holds for column 17 as well, so each of its readings must lose more than 0.4 of the 0.5
    // added.
    EXPECT_LT(std::fabs(striped[j] - clean[j]), 0.1) << j;
    if (j % std::size_t(columns) == 17)
      offset += (striped[j] - clean[j]) / double(views);
  }
  EXPECT_LT(std::fabs(offset), 0.05);
}

TEST(RotationAxis, BothMethodsFindAShiftedAxis) {
  const std::vector<double> theta = Degrees(120, 180);
  const std::int64_t columns = 64;
  // 31.5 is the middle of 64 columns; the others lie 3.7 to the right of it and 2.75 to the left.
  for (const double center : {31.5, 35.2, 28.75}) {
    const std::vector<double> sinogram = DiscSinogram(columns, theta, center);
    EXPECT_NEAR(FindCenterByRegistration(sinogram, 120, columns, theta), center, 0.05);
    EXPECT_NEAR(FindCenterBySearch(sinogram, 120, columns, theta, {}, {}), center, 0.25);
  }
  std::vector<double> half;  // a half turn without two views 180 degrees apart
  // The angles run 1.5, 4.5, ... 178.5, so the widest pair is 177 degrees apart, 3 short of a half
  // turn and outside the 1 degree allowed.
  for (int j = 0; j < 60; ++j)
    half.push_back(1.5 + 3 * j);
  EXPECT_EQ(ErrorOf([&] {
              FindCenterByRegistration(DiscSinogram(columns, half, 32), 60, columns, half);
            }),
            "finding the centre by registration needs two views 180 degrees apart (within 1 "
            "degree); theta has none");
  // Without opposite views the search starts from the middle.
  EXPECT_NEAR(FindCenter(DiscSinogram(columns, half, 33.4), 60, columns, half, CenterMethod::kAuto),
              33.4, 0.25);
}

TEST(ScanGeometry, PutsTheAxisOnTheColumn) {
  const std::vector<double> theta = {0, 90};
  const BeamGeometry g = ScanGeometry(10, theta, 6.25);
  EXPECT_EQ(g.rayCount, 10);
  EXPECT_EQ(g.cellCount, 10);
  // Ray 6 lies at -0.25 and ray 7 at 0.75, on either side of the axis. 6.25 is exact in binary, so
  // equality can be asked for.
  for (std::int32_t k = 0; k < 10; ++k)
    EXPECT_EQ(RayOffset(g, k), static_cast<long double>(k) - 6.25L);
  EXPECT_THROW(ScanGeometry(10, theta, std::nan("")), GeometryError);
}

TEST(ScanSlices, RangesAndShapesAreCheckedByName) {
  struct Case {
    std::string text;
    std::int64_t first, last;
  };
  // Ranges leave out their end. A missing side means the first or the last row, -2 counts back
  // from 10 to 8, and an end of 99 is cut to 10.
  for (const Case& c : {Case{"2:5", 2, 5}, Case{":3", 0, 3}, Case{"7:", 7, 10}, Case{"-2:", 8, 10},
                        Case{"4:99", 4, 10}}) {
    const RowRange range = ParseRowRange(c.text, 10, "--slices");
    EXPECT_EQ(range.first, c.first) << c.text;
    EXPECT_EQ(range.last, c.last) << c.text;
  }
  EXPECT_EQ(ErrorOf([] { ParseRowRange("5:5", 10, "--slices"); }),
            "--slices '5:5' holds no row of the 10 rows");
  // A start beyond the rows is not pulled back as an end is; the range is empty and refused.
  EXPECT_EQ(ErrorOf([] { ParseRowRange("12:20", 10, "--slices"); }),
            "--slices '12:20' holds no row of the 10 rows");
  EXPECT_EQ(ErrorOf([] { ParseRowRange("a:3", 10, "--slices"); }),
            "--slices 'a:3' is not a range A:B of rows");

  const ScanNames names = DataExchangeNames();
  const std::vector<double> theta = {0, 1, 2};
  // The shapes are those of projections, flats and darks, each as (frames, rows, columns). Each
  // call here breaks a single rule, and the message must name the dataset concerned.
  EXPECT_EQ(ErrorOf([&] {
              CheckScanShapes({3, 4, 5}, {2, 4, 6}, {1, 4, 5}, theta, names);
            }),
            "/exchange/data_white has shape (2, 4, 6); it needs the rows and columns of "
            "/exchange/data, (frames, 4, 5)");
  EXPECT_EQ(ErrorOf([&] {
              CheckScanShapes({3, 4, 5}, {2, 4, 5}, {0, 4, 5}, theta, names);
            }),
            "/exchange/data_dark holds no frame");
  EXPECT_EQ(ErrorOf([&] {
              CheckScanShapes({4, 4, 5}, {2, 4, 5}, {1, 4, 5}, theta, names);
            }),
            "/exchange/theta holds 3 angles; /exchange/data has 4 views");
  const std::vector<double> infinite = {0, INFINITY, 2};
  EXPECT_EQ(ErrorOf([&] {
              CheckScanShapes({3, 4, 5}, {2, 4, 5}, {1, 4, 5}, infinite, names);
            }),
            "/exchange/theta[1] is not a finite angle");
}

TEST(ScanSlices, ASliceIsTheSameOnAnyThreadCount) {
  const std::vector<double> theta = Degrees(40, 180);
  const std::int64_t columns = 32;
  const std::vector<double> sums = DiscSinogram(columns, theta, 17.2, 3, 2, 8);
  // Counts of a flat of 1000 over a dark of 10, two rows alike.
  std::vector<double> projections;
  // Stored by view, then row, then column. Taking off the dark and dividing by 1010 - 10 leaves
  // exp(-0.05 * sum), so -log gives back 0.05 * sum; the longest chord, 16, reads about 459
  // counts.
  for (std::size_t v = 0; v < theta.size(); ++v)
    for (int row = 0; row < 2; ++row)
      for (std::int64_t c = 0; c < columns; ++c)
        projections.push_back(10 + 1000 * std::exp(-0.05 * sums[v * columns + std::size_t(c)]));
  const std::vector<double> flat(2 * columns, 1010), dark(2 * columns, 10);
  const ScanRows block{40, 2, columns, 0, projections, flat, dark};
  ScanPreprocessing prep;
  prep.stripes = StripeMethod::kSorting;
  // Made once and shared, so a difference below can come only from the reconstruction.
  const std::vector<double> sinogram = ScanSinogram(block, 1, prep);
  for (const Method method : {Method::kFbp, Method::kSirt}) {
    ReconstructionOptions one, four;
    one.iterations = four.iterations = 5;
    one.work.threads = 1;
    four.work.threads = 4;
    EXPECT_EQ(ScanReconstructor(columns, theta, 17.2, method, one).Slice(sinogram),
              ScanReconstructor(columns, theta, 17.2, method, four).Slice(sinogram));
  }
}

}  // namespace
}  // namespace pelimor
