/*
 * Reconstructs a volume from a circular cone-beam scan by filtered backprojection. FilterViewsImpl
 * checks the scan, weights and ramp-filters each detector row, and returns the views with the
 * angular step they were filtered for. BackprojectImpl then reads those views at each voxel's
 * projection and adds them up, so filtering has to come first and with the same scan. Both derive
 * their detector constants from the scan through ConeOf, which keeps their column and row indices
 * in step. A scan may also be handled as a range of views, a window of rows and a slab of slices,
 * where a stored count of 0 stands for the whole. General view vectors are first reduced to a
 * circular scan, or refused.
 */
#include "tomography/reconstruction/fdk.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/geometry/volume_geometry.h"
#include "tomography/reconstruction/fan_scan.h"
#include "tomography/reconstruction/row_filter.h"

namespace pelimor {
namespace {

constexpr double kPi = std::numbers::pi;

std::string Text(double value) {
  return FormatReal(value, {});
}

// The value serves only the message; a caller testing several numbers passes the one that tells
// most, such as their minimum.
void Require(bool condition, const std::string& limit, double value) {
  if (!condition)
    throw GeometryError("The " + limit + " (it is " + Text(value) + ")");
}

// What the weights, the filter and the backprojection share of the scan.
struct Cone {
  // Source to axis and axis to detector, in pixels, so d + e is the distance from source to
  // detector.
  double d, e;
  bool flat;
  std::size_t views, rows, columns;  // detector
  // Halves are allowed: 4 columns have their middle at 1.5, between elements 1 and 2.
  double columnMiddle, rowMiddle;    // element indices of the detector's centre
  double a;                          // filter spacing: pixels on the axis (flat), or radians
  double pitch;                      // pc in pixels (flat) or radians (cylindrical)
  double columnOffset;               // dc in pixels (flat) or radians (cylindrical)
};

// Does no checking of its own, so the divisions by pitch and by d + e further on rely on Validate
// having accepted the scan.
Cone ConeOf(const CircularScan& s) {
  Cone c{};
  c.d = s.sourceDistance;
  c.e = s.detectorDistance;
  c.flat = s.detector == ConeDetector::kFlat;
  c.views = s.angles.size();
  c.rows = static_cast<std::size_t>(s.detectorRows);
  c.columns = static_cast<std::size_t>(s.detectorColumns);
  c.columnMiddle = double(s.detectorColumns - 1) / 2;
  c.rowMiddle = double(s.detectorRows - 1) / 2;
  // A cylindrical detector gives its column pitch and offset in degrees; from here on they are
  // radians.
  c.pitch = c.flat ? s.columnPitch : s.columnPitch * (kPi / 180);
  c.columnOffset = c.flat ? s.columnOffset : s.columnOffset * (kPi / 180);
  // A flat detector is filtered as if it stood on the rotation axis, so its pitch shrinks by d /
  // (d + e): a pitch of 2 with d = e = 500 gives 1. Angles need no such scaling.
  c.a = c.flat ? c.pitch * c.d / (c.d + c.e) : c.pitch;
  return c;
}

// Column k's place on the detector: pixels (flat) or its fan angle (cylindrical).
double ColumnAt(const Cone& c, std::size_t k) {
  // With 4 columns, pitch 2 and no offset, the columns lie at -3, -1, 1 and 3.
  return c.columnOffset + (double(k) - c.columnMiddle) * c.pitch;
}

// Column k's fan angle from the central ray, towards n.
double FanAngleOf(const Cone& c, std::size_t k) {
  const double t = ColumnAt(c, k);
  return c.flat ? std::atan(t / (c.d + c.e)) : t;
}

// The views and rows are those the projections hold, which may be only part of the scan; the scan
// itself is checked in full either way.
template <typename T>
void Validate(const CircularScan& s, std::span<const T> projections, std::size_t views,
              std::size_t rows) {
  Require(s.slices >= 1 && s.rows >= 1 && s.columns >= 1, "volume must have at least one voxel",
          double(std::min({s.slices, s.rows, s.columns})));
  Require(s.blockLength >= 1, "block length must be at least 1", double(s.blockLength));
  Require(s.detectorRows >= 1 && s.detectorColumns >= 1,
          "detector must have at least one row and one column",
          double(std::min(s.detectorRows, s.detectorColumns)));
  Require(!s.angles.empty(), "angle count must be at least 1", 0);
  for (const double angle : s.angles)
    Require(std::isfinite(angle), "angles must be finite", angle);
  Require(std::isfinite(s.detectorDistance) && s.detectorDistance >= 0,
          "detector distance must be finite and not negative", s.detectorDistance);
  Require(std::isfinite(s.rowPitch) && s.rowPitch > 0, "row pitch must be finite and positive",
          s.rowPitch);
  Require(std::isfinite(s.columnPitch) && s.columnPitch > 0,
          "column pitch must be finite and positive", s.columnPitch);
  Require(std::isfinite(s.rowOffset), "row offset must be finite", s.rowOffset);
  Require(std::isfinite(s.columnOffset), "column offset must be finite", s.columnOffset);
  const double half_diagonal = s.blockLength * std::hypot(double(s.columns), double(s.rows)) / 2;
  // With the source outside the circle around the volume, each voxel centre stays in front of it.
  // The backprojection divides by that distance, which is therefore at least the source distance
  // less the half-diagonal, and positive.
  Require(std::isfinite(s.sourceDistance) && s.sourceDistance > half_diagonal,
          "source distance must be beyond the volume's half-diagonal, " + Text(half_diagonal) +
              " pixels,",
          s.sourceDistance);
  // The product is formed in double, so large counts cannot wrap round to a size that happens to
  // match.
  const double expected = double(views) * double(rows) * s.detectorColumns;
  if (double(projections.size()) != expected)
    throw GeometryError("The projections must hold views x rows x columns = " + Text(expected) +
                        " values (they hold " + Text(double(projections.size())) + ")");
  // The filter mixes the values of a row, so a single NaN or infinity would spread along its whole
  // row and from there into the volume.
  for (const T value : projections)
    if (!std::isfinite(value))
      throw GeometryError("The projections must be finite (one is " + Text(double(value)) + ")");
}

// Wang's weight of a displaced detector at column place t: 0 beyond the band both halves of
// the turn see on the short side, 1 beyond it on the long side, smooth across it, so that a
// line seen from both sides weighs 1 in all.
struct Displacement {
  bool displaced = false;
  double band = 0;      // the half-width of the band, in column places
  double longSide = 1;  // +1: the detector reaches further towards +n
  // The weights at t and -t add to 2, just as two undisplaced rays of weight 1 do, and the factor
  // 1/2 in Response brings the pair to 1. With band 10 and the long side positive, t = 5 weighs
  // about 1.707, t = -5 about 0.293 and t = 0 exactly 1.
  double Weight(double t) const {
    if (!displaced)
      return 1.0;
    const double x = t * longSide;
    if (x <= -band)
      return 0.0;
    if (x >= band)
      return 2.0;
    // The sine's argument runs from 0 to pi/2 across the band, so the weight meets 0 and 2 at its
    // ends without a jump. The band is positive whenever displaced is set, so the division holds.
    const double s = std::sin(kPi / 4 * (x / band + 1));
    return 2 * s * s;
  }
};

// Decides from the column offset whether the detector counts as displaced, and measures the band
// from its shorter side. With 101 columns of pitch 1 and offset 20 the columns reach from -30 to
// 70, so the band is 30 and the long side is positive.
Displacement DisplacementOf(const Cone& c, const detail::FanScan& scan) {
  Displacement out;
  // An offset of up to a hundredth of a column counts as centred, so rounding in the geometry
  // neither switches the weighting on nor demands a whole turn.
  if (std::fabs(c.columnOffset) <= c.pitch / 100)
    return out;
  const double low = ColumnAt(c, 0), high = ColumnAt(c, c.columns - 1);
  if (!(low < 0 && high > 0))
    throw GeometryError("A displaced detector must still cover the central ray (its columns " +
                        std::string("reach from ") + Text(low) + " to " + Text(high) + ")");
  // Lines beyond the band are seen from one side only, and it takes the opposite half of the turn
  // to supply them.
  if (!scan.full)
    throw GeometryError("A displaced detector needs the whole turn, 360 degrees");
  out.displaced = true;
  out.band = std::min(-low, high);
  out.longSide = high > -low ? 1.0 : -1.0;
  return out;
}

// The filter's taps: the ramp with the detector's correction and the factor 1/2 of a line
// measured twice, as the fan's FBP forms them.
std::vector<double> Response(const Cone& c, Filter filter) {
  const std::size_t size = detail::PaddedSize(std::int32_t(c.columns));
  const double a = c.a;
  const bool flat = c.flat;
  return detail::KernelResponse(
      size,
      [a, flat](std::size_t n) {
        double correction = 0.5;
        // On equal angles the ramp is multiplied by (x / sin x) squared, x being the angle between
        // the two columns. For a = 0.01 and n = 50, x is 0.5 and the correction about 0.544
        // instead of 0.5. Tap 0 is left out because it would be 0 / 0; the limit there is 1.
        if (!flat && n != 0) {
          const double x = double(n) * a;
          correction = 0.5 * (x / std::sin(x)) * (x / std::sin(x));
        }
        return detail::RampTap(n, a) * correction;
      },
      a, filter);
}

// One view weighted and filtered row by row, stored column by column (the rows of a column
// side by side), so that a voxel column's slices read neighbouring values.
template <typename T>
void FilterView(const CircularScan& s, const Cone& c, const detail::FanScan& scan,
                const Displacement& shift, const RowFilter& filter, const T* in, std::size_t view,
                std::size_t first_row, std::size_t rows, T* out) {
  // Scratch belongs to this call, so views filtered at the same time do not share a work buffer.
  RowFilter::Scratch scratch = filter.MakeScratch();
  std::vector<double> weight(c.columns), row(c.columns);
  const double scale_to_axis = c.d / (c.d + c.e);
  // These weights depend on the column and the view but not on the row, so they are formed once
  // for all rows of the view.
  for (std::size_t k = 0; k < c.columns; ++k) {
    const double t = ColumnAt(c, k);
    double w = shift.Weight(t);
    // Parker's weights already make the two measurements of a line add to 1, so the 2 cancels the
    // factor 1/2 in the filter's taps. The view index counts in the whole scan, as fromFirst does,
    // even when only a part is filtered.
    if (!scan.full)
      w *= 2 * detail::Parker(scan.fromFirst[view] * (kPi / 180), FanAngleOf(c, k), scan.halfSpan);
    weight[k] = w;
  }
  const T* p = in;
  for (std::size_t j = 0; j < rows; ++j) {
    // The row's height is scaled down to the axis. Adding first_row gives a row the same height,
    // and so the same weight, whether it comes in a window or with the whole detector.
    const double z =
        (s.rowOffset + (double(first_row + j) - c.rowMiddle) * s.rowPitch) * scale_to_axis;
    for (std::size_t k = 0; k < c.columns; ++k) {
      double cosine;
      if (c.flat) {
        const double x = ColumnAt(c, k) * scale_to_axis;
        // The cosine of the angle between this ray and the central one, taken on the detector
        // scaled to the axis.
        cosine = c.d / std::sqrt(c.d * c.d + x * x + z * z);
      } else {
        // This carries one more factor of d than the flat case, which matches the backprojection:
        // there the cylindrical weight is 1 / L squared, while the flat one is the ratio (d /
        // along) squared.
        cosine = c.d * std::cos(ColumnAt(c, k)) * (c.d / std::sqrt(c.d * c.d + z * z));
      }
      row[k] = p[j * c.columns + k] * cosine * weight[k];
    }
    filter.Apply(row.data(), scratch);
    for (std::size_t k = 0; k < c.columns; ++k)
      out[k * rows + j] = static_cast<T>(row[k]);
  }
}

// The index of place t among n elements whose middle is at `middle`; false beyond them.
struct Read {
  std::size_t low, high;
  double w;
};
// Gives the two neighbours and the weight of the upper one. Among 4 elements, index 2.25 gives 2,
// 3 and 0.25, while index 3 gives 3, 3 and 0, so the last element is read without going past the
// end.
bool ReadAt(double index, std::size_t n, Read& r) {
  // Written as a negation so that NaN is turned away too, and tested before the cast because
  // converting a negative number to an unsigned type is undefined.
  if (!(index >= 0) || index > double(n - 1))
    return false;
  r.low = std::min(static_cast<std::size_t>(index), n - 1);
  r.high = std::min(r.low + 1, n - 1);
  r.w = index - double(r.low);
  return true;
}

// The views filtered in the projections' own storage, a view at a time through a buffer of
// its own, so that a run holds the projections once.
template <typename T>
BasicFdkViews<T> FilterViewsImpl(const CircularScan& s, std::vector<T> projections,
                                 std::size_t first, std::size_t count, Filter filter,
                                 const WorkOptions& work, std::size_t first_row = 0,
                                 std::size_t row_count = 0) {
  // Subtracting after the first test, instead of adding first and count, keeps a huge count from
  // wrapping round and passing. The row test below works the same way.
  if (first > s.angles.size() || count > s.angles.size() - first)
    throw GeometryError("The views must lie within the scan's " + std::to_string(s.angles.size()) +
                        " (they are " + std::to_string(first) + " + " + std::to_string(count) +
                        ")");
  // A row count of 0 asks for the whole detector, and then only a first_row of 0 passes the next
  // test.
  const std::size_t rows = row_count == 0 ? std::size_t(s.detectorRows) : row_count;
  if (first_row > std::size_t(s.detectorRows) || rows > std::size_t(s.detectorRows) - first_row)
    throw GeometryError("The rows must lie within the detector's " +
                        std::to_string(s.detectorRows) + " (they are " + std::to_string(first_row) +
                        " + " + std::to_string(rows) + ")");
  Validate(s, std::span<const T>(projections), count, rows);
  const Cone c = ConeOf(s);
  double widest = 0;
  for (std::size_t k = 0; k < c.columns; ++k)
    widest = std::max(widest, std::fabs(FanAngleOf(c, k)));
  // The scan is taken from all its angles and the full column range even when only some views are
  // filtered. Otherwise the parts would get different short-scan weights and angular steps and
  // could not be added together.
  const detail::FanScan scan = detail::ScanOf(s.angles, widest);
  const Displacement shift = DisplacementOf(c, scan);
  const RowFilter row_filter(std::int32_t(c.columns), Response(c, filter));
  const std::size_t per_view = rows * c.columns;
  RunSteps(std::int64_t(count), work, [&](std::int64_t v) {
    const auto view = std::size_t(v);
    // FilterView writes its output transposed, so writing straight into the projections would
    // overwrite values it has yet to read. Each step touches only its own view's stretch of the
    // storage, so steps may run side by side.
    std::vector<T> filtered(per_view);
    FilterView<T>(s, c, scan, shift, row_filter, projections.data() + view * per_view, first + view,
                  first_row, rows, filtered.data());
    std::copy(filtered.begin(), filtered.end(),
              projections.begin() + std::ptrdiff_t(view * per_view));
  });
  const bool all_views = first == 0 && count == s.angles.size();
  // A part is recorded with its position in the scan. The whole is recorded as zeros, which
  // BackprojectImpl reads as all rows or all views.
  return {std::move(projections),    scan.deltaB,           first_row,
          row_count == 0 ? 0 : rows, all_views ? 0 : first, all_views ? 0 : count};
}

// Fills slices first to first + count - 1 from the views held. Views of only part of the scan give
// a partial sum: each part is scaled by the same deltaB, so the volumes of separate parts add up
// to the whole, apart from rounding.
template <typename T>
std::vector<T> BackprojectImpl(const CircularScan& s, const BasicFdkViews<T>& views,
                               std::int32_t first, std::int32_t count, const WorkOptions& work) {
  const Cone c = ConeOf(s);
  const std::size_t held = views.rowCount == 0 ? c.rows : views.rowCount;
  const std::size_t per_view = held * c.columns;
  const std::size_t view_count = views.viewCount == 0 ? c.views : views.viewCount;
  // Only sizes and positions can be compared here; views filtered for another scan of the same
  // shape would pass, so the caller has to keep scan and views together.
  if (views.values.size() != view_count * per_view || views.firstRow + held > c.rows ||
      views.firstView + view_count > c.views)
    throw GeometryError("The filtered views do not belong to this scan");
  // Whole rows from the window's: the index moves by a whole number, which no rounding touches.
  const double row_shift = double(views.firstRow);
  // Comparing with slices - count avoids the overflow that first + count could have.
  if (first < 0 || count < 0 || first > s.slices - count)
    throw GeometryError("The slab must lie within the volume's " + std::to_string(s.slices) +
                        " slices (it is " + std::to_string(first) + " + " + std::to_string(count) +
                        ")");
  const auto nx = static_cast<std::size_t>(s.columns), ny = static_cast<std::size_t>(s.rows),
             nz = static_cast<std::size_t>(count), all_z = static_cast<std::size_t>(s.slices);
  std::vector<SinCos> turns;
  // Turned for the whole scan, since the loop below looks angles up by their place in it and not
  // among the held views.
  for (const double angle : s.angles)
    turns.push_back(SinCosDegrees(angle));
  const double block = s.blockLength;
  auto centre = [block](std::size_t i, std::size_t n) {
    // Centres lie symmetrically about the axis: 4 cells of block 2 are centred at -3, -1, 1 and 3.
    return (double(i) + 0.5 - double(n) / 2) * block;
  };
  std::vector<T> volume(nx * ny * nz, T(0));
  // One step covers one volume row y in all slices of the slab and writes only voxels of that row,
  // so steps do not interfere. Views are added in a fixed order within a step, so the result does
  // not depend on how steps are spread over threads.
  RunSteps(std::int64_t(ny), work, [&](std::int64_t r) {
    const double py = centre(std::size_t(r), ny);
    // The height of the volume's slice 0 above the orbit's plane, not that of the slab's first
    // slice.
    const double z0 = centre(0, all_z) - s.orbitHeight;
    // Summed in double even for float volumes, so that adding many views does not pile up float
    // rounding.
    std::vector<double> sums(nx * nz, 0.0);  // x by x, the slices of each side by side
    for (std::size_t held_view = 0; held_view < view_count; ++held_view) {
      if (Cancelled(work))
        throw WorkCancelled();
      const std::size_t v = views.firstView + held_view;
      const double sin_t = static_cast<double>(turns[v].sin);
      const double cos_t = static_cast<double>(turns[v].cos);
      const T* q = views.values.data() + held_view * per_view;
      for (std::size_t x = 0; x < nx; ++x) {
        const double px = centre(x, nx);
        // The source sits at (d sin, -d cos), so at angle 0 it looks along +y. Here along is the
        // voxel's distance from the source on the central ray, and across its distance to the
        // side.
        const double along = c.d + (-px * sin_t + py * cos_t);
        const double across = px * cos_t + py * sin_t;
        double column, weight, height_scale;
        if (c.flat) {
          // Similar triangles carry the voxel onto the detector. With d = e = 500, across = 10 and
          // along = 500 it lands at 20 pixels; with pitch 2, no offset and middle 63.5 that is
          // column 73.5, half way between 73 and 74.
          column = ((c.d + c.e) * across / along - c.columnOffset) / c.pitch + c.columnMiddle;
          weight = (c.d / along) * (c.d / along);
          height_scale = (c.d + c.e) / along;
        } else {
          column = (std::atan2(across, along) - c.columnOffset) / c.pitch + c.columnMiddle;
          const double planar = along * along + across * across;
          weight = 1.0 / planar;
          // On the cylinder the height grows with the distance in the orbit's plane, not with the
          // depth along the central ray.
          height_scale = (c.d + c.e) / std::sqrt(planar);
        }
        Read k;
        // The column is the same for all slices over this (x, y), so a miss skips them all for
        // this view.
        if (!ReadAt(column, c.columns, k))
          continue;
        const T* low = q + k.low * held;
        const T* high = q + k.high * held;
        // The row index is linear in the slice, counted in the whole volume so that a slab reads
        // as the whole does: row_first + z * step.
        const double row_first = (z0 * height_scale - s.rowOffset) / s.rowPitch + c.rowMiddle;
        const double step = block * height_scale / s.rowPitch;
        double* out = sums.data() + x * nz;
        for (std::size_t z = 0; z < nz; ++z) {
          Read j;
          // Multiplied out for each slice instead of adding step repeatedly, which would gather
          // rounding and make a slab differ from the whole volume.
          const double row = row_first + double(std::size_t(first) + z) * step;
          // Tested against the whole detector first, so a window leaves out the same samples
          // beyond its edge as the full views do. The second read then finds the row within the
          // window; rows the window lacks add nothing.
          if (!ReadAt(row, c.rows, j))
            continue;
          if (views.rowCount != 0 && !ReadAt(row - row_shift, held, j))
            continue;
          const double at_low = low[j.low] * (1 - j.w) + low[j.high] * j.w;
          const double at_high = high[j.low] * (1 - j.w) + high[j.high] * j.w;
          out[z] += weight * (at_low * (1 - k.w) + at_high * k.w);
        }
      }
    }
    // Turns the sums from x-by-x order into slices of rows, and applies the angular step once at
    // the end.
    for (std::size_t x = 0; x < nx; ++x)
      for (std::size_t z = 0; z < nz; ++z)
        volume[(z * ny + std::size_t(r)) * nx + x] =
            static_cast<T>(sums[x * nz + z] * views.deltaB);
  });
  return volume;
}

template <typename T>
std::vector<T> FdkImpl(const CircularScan& s, std::vector<T> projections, Filter filter,
                       const WorkOptions& work) {
  // Filtering takes one step per view and backprojection one per volume row. With 360 views and
  // 256 rows the progress runs from 0 to 360 and on to 616, as one count.
  const std::int64_t total = std::int64_t(s.angles.size()) + s.rows;
  auto phase = [&work, total](std::int64_t before) {
    WorkOptions part = work;
    if (work.progress)
      part.progress = [&work, before, total](std::int64_t done, std::int64_t) {
        work.progress(before + done, total);
      };
    return part;
  };
  const BasicFdkViews<T> views =
      FilterViewsImpl<T>(s, std::move(projections), 0, s.angles.size(), filter, phase(0));
  return BackprojectImpl<T>(s, views, 0, s.slices, phase(std::int64_t(s.angles.size())));
}

}  // namespace

// Returns the detector rows the slab needs as a range whose end is exclusive, meant for a window
// to filter. If the slab projects beyond the detector, begin equals end; FilterPartForFdk takes a
// row count of 0 as all rows, so the caller has to treat that case apart.
std::pair<std::size_t, std::size_t> FdkRowsOfSlab(const CircularScan& s, std::int32_t first,
                                                  std::int32_t count) {
  const Cone c = ConeOf(s);
  const double block = s.blockLength;
  auto height = [&](std::int32_t k) {
    return (double(k) + 0.5 - double(s.slices) / 2) * block - s.orbitHeight;
  };
  // Every voxel centre lies within the cylinder of the volume's half-diagonal about the axis,
  // so between D - R and D + R from the source across the axis.
  const double radius = block * std::hypot(double(s.columns), double(s.rows)) / 2;
  double lowest = INFINITY, highest = -INFINITY;
  // For a fixed height the row moves one way with distance, and for a fixed distance one way with
  // height, so the extremes lie at these four corners. With d = e = 500, radius 100 and height 10,
  // the projection lies between 16.7 and 25 pixels up.
  for (const double z : {height(first), height(first + count - 1)})
    for (const double distance : {c.d - radius, c.d + radius}) {
      const double row = (z * (c.d + c.e) / distance - s.rowOffset) / s.rowPitch + c.rowMiddle;
      lowest = std::min(lowest, row);
      highest = std::max(highest, row);
    }
  // A row either side for the bilinear read and the rounding of the backprojection's own path.
  const double begin = std::clamp(std::floor(lowest) - 1, 0.0, double(c.rows));
  // The end is exclusive: a highest row of 10.3 reads rows 10 and 11, and ceil + 2 = 13 keeps row
  // 12 as the spare.
  const double end = std::clamp(std::ceil(highest) + 2, 0.0, double(c.rows));
  return {std::size_t(begin), std::max(std::size_t(begin), std::size_t(end))};
}

// Each vector holds the source, the detector's centre, the step from column to column and the step
// from row to row, three numbers each. The first view sets the scan's measures, and the later ones
// must agree with it in all but their angle.
CircularScan CircularScanOf(const VolumeGeometry& g) {
  auto refuse = [](const std::string& why) {
    throw GeometryError("FDK needs a circular orbit: " + why +
                        " (sirt, cgls, os-sart, mlem, osem and tv reconstruct any geometry)");
  };
  if (g.beam != VolumeBeam::kCone)
    refuse("this is a parallel beam");
  if (g.vectors.empty())
    refuse("there are no views");
  CircularScan s{};
  s.slices = g.volume.slices;
  s.rows = g.volume.rows;
  s.columns = g.volume.columns;
  s.blockLength = g.blockLength;
  s.detectorRows = g.detectorRows;
  s.detectorColumns = g.detectorColumns;
  s.detector =
      g.detector == VolumeDetector::kFlat ? ConeDetector::kFlat : ConeDetector::kCylindrical;
  const bool flat = s.detector == ConeDetector::kFlat;
  for (std::size_t v = 0; v < g.vectors.size(); ++v) {
    const ViewVector& x = g.vectors[v];
    const double sx = x[0], sy = x[1], sz = x[2];
    const double d = std::hypot(sx, sy);
    // Inverts the source position (d sin, -d cos): a source at (0, -d) gives 0 degrees and one at
    // (d, 0) gives 90.
    const double angle = std::atan2(sx, -sy) * (180 / kPi);
    const SinCos t = SinCosDegrees(angle);
    const double sin_t = double(t.sin), cos_t = double(t.cos);
    auto along = [&](double px, double py) { return -px * sin_t + py * cos_t; };
    auto across = [&](double px, double py) { return px * cos_t + py * sin_t; };
    const double cx = x[3] - sx, cy = x[4] - sy;
    double e, dc, pc;
    if (flat) {
      e = along(cx, cy) - d;
      dc = across(cx, cy);
      pc = across(x[6], x[7]);
      // The limit scales with pc, so a negative pc makes it negative and columns running the other
      // way are refused as well.
      if (std::fabs(along(x[6], x[7])) > 1e-9 * pc || std::fabs(x[8]) > 1e-9 * pc)
        refuse("view " + std::to_string(v) + "'s columns do not run across the orbit");
    } else {
      const double radius = std::hypot(cx, cy);
      e = radius - d;
      dc = std::atan2(across(cx, cy), along(cx, cy)) * (180 / kPi);
      // Arc length over radius is the pitch as an angle: steps of 1.7453 at radius 1000 are 0.1
      // degrees.
      pc = std::hypot(x[6], x[7]) / radius * (180 / kPi);
    }
    const double pr = x[11];
    // The last test is negated so that NaN is refused along with rows running downwards.
    if (std::fabs(x[9]) > 1e-9 * std::fabs(pr) || std::fabs(x[10]) > 1e-9 * std::fabs(pr) ||
        !(pr > 0))
      refuse("view " + std::to_string(v) + "'s rows do not run up the axis");
    // Measured from the source's height, as the backprojection measures its voxels from
    // orbitHeight.
    const double dr = x[5] - sz;
    if (v == 0) {
      s.sourceDistance = d;
      s.detectorDistance = e;
      s.columnPitch = pc;
      s.rowPitch = pr;
      s.columnOffset = dc;
      s.rowOffset = dr;
      s.orbitHeight = sz;
    } else {
      // The tolerance follows the size of the scan, about 1e-6 for two distances of 500. The
      // pitches are compared relative to themselves, because this limit could be coarse beside a
      // small pitch.
      const double scale = 1e-9 * (s.sourceDistance + std::fabs(s.detectorDistance) + 1);
      auto differs = [&](double a, double b) { return std::fabs(a - b) > scale; };
      if (differs(sz, s.orbitHeight))
        refuse("view " + std::to_string(v) + "'s source is at another height (a helix?)");
      if (differs(d, s.sourceDistance) || differs(e, s.detectorDistance))
        refuse("view " + std::to_string(v) + "'s source or detector is at another distance");
      if (differs(dc, s.columnOffset) || differs(dr, s.rowOffset) ||
          std::fabs(pc - s.columnPitch) > 1e-9 * s.columnPitch ||
          std::fabs(pr - s.rowPitch) > 1e-9 * s.rowPitch)
        refuse("view " + std::to_string(v) + "'s detector is shifted or scaled");
    }
    s.angles.push_back(angle);
  }
  return s;
}

std::vector<double> Fdk(const VolumeGeometry& geometry, std::span<const double> projections,
                        Filter filter, const WorkOptions& work) {
  return Fdk(CircularScanOf(geometry), projections, filter, work);
}

std::vector<double> Fdk(const CircularScan& s, std::span<const double> projections, Filter filter,
                        const WorkOptions& work) {
  // The projections are copied because filtering overwrites its input; the overloads taking an
  // rvalue hand over their storage and avoid a second copy.
  return FdkImpl<double>(s, {projections.begin(), projections.end()}, filter, work);
}

std::vector<float> Fdk(const CircularScan& s, std::span<const float> projections, Filter filter,
                       const WorkOptions& work) {
  return FdkImpl<float>(s, {projections.begin(), projections.end()}, filter, work);
}

std::vector<float> Fdk(const CircularScan& s, std::vector<float>&& projections, Filter filter,
                       const WorkOptions& work) {
  return FdkImpl<float>(s, std::move(projections), filter, work);
}

std::vector<double> Fdk(const VolumeGeometry& geometry, std::vector<double>&& projections,
                        Filter filter, const WorkOptions& work) {
  return FdkImpl<double>(CircularScanOf(geometry), std::move(projections), filter, work);
}

FdkViews FilterViewsForFdk(const CircularScan& s, std::span<const double> projections,
                           Filter filter, const WorkOptions& work) {
  return FilterViewsImpl<double>(s, {projections.begin(), projections.end()}, 0, s.angles.size(),
                                 filter, work);
}

// The projections hold only the given views and rows, view by view, while first_view and first_row
// count in the whole scan. The angles in s must still be those of the whole scan.
FdkViews FilterPartForFdk(const CircularScan& s, std::vector<double>&& projections,
                          std::size_t first_view, std::size_t view_count, std::size_t first_row,
                          std::size_t row_count, Filter filter, const WorkOptions& work) {
  return FilterViewsImpl<double>(s, std::move(projections), first_view, view_count, filter, work,
                                 first_row, row_count);
}

std::vector<double> BackprojectForFdk(const CircularScan& s, const FdkViews& views,
                                      std::int32_t first, std::int32_t count,
                                      const WorkOptions& work) {
  return BackprojectImpl<double>(s, views, first, count, work);
}

}  // namespace pelimor
