/*
 * Builds, checks and traces 3D cone and parallel geometries in which each view is twelve numbers:
 * source or ray direction, detector centre, column step and row step, three each, relative to the
 * volume's centre. The Make functions fill these vectors and end in CheckVolumeGeometry, whose
 * guarantees the later divisions by step lengths rely on. VolumeRay goes from a pixel to its ray,
 * and DetectorCoordinates goes the opposite way, from a point to fractional pixel offsets. The two
 * must keep the same detector model, because the coverage warning and ShadowWindow rest on the
 * second while rays come from the first.
 */
#include "tomography/geometry/volume_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "text/number_text.h"

namespace pelimor {
namespace {

using ld = long double;
using Vec = std::array<ld, 3>;

// Both strings are built by the caller even when the condition holds, so a value passed here must
// be computable for input that passes as well as for input that fails.
void Require(bool condition, const std::string& limit, const std::string& value) {
  if (!condition)
    throw GeometryError("The " + limit + " (it is " + value + ")");
}

std::string Real(double value) {
  return FormatReal(value, {});
}

ld Radians(ld degrees) {
  return degrees * (std::numbers::pi_v<ld> / 180);
}

ld Degrees(ld radians) {
  return radians * (180 / std::numbers::pi_v<ld>);
}

// Reads three of a view's twelve numbers: at = 0 is the source or direction, 3 the detector's
// centre, 6 the column step and 9 the row step. Put writes with the same offsets.
Vec Part(const ViewVector& v, int at) {
  return {ld(v[std::size_t(at)]), ld(v[std::size_t(at + 1)]), ld(v[std::size_t(at + 2)])};
}
Vec Add(Vec a, Vec b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec Sub(Vec a, Vec b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec Scale(ld s, Vec a) {
  return {s * a[0], s * a[1], s * a[2]};
}
ld Dot(Vec a, Vec b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec Cross(Vec a, Vec b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
ld Norm(Vec a) {
  return std::sqrt(Dot(a, a));
}
std::array<double, 3> Round(Vec a) {
  return {static_cast<double>(a[0]), static_cast<double>(a[1]), static_cast<double>(a[2])};
}

// Rounding to double happens here, once for each stored number, after the vector has been formed
// in extended precision.
void Put(ViewVector& v, int at, Vec a) {
  for (int i = 0; i < 3; ++i)
    v[std::size_t(at + i)] = static_cast<double>(a[std::size_t(i)]);
}

// The Make functions call this before they derive anything, as their default pitches and detector
// sizes are computed from the shape and block length.
void RequireShape(VolumeShape shape, std::int32_t block_length) {
  Require(block_length >= 1, "block length must be at least 1", std::to_string(block_length));
  const struct {
    std::int32_t count;
    const char* name;
  } axes[] = {{shape.columns, "columns Nx"}, {shape.rows, "rows Ny"}, {shape.slices, "slices Nz"}};
  for (const auto& axis : axes) {
    Require(axis.count >= 1 && axis.count <= kMaxCellCount,
            std::string("volume's ") + axis.name + " must be from 1 to " +
                std::to_string(kMaxCellCount),
            std::to_string(axis.count));
    // Widened to 64 bits before multiplying, because a large block length times the count could
    // overflow 32 bits.
    Require(std::int64_t{block_length} * axis.count <= kMaxGridSide,
            std::string("volume's side L x ") + axis.name + " must be at most " +
                std::to_string(kMaxGridSide) + " pixels",
            std::to_string(std::int64_t{block_length} * axis.count));
  }
  // Each side is bounded by now, so the voxel product is formed from limited factors.
  Require(shape.Voxels() <= kMaxVoxelCount,
          "volume must have at most " + std::to_string(kMaxVoxelCount) + " voxels",
          std::to_string(shape.Voxels()));
}

void RequireAngles(const std::vector<double>& angles) {
  Require(!angles.empty() && angles.size() <= std::size_t{kMaxAngleCount},
          "number of angles must be from 1 to " + std::to_string(kMaxAngleCount),
          std::to_string(angles.size()));
  for (const double a : angles)
    Require(std::isfinite(a), "angle must be finite", Real(a));
}

// Written as value > 0 rather than as a refusal of value <= 0, so a NaN fails too.
void RequirePositive(double value, const std::string& name) {
  Require(value > 0 && std::isfinite(value), name + " must be positive and finite", Real(value));
}

// The radius of the cylinder around the z axis that holds the volume, and its half height.
ld CylinderRadius(VolumeShape shape, std::int32_t l) {
  // Half the diagonal of the volume's cross-section: 6 columns by 8 rows with L = 1 give sqrt(36 +
  // 64) / 2 = 5. Whatever the angle, no voxel lies further from the axis.
  const ld x = ld(l) * shape.columns, y = ld(l) * shape.rows;
  return std::sqrt(x * x + y * y) / 2;
}

// The least odd number of pixels whose outer centres reach extent on both sides of the middle one.
// Extent 10 with pitch 4 gives half = 3 and 7 pixels, the outer centres at 12. The limit is tested
// on the floating value, before the cast, which a tiny pitch would otherwise overflow.
std::int32_t LeastOddCount(ld extent, ld pitch, const std::string& what, double shown) {
  const ld half = std::ceil(extent / pitch);
  Require(half <= ld((kMaxDetectorSide - 1) / 2),
          what + " must leave at most " + std::to_string(kMaxDetectorSide) +
              " pixels across the volume's shadow",
          Real(shown));
  return static_cast<std::int32_t>(half) * 2 + 1;
}

// Detector pixel coordinates (column, row offsets from the centre, in steps) of the point x as
// the view sees it; nullopt when the point lies behind the source or the detector is edge-on.
std::optional<std::pair<ld, ld>> DetectorCoordinates(const VolumeGeometry& g, const ViewVector& v,
                                                     Vec x) {
  const Vec s = Part(v, 0), c = Part(v, 3), u = Part(v, 6), w = Part(v, 9);
  // The arc lies around the source, in the plane square to the row step. Removing the part of the
  // centre line along vh leaves the direction e to the arc's middle and, as its length, the
  // radius; t points along the columns.
  if (g.detector == VolumeDetector::kCylindrical) {
    const ld vn = Norm(w);
    const Vec vh = Scale(1 / vn, w);
    const Vec to_c = Sub(c, s);
    const Vec across = Sub(to_c, Scale(Dot(to_c, vh), vh));
    const ld radius = Norm(across);
    const Vec e = Scale(1 / radius, across), t = Scale(1 / Norm(u), u);
    const Vec d = Sub(x, s);
    const ld de = Dot(d, e), dt = Dot(d, t);
    // The distance from the source measured across the rows' axis. The ray meets the cylinder
    // where this distance has grown to radius, so heights scale by radius / flat.
    const ld flat = std::sqrt(de * de + dt * dt);
    // The negated test also turns away a NaN, and it comes before the division by flat, which is
    // above zero once de is.
    if (!(de > 0))
      return std::nullopt;
    // The angle times the radius is arc length, and over the column step's length it is columns.
    // With radius 100 and a step of 2, an angle of 0.1 radians lies 5 columns from the middle.
    const ld column = std::atan2(dt, de) * radius / Norm(u);
    const ld row = (Dot(d, vh) * radius / flat - Dot(to_c, vh)) / vn;
    return std::pair{column, row};
  }
  // The normal is not made a unit vector: it stands in both numerator and denominator of the
  // quotients below, so its length cancels.
  const Vec normal = Cross(u, w);
  Vec q;
  if (g.beam == VolumeBeam::kCone) {
    const Vec d = Sub(x, s);
    const ld along = Dot(d, normal);
    // lambda stretches the line from source to point until it meets the detector's plane. A point
    // halfway to the plane gives 2. A point level with the source divides by zero, and the test
    // for a finite value catches that.
    const ld lambda = Dot(Sub(c, s), normal) / along;
    if (!(lambda > 0) || !std::isfinite(lambda))
      return std::nullopt;
    q = Sub(Add(s, Scale(lambda, d)), c);
  } else {
    // For a parallel beam s holds the ray direction; a zero product means that the rays run within
    // the detector's plane and never cross it.
    const ld along = Dot(s, normal);
    if (along == 0)
      return std::nullopt;
    q = Sub(Add(x, Scale(Dot(Sub(c, x), normal) / along, s)), c);
  }
  // Solves q = a u + b w from its products with u and w, so the two steps may meet at a slant. For
  // square steps uv is 0 and the result reduces to qu / uu and qv / vv.
  const ld uu = Dot(u, u), uv = Dot(u, w), vv = Dot(w, w);
  const ld qu = Dot(q, u), qv = Dot(q, w);
  const ld det = uu * vv - uv * uv;
  return std::pair{(qu * vv - qv * uv) / det, (qv * uu - qu * uv) / det};
}

}  // namespace

std::string_view VolumeBeamName(VolumeBeam beam) {
  return beam == VolumeBeam::kParallel ? "parallel" : "cone";
}
// The match is exact, letter case included; other text gives nullopt and leaves the message to the
// caller.
std::optional<VolumeBeam> VolumeBeamFromName(std::string_view name) {
  if (name == "cone")
    return VolumeBeam::kCone;
  if (name == "parallel")
    return VolumeBeam::kParallel;
  return std::nullopt;
}
std::string_view VolumeDetectorName(VolumeDetector detector) {
  return detector == VolumeDetector::kCylindrical ? "cylindrical" : "flat";
}
std::optional<VolumeDetector> VolumeDetectorFromName(std::string_view name) {
  if (name == "flat")
    return VolumeDetector::kFlat;
  if (name == "cylindrical")
    return VolumeDetector::kCylindrical;
  return std::nullopt;
}

// The volume's lowest corner, in x, y, z order, which is columns, rows, slices. As the centre is
// the origin, the opposite corner is this one negated, which the functions below make use of.
std::array<double, 3> VolumeOrigin(const VolumeShape& shape, std::int32_t block_length) {
  // Exact: L N / 2 is a whole or a half number of pixels.
  return {-double(block_length) * shape.columns / 2, -double(block_length) * shape.rows / 2,
          -double(block_length) * shape.slices / 2};
}

// Throws GeometryError at the first rule broken. The order matters: counts come before their
// product, finite numbers before lengths, and nonzero steps before the divisions by their lengths.
void CheckVolumeGeometry(const VolumeGeometry& g) {
  RequireShape(g.volume, g.blockLength);
  Require(g.detectorRows >= 1 && g.detectorRows <= kMaxDetectorSide,
          "detector's rows must be from 1 to " + std::to_string(kMaxDetectorSide),
          std::to_string(g.detectorRows));
  Require(g.detectorColumns >= 1 && g.detectorColumns <= kMaxDetectorSide,
          "detector's columns must be from 1 to " + std::to_string(kMaxDetectorSide),
          std::to_string(g.detectorColumns));
  Require(!g.vectors.empty() && g.vectors.size() <= std::size_t{kMaxAngleCount},
          "number of views must be from 1 to " + std::to_string(kMaxAngleCount),
          std::to_string(g.vectors.size()));
  // The total is checked after each of its factors, so the product is formed from bounded numbers.
  Require(g.Rays() <= kMaxProjectionSize,
          "projections (views x rows x columns) must have at most " +
              std::to_string(kMaxProjectionSize) + " values",
          std::to_string(g.Rays()));
  Require(g.beam == VolumeBeam::kCone || g.detector == VolumeDetector::kFlat,
          "detector of a parallel beam must be flat", std::string(VolumeDetectorName(g.detector)));
  const std::array<double, 3> o = VolumeOrigin(g.volume, g.blockLength);
  const Vec lo{o[0], o[1], o[2]}, hi{-lo[0], -lo[1], -lo[2]};
  for (std::size_t view = 0; view < g.vectors.size(); ++view) {
    const ViewVector& v = g.vectors[view];
    const std::string at = " of view " + std::to_string(view);
    for (std::size_t i = 0; i < v.size(); ++i)
      Require(std::isfinite(v[i]) && std::fabs(v[i]) <= kMaxVectorMagnitude,
              "vectors" + at + " must be finite and at most " + Real(kMaxVectorMagnitude) +
                  " pixels in size",
              Real(v[i]));
    const Vec s = Part(v, 0), c = Part(v, 3), u = Part(v, 6), w = Part(v, 9);
    Require(Norm(u) > 0, "detector's column step U" + at + " must not be zero", "0");
    Require(Norm(w) > 0, "detector's row step V" + at + " must not be zero", "0");
    // The sine of the angle between the steps, free of their lengths. Below the bound the
    // determinant solved in DetectorCoordinates would be close to zero and its result mostly
    // rounding.
    const ld sine = Norm(Cross(u, w)) / (Norm(u) * Norm(w));
    Require(sine > 1e-9L, "detector's column and row steps" + at + " must not be parallel",
            Real(static_cast<double>(sine)));
    if (g.beam == VolumeBeam::kParallel) {
      Require(Norm(s) > 0, "ray direction" + at + " must not be zero", "0");
      // The remaining checks concern a source point, which a parallel beam does not have.
      continue;
    }
    // Faces count as inside: for a volume reaching from -4 to 4 on each axis, a source at (4, 0,
    // 0) is refused.
    const bool inside = s[0] >= lo[0] && s[0] <= hi[0] && s[1] >= lo[1] && s[1] <= hi[1] &&
                        s[2] >= lo[2] && s[2] <= hi[2];
    std::string point = "(";  // piece by piece: GCC 12 warns falsely (-Wrestrict) otherwise
    point += Real(v[0]);
    point += ", ";
    point += Real(v[1]);
    point += ", ";
    point += Real(v[2]);
    point += ')';
    Require(!inside, "source" + at + " must lie outside the volume", point);
    if (g.detector == VolumeDetector::kCylindrical) {
      const Vec to_c = Sub(c, s);
      // A centre that coincides with the source makes scale zero, and the first condition refuses
      // it before the arc's radius is used as a divisor.
      const ld scale = Norm(to_c) * Norm(u);
      Require(scale > 0 && std::fabs(Dot(to_c, u)) <= 1e-9L * scale &&
                  std::fabs(Dot(u, w)) <= 1e-9L * Norm(u) * Norm(w),
              "cylindrical detector's column step" + at +
                  " must be square to its row step and to the line from the source",
              Real(static_cast<double>(Dot(to_c, u) / scale)));
      const Vec vh = Scale(1 / Norm(w), w);
      const ld radius = Norm(Sub(to_c, Scale(Dot(to_c, vh), vh)));
      // The angle of one column step times the number of steps from the middle to the outer
      // column's centre. With 1 degree a column and 101 columns that is 50 degrees a side, 100 in
      // all.
      const ld half = Degrees(Norm(u) / radius) * (ld(g.detectorColumns - 1) / 2);
      Require(half < 90, "cylindrical detector's arc must span less than 180 degrees",
              Real(static_cast<double>(2 * half)));
    }
  }
}

VolumeGeometry MakeVectorGeometry(VolumeShape shape, std::int32_t block_length,
                                  std::vector<ViewVector> vectors, std::int32_t detector_rows,
                                  std::int32_t detector_columns, VolumeBeam beam,
                                  VolumeDetector detector) {
  // The vectors are moved in and checked in place, so the caller's list is not copied a second
  // time; if the check throws, nothing is returned.
  VolumeGeometry g{shape, block_length, detector_rows,     detector_columns,
                   beam,  detector,     std::move(vectors)};
  CheckVolumeGeometry(g);
  return g;
}

// Places a circular or helical scan around the z axis. Defaults build on one another: distances
// first, then pitches from the distances, then the detector's size from both. A detector shape
// given by the caller is checked only at the end, by CheckVolumeGeometry.
VolumeGeometry MakeConeGeometry(VolumeShape shape, std::int32_t block_length,
                                const ConeRequest& r) {
  RequireShape(shape, block_length);
  RequireAngles(r.angles);
  const bool flat = r.detector == VolumeDetector::kFlat;
  const ld radius = CylinderRadius(shape, block_length);
  // The default lies beyond the radius for any shape, since the radius is at most L max(Nx, Ny) /
  // sqrt 2.
  const double d =
      r.sourceDistance.value_or(2.0 * block_length * double(std::max(shape.columns, shape.rows)));
  Require(std::isfinite(d) && ld(d) > radius && d <= kMaxFanDistance,
          "source distance must be more than the volume's radius across the axis, " +
              Real(static_cast<double>(radius)) + " pixels, and at most " + Real(kMaxFanDistance),
          Real(d));
  const double e = r.detectorDistance.value_or(d);
  Require(std::isfinite(e) && e >= 0 && e <= kMaxFanDistance,
          "detector distance must be from 0 to " + Real(kMaxFanDistance) + " pixels", Real(e));
  Require(std::isfinite(r.helicalPitch) && std::fabs(r.helicalPitch) <= kMaxVectorMagnitude,
          "helical pitch must be finite and at most " + Real(kMaxVectorMagnitude) + " pixels",
          Real(r.helicalPitch));
  for (const double offset : {r.detectorOffset.first, r.detectorOffset.second})
    Require(std::isfinite(offset) && std::fabs(offset) <= kMaxVectorMagnitude,
            "detector offset must be finite and at most " + Real(kMaxVectorMagnitude),
            Real(offset));
  const ld de = ld(d) + ld(e);
  // One voxel's width at the axis as it appears on the detector. With D = E the magnification is
  // 2, so L = 1 gives a pitch of 2 pixels.
  const double centre_pitch = static_cast<double>(ld(block_length) * de / ld(d));
  const double row_pitch = r.pitch ? r.pitch->first : centre_pitch;
  // The column pitch has two units: pixels on a flat detector, degrees on a cylindrical one, where
  // the default is the angle that one voxel at the axis spans. The row pitch is in pixels on both.
  const double column_pitch = r.pitch ? r.pitch->second
                              : flat  ? centre_pitch
                                      : static_cast<double>(Degrees(ld(block_length) / ld(d)));
  RequirePositive(row_pitch, "detector's row pitch");
  RequirePositive(column_pitch, std::string("detector's column pitch") +
                                    (flat ? "" : " (degrees along the arc)"));
  VolumeGeometry g;
  g.volume = shape;
  g.blockLength = block_length;
  g.beam = VolumeBeam::kCone;
  g.detector = r.detector;
  if (r.detectorShape) {
    g.detectorRows = r.detectorShape->first;
    g.detectorColumns = r.detectorShape->second;
  } else {
    // The fan angle at which a ray from the source just touches the cylinder around the volume. It
    // needs d > radius, as required above, for asin to be defined.
    const ld reach = std::asin(radius / ld(d));
    g.detectorColumns =
        flat ? LeastOddCount(de * std::tan(reach), column_pitch, "detector's column pitch",
                             column_pitch)
             : LeastOddCount(Degrees(reach), column_pitch, "detector's column pitch", column_pitch);
    // The part of the cylinder nearest the source, d - radius away, is magnified most, so its
    // height decides the rows. Offsets and the helical pitch do not enter these counts.
    const ld height = ld(block_length) * shape.slices / 2 * de / (ld(d) - radius);
    g.detectorRows = LeastOddCount(height, row_pitch, "detector's row pitch", row_pitch);
  }
  g.vectors.reserve(r.angles.size());
  for (const double angle : r.angles) {
    const SinCos t = SinCosDegrees(angle);
    // u points from the source to the axis, n along the columns and w along the rows. At 0 degrees
    // u is (0, 1, 0) and n is (1, 0, 0).
    const Vec u{-t.sin, t.cos, 0}, n{t.cos, t.sin, 0}, w{0, 0, 1};
    // The source climbs by the pitch in each full turn, and angles are not reduced first: with a
    // pitch of 10, 90 degrees gives 2.5 and 720 degrees gives 20.
    const ld h = ld(r.helicalPitch) * ld(angle) / 360;
    const Vec s = Add(Scale(-ld(d), u), Scale(h, w));
    ViewVector v{};
    Put(v, 0, s);
    if (flat) {
      // The detector rises with the source by h. The offset pair is rows first, columns second,
      // and a column offset is added along n here, while VectorsOf subtracts a BeamGeometry's
      // detectorOffset.
      Put(v, 3,
          Add(Add(Scale(ld(e), u), Scale(ld(r.detectorOffset.second), n)),
              Scale(ld(r.detectorOffset.first) + h, w)));
      Put(v, 6, Scale(ld(column_pitch), n));
    } else {
      // On the arc the column offset is an angle in degrees. Turning both the direction to the
      // centre and the column step by it keeps them square to each other, which
      // CheckVolumeGeometry demands of a cylindrical detector.
      const SinCos turn = SinCosDegrees(r.detectorOffset.second);
      const Vec towards = Add(Scale(turn.cos, u), Scale(turn.sin, n));
      const Vec along = Sub(Scale(turn.cos, n), Scale(turn.sin, u));
      // s already holds the helical height h, so it is not added again as it is in the flat case.
      Put(v, 3, Add(Add(s, Scale(de, towards)), Scale(ld(r.detectorOffset.first), w)));
      // The step is stored as arc length; VolumeRay divides it by the radius to get the angle
      // back.
      Put(v, 6, Scale(de * Radians(ld(column_pitch)), along));
    }
    Put(v, 9, Scale(ld(row_pitch), w));
    g.vectors.push_back(v);
  }
  CheckVolumeGeometry(g);
  return g;
}

// A parallel beam has no magnification, so the default pitch is one voxel's width and the default
// detector is the size of the volume itself.
VolumeGeometry MakeParallelGeometry3D(VolumeShape shape, std::int32_t block_length,
                                      const ParallelRequest3D& r) {
  RequireShape(shape, block_length);
  RequireAngles(r.angles);
  const double row_pitch = r.pitch ? r.pitch->first : double(block_length);
  const double column_pitch = r.pitch ? r.pitch->second : double(block_length);
  RequirePositive(row_pitch, "detector's row pitch");
  RequirePositive(column_pitch, "detector's column pitch");
  for (const double offset : {r.detectorOffset.first, r.detectorOffset.second})
    Require(std::isfinite(offset) && std::fabs(offset) <= kMaxVectorMagnitude,
            "detector offset must be finite and at most " + Real(kMaxVectorMagnitude),
            Real(offset));
  VolumeGeometry g;
  g.volume = shape;
  g.blockLength = block_length;
  g.beam = VolumeBeam::kParallel;
  if (r.detectorShape) {
    g.detectorRows = r.detectorShape->first;
    g.detectorColumns = r.detectorShape->second;
  } else {
    // The cylinder's radius covers the volume at every angle. With 128 x 128 columns and rows, L =
    // 1 and pitch 1, the radius 90.5 gives 91 steps a side and 183 columns.
    g.detectorColumns = LeastOddCount(CylinderRadius(shape, block_length), column_pitch,
                                      "detector's column pitch", column_pitch);
    // Rows need only span the height between their outer edges, so the count may be even: 5 slices
    // with L = 2 and a row pitch of 4 give ceil(2.5) = 3. The limit is tested before the cast to
    // 32 bits.
    const ld rows = std::ceil(ld(block_length) * shape.slices / ld(row_pitch));
    Require(rows <= kMaxDetectorSide,
            "detector's row pitch must leave at most " + std::to_string(kMaxDetectorSide) +
                " rows across the volume's height",
            Real(row_pitch));
    g.detectorRows = static_cast<std::int32_t>(rows);
  }
  for (const double angle : r.angles) {
    const SinCos t = SinCosDegrees(angle);
    const Vec u{-t.sin, t.cos, 0}, n{t.cos, t.sin, 0}, w{0, 0, 1};
    ViewVector v{};
    // The first three numbers are the ray direction here, not a source. The detector's centre can
    // stay in the plane of the axis, since moving it along the rays would change no line.
    Put(v, 0, u);
    Put(v, 3, Add(Scale(ld(r.detectorOffset.second), n), Scale(ld(r.detectorOffset.first), w)));
    Put(v, 6, Scale(ld(column_pitch), n));
    Put(v, 9, Scale(ld(row_pitch), w));
    g.vectors.push_back(v);
  }
  CheckVolumeGeometry(g);
  return g;
}

// The view, row and column must be in range, as no check is made. Fan rays run from the source to
// the pixel's centre; parallel rays are given two ends outside the volume.
Ray3 VolumeRay(const VolumeGeometry& g, std::int64_t view, std::int32_t row, std::int32_t column) {
  const ViewVector& v = g.vectors[static_cast<std::size_t>(view)];
  const Vec s = Part(v, 0), c = Part(v, 3), u = Part(v, 6), w = Part(v, 9);
  // Indices counted from the detector's middle: 4 columns give -1.5, -0.5, 0.5 and 1.5.
  const ld a = ld(column) - ld(g.detectorColumns - 1) / 2;
  const ld b = ld(row) - ld(g.detectorRows - 1) / 2;
  if (g.beam == VolumeBeam::kParallel) {
    const Vec p = Add(c, Add(Scale(a, u), Scale(b, w)));
    const Vec d = Scale(1 / Norm(s), s);
    const std::array<double, 3> o = VolumeOrigin(g.volume, g.blockLength);
    // Past the volume's corners either way; the walk takes the whole line.
    const ld reach = std::ceil(Norm(Vec{o[0], o[1], o[2]}) + Norm(p));
    return {Round(Sub(p, Scale(reach, d))), Round(Add(p, Scale(reach, d)))};
  }
  if (g.detector == VolumeDetector::kFlat)
    return {Round(s), Round(Add(c, Add(Scale(a, u), Scale(b, w))))};
  const ld vn = Norm(w);
  const Vec vh = Scale(1 / vn, w);
  const Vec to_c = Sub(c, s);
  const ld height = Dot(to_c, vh);
  const Vec across = Sub(to_c, Scale(height, vh));
  const ld radius = Norm(across);
  const Vec e = Scale(1 / radius, across), t = Scale(1 / Norm(u), u);
  // Arc length over radius gives the angle from the arc's middle, the inverse of the column
  // formula in DetectorCoordinates. With a step of 2 and radius 100, column offset 5 lies at 0.1
  // radians.
  const ld phi = a * Norm(u) / radius;
  const Vec on_arc = Add(Scale(radius * std::cos(phi), e),
                         Add(Scale(radius * std::sin(phi), t), Scale(height, vh)));
  // Only columns bend around the source; a row offset is a straight move along w.
  return {Round(s), Round(Add(s, Add(on_arc, Scale(b, w))))};
}

// Projects the volume's eight corners at each view and compares the bounds of their shadow with
// the detector. Returns nullopt when every view holds the whole shadow.
std::optional<std::string> VolumeCoverageWarning(const VolumeGeometry& g) {
  const std::array<double, 3> o = VolumeOrigin(g.volume, g.blockLength);
  // Out to the detector's edges, half a pitch past the outer pixels' centres.
  const ld half_columns = ld(g.detectorColumns) / 2, half_rows = ld(g.detectorRows) / 2;
  std::int64_t partial = 0, missed = 0;
  for (const ViewVector& v : g.vectors) {
    bool covered = true;
    ld lo_a = INFINITY, hi_a = -INFINITY, lo_b = INFINITY, hi_b = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
      // Each bit of corner picks the low or high side on one axis, so 0 is the lowest corner and 7
      // the highest.
      const Vec x{(corner & 1) ? -ld(o[0]) : ld(o[0]), (corner & 2) ? -ld(o[1]) : ld(o[1]),
                  (corner & 4) ? -ld(o[2]) : ld(o[2])};
      const auto at = DetectorCoordinates(g, v, x);
      // A corner that cannot be projected leaves the shadow unbounded. The view then counts as not
      // covered, yet as overlapping, and the infinite bounds outlast the later min and max steps.
      if (!at) {
        covered = false;
        lo_a = lo_b = -INFINITY;
        hi_a = hi_b = INFINITY;
        continue;
      }
      lo_a = std::min(lo_a, at->first);
      hi_a = std::max(hi_a, at->first);
      lo_b = std::min(lo_b, at->second);
      hi_b = std::max(hi_b, at->second);
    }
    covered = covered && lo_a >= -half_columns && hi_a <= half_columns && lo_b >= -half_rows &&
              hi_b <= half_rows;
    // A view that misses the shadow is also not covered, so missed never exceeds partial. With 10
    // views, partial = 3 and missed = 1, the text says that 7 views hold all of it.
    const bool overlaps =
        hi_a >= -half_columns && lo_a <= half_columns && hi_b >= -half_rows && lo_b <= half_rows;
    partial += covered ? 0 : 1;
    missed += overlaps ? 0 : 1;
  }
  const std::string views = std::to_string(g.Views()) + (g.Views() == 1 ? " view" : " views");
  const std::string held = partial == g.Views() ? "none" : std::to_string(g.Views() - partial);
  // Tested first, because a missed view has raised partial too and the plainer message below would
  // hide it.
  if (missed > 0)
    return "The detector misses the volume's shadow entirely at " + std::to_string(missed) +
           " of " + views + " and holds all of it at " + held +
           "; voxels outside the shadow miss rays there";
  if (partial > 0)
    return "The detector holds the volume's whole shadow at " + held + " of " + views +
           "; the outer voxels miss rays at the others";
  return std::nullopt;
}

// The rows and columns, end excluded, that rays through the box from lo to hi can meet. The window
// may be larger than needed but must not be smaller, so doubtful cases return the whole detector.
DetectorWindow ShadowWindow(const VolumeGeometry& g, std::int64_t view,
                            const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  const DetectorWindow whole{0, g.detectorRows, 0, g.detectorColumns};
  const ViewVector& v = g.vectors[static_cast<std::size_t>(view)];
  ld lo_a = INFINITY, hi_a = -INFINITY, lo_b = INFINITY, hi_b = -INFINITY;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec x{(corner & 1) ? ld(hi[0]) : ld(lo[0]), (corner & 2) ? ld(hi[1]) : ld(lo[1]),
                (corner & 4) ? ld(hi[2]) : ld(lo[2])};
    const auto at = DetectorCoordinates(g, v, x);
    // With a corner behind the source or level with it, the other corners no longer bound the
    // shadow.
    if (!at)
      return whole;
    lo_a = std::min(lo_a, at->first);
    hi_a = std::max(hi_a, at->first);
    lo_b = std::min(lo_b, at->second);
    hi_b = std::max(hi_b, at->second);
  }
  // Only the row bounds are replaced; the column bounds from the corners are kept.
  if (g.detector == VolumeDetector::kCylindrical) {
    // A row's height on the arc is the point's height over its distance across the rows'
    // axis, which an edge may reach between its corners: bound both over the box instead.
    const Vec s = Part(v, 0), c = Part(v, 3), w = Part(v, 9);
    const ld vn = Norm(w);
    const Vec vh = Scale(1 / vn, w);
    const Vec to_c = Sub(c, s);
    const ld radius = Norm(Sub(to_c, Scale(Dot(to_c, vh), vh)));
    const Vec centre{(ld(lo[0]) + hi[0]) / 2, (ld(lo[1]) + hi[1]) / 2, (ld(lo[2]) + hi[2]) / 2};
    const Vec half{(ld(hi[0]) - lo[0]) / 2, (ld(hi[1]) - lo[1]) / 2, (ld(hi[2]) - lo[2]) / 2};
    const Vec to_box = Sub(centre, s);
    const ld across = Norm(Sub(to_box, Scale(Dot(to_box, vh), vh)));
    // The box lies within a ball of this radius around its centre, so the distance of its points
    // from the rows' axis through the source stays between across - reach and across + reach.
    const ld reach = Norm(half);
    const ld nearest = across - reach, farthest = across + reach;
    // The box may then touch the axis, where the height on the arc has no bound.
    if (!(nearest > 0))
      return whole;
    ld up_lo = INFINITY, up_hi = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
      const Vec x{(corner & 1) ? ld(hi[0]) : ld(lo[0]), (corner & 2) ? ld(hi[1]) : ld(lo[1]),
                  (corner & 4) ? ld(hi[2]) : ld(lo[2])};
      // Height along the axis is linear in the point, so its extremes over the box are at corners.
      const ld up = Dot(Sub(x, s), vh);
      up_lo = std::min(up_lo, up);
      up_hi = std::max(up_hi, up);
    }
    const ld offset = Dot(to_c, vh);
    // Which distance gives the lowest row depends on the sign of the height. With nearest 50,
    // farthest 100 and radius 100, a height of -10 gives -20 at the near end, while +10 gives 10
    // at the far end.
    lo_b = (std::min(up_lo / nearest, up_lo / farthest) * radius - offset) / vn;
    hi_b = (std::max(up_hi / nearest, up_hi / farthest) * radius - offset) / vn;
  }
  auto window = [](ld low, ld high, std::int32_t count, std::int32_t& first, std::int32_t& end) {
    const ld centre = ld(count - 1) / 2;
    // Rounds outward and adds a spare pixel on each side. For 9 columns and a shadow from -1.3 to
    // 1.3, the indices 2.7 and 5.3 give first = 1 and end = 8, so columns 1 to 7.
    const ld from = std::floor(low + centre) - 1, to = std::ceil(high + centre) + 2;
    // Clamped before the cast, so a huge offset cannot overflow the integer. A shadow far off the
    // detector ends with first equal to end, an empty window.
    first = static_cast<std::int32_t>(std::clamp(from, ld(0), ld(count)));
    end = static_cast<std::int32_t>(std::clamp(to, ld(0), ld(count)));
  };
  DetectorWindow result{};
  window(lo_b, hi_b, g.detectorRows, result.firstRow, result.endRow);
  window(lo_a, hi_a, g.detectorColumns, result.firstColumn, result.endColumn);
  return result;
}

// Writes the geometry as JSON, the volume as slices, rows, columns and the detector as rows,
// columns. The numbers must be finite, as CheckVolumeGeometry ensures, since JSON has no form for
// infinity or NaN.
std::string VolumeGeometryJson(const VolumeGeometry& g) {
  auto number = [](double value) {
    // The shortest text that reads back to the same double, with a decimal point in any locale.
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  };
  std::string text = "{\n  \"kind\": \"" + std::string(VolumeBeamName(g.beam)) +
                     "\",\n  \"detector\": \"" + std::string(VolumeDetectorName(g.detector)) +
                     "\",\n  \"volume_shape\": [" + std::to_string(g.volume.slices) + ", " +
                     std::to_string(g.volume.rows) + ", " + std::to_string(g.volume.columns) +
                     "],\n  \"block_length\": " + std::to_string(g.blockLength) +
                     ",\n  \"detector_shape\": [" + std::to_string(g.detectorRows) + ", " +
                     std::to_string(g.detectorColumns) + "],\n  \"vectors\": [";
  for (std::size_t j = 0; j < g.vectors.size(); ++j) {
    // The separator goes before each view but the first, so no comma trails, which JSON would not
    // accept.
    text += j == 0 ? "\n    [" : ",\n    [";
    for (std::size_t i = 0; i < 12; ++i)
      text += (i == 0 ? "" : ", ") + number(g.vectors[j][i]);
    text += "]";
  }
  return text + "\n  ]\n}\n";
}

}  // namespace pelimor
