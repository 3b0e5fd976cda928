/*
 * Builds the solid test objects as voxel volumes and computes exact line integrals through the
 * same shapes. MakePhantom3D first decides from a voxel's centre whether it lies clear of every
 * surface, and samples 64 points only where that test leaves doubt. AnalyticRaySum3D instead
 * intersects the whole line through a ray's ends with each shape, and AnalyticProjections does so
 * for every detector element of every view. Both routes take their ellipsoids from one list, while
 * the cube and the single voxel are handled as boxes. Lengths are in phantom units, with y upward,
 * except for the single voxel's chord, which is taken in pixels.
 */
#include "tomography/projection/phantom3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelimor {
namespace {

using ld = long double;

struct Turned {
  PhantomEllipsoid e;
  double cos, sin;
  double smallest;  // the least half-axis
};

// The list is empty for the cube and the voxel, which the callers treat apart.
std::vector<Turned> Ellipsoids(Phantom3D phantom) {
  std::vector<Turned> list;
  auto add = [&](const PhantomEllipsoid& e) {
    const double phi = e.degrees * std::numbers::pi / 180.0;
    list.push_back({e, std::cos(phi), std::sin(phi), std::min({e.a, e.b, e.c})});
  };
  if (phantom == Phantom3D::kSheppLogan) {
    for (const PhantomEllipsoid& e : kSheppLoganEllipsoids)
      add(e);
  } else if (phantom == Phantom3D::kSphere) {
    add({10, 0.8, 0.8, 0.8, 0, 0, 0, 0});
  }
  return list;
}

// The point in the ellipsoid's axes over its half-axes: |q| <= 1 inside.
double Scaled(const Turned& t, double x, double y, double z) {
  const double dx = x - t.e.x0, dy = y - t.e.y0, dz = z - t.e.z0;
  const double u = (dx * t.cos + dy * t.sin) / t.e.a;
  const double v = (-dx * t.sin + dy * t.cos) / t.e.b;
  // The turn is about the z axis, so z is only shifted and scaled.
  const double w = dz / t.e.c;
  // This is the square of |q|. Comparing it with 1 needs no root, but a comparison with a margin
  // does.
  return u * u + v * v + w * w;
}

constexpr int kSamples = 4;

// The chord of the line p + t b (b a unit vector, in the phantom's units) in the box
// [lo, hi], or 0.
ld ChordInBox(const std::array<ld, 3>& p, const std::array<ld, 3>& b, const std::array<ld, 3>& lo,
              const std::array<ld, 3>& hi) {
  // The line is cut by one pair of faces after another; what remains between enter and leave is
  // inside all of them.
  ld enter = -INFINITY, leave = INFINITY;
  for (std::size_t a = 0; a < 3; ++a) {
    // A line parallel to these faces cannot be divided through. It is either outside for good or
    // unconstrained by this axis, and lying in a face counts as inside.
    if (b[a] == 0) {
      if (p[a] < lo[a] || p[a] > hi[a])
        return 0;
      continue;
    }
    const ld t0 = (lo[a] - p[a]) / b[a], t1 = (hi[a] - p[a]) / b[a];
    enter = std::max(enter, std::min(t0, t1));
    leave = std::min(leave, std::max(t0, t1));
  }
  // A line that misses the box or only touches a corner has no positive span and gives 0.
  return leave > enter ? leave - enter : 0;
}

ld ChordInEllipsoid(const std::array<ld, 3>& p, const std::array<ld, 3>& b,
                    const PhantomEllipsoid& e) {
  const ld phi = ld(e.degrees) * (std::numbers::pi_v<ld> / 180);
  const ld c = std::cos(phi), s = std::sin(phi);
  const ld px = p[0] - ld(e.x0), py = p[1] - ld(e.y0), pz = p[2] - ld(e.z0);
  const ld u0 = (px * c + py * s) / ld(e.a), v0 = (-px * s + py * c) / ld(e.b);
  const ld w0 = pz / ld(e.c);
  const ld du = (b[0] * c + b[1] * s) / ld(e.a), dv = (-b[0] * s + b[1] * c) / ld(e.b);
  const ld dw = b[2] / ld(e.c);
  // Putting the scaled line into |q|^2 = 1 gives a quadratic in t whose roots lie 2
  // sqrt(discriminant) / alpha apart. The scaled direction is not made unit length again, so t
  // still measures the original line. Through the centre of a sphere of radius 0.8, alpha is
  // 1.5625, beta 0 and gamma -1, and the chord is 2 * 1.25 / 1.5625 = 1.6.
  const ld alpha = du * du + dv * dv + dw * dw;
  const ld beta = u0 * du + v0 * dv + w0 * dw;
  const ld gamma = u0 * u0 + v0 * v0 + w0 * w0 - 1;
  const ld discriminant = beta * beta - alpha * gamma;
  return discriminant > 0 ? 2 * std::sqrt(discriminant) / alpha : 0;
}

}  // namespace

std::optional<Phantom3D> Phantom3DFromName(std::string_view name) {
  if (name == "shepp-logan")
    return Phantom3D::kSheppLogan;
  if (name == "sphere")
    return Phantom3D::kSphere;
  if (name == "cube")
    return Phantom3D::kCube;
  if (name == "voxel")
    return Phantom3D::kVoxel;
  return std::nullopt;
}

std::string_view Phantom3DNames() {
  return "shepp-logan, sphere, cube, voxel";
}

std::vector<double> MakePhantom3D(Phantom3D phantom, VolumeShape shape, std::int32_t block_length,
                                  const WorkOptions& work) {
  // The geometry's checks of the shape, with any one view.
  MakeVectorGeometry(shape, block_length, {ViewVector{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}}, 1, 1,
                     VolumeBeam::kParallel);
  const auto nx = std::size_t(shape.columns), ny = std::size_t(shape.rows),
             nz = std::size_t(shape.slices);
  std::vector<double> values(nx * ny * nz, 0.0);
  if (phantom == Phantom3D::kVoxel) {
    // In a 4 x 4 x 4 volume this is index (2 * 4 + 2) * 4 + 2 = 42.
    values[((nz / 2) * ny + ny / 2) * nx + nx / 2] = 1.0;
    return values;
  }
  // The longer of columns and rows spans [-1, 1], and the slices do not affect the scale. With 64
  // columns and 32 rows, h is 32 and y covers only [-0.5, 0.5].
  const double h = double(std::max(shape.columns, shape.rows)) / 2;  // voxels per unit
  const double voxel = 1 / h;
  const std::vector<Turned> ellipsoids = Ellipsoids(phantom);
  // How far a voxel's points lie from its centre, in units.
  const double reach = std::sqrt(3.0) / 2 * voxel;
  RunSteps(std::int64_t(nz), work, [&](std::int64_t slice) {
    const auto k = std::size_t(slice);
    const double z = (double(k) - double(nz) / 2 + 0.5) * voxel;
    for (std::size_t r = 0; r < ny; ++r) {
      // Rows count downward while y points up, hence the reversed sign compared with x and z.
      const double y = (double(ny) / 2 - double(r) - 0.5) * voxel;
      for (std::size_t c = 0; c < nx; ++c) {
        const double x = (double(c) - double(nx) / 2 + 0.5) * voxel;
        int whole = 0;  // tenths of the ellipsoids the voxel lies wholly inside
        int samples_tenths = 0;
        bool sampled = false;
        if (phantom == Phantom3D::kCube) {
          // A centre this far out on any axis puts the voxel wholly outside the cube, and it keeps
          // its initial 0. Within near on all three axes it is wholly inside. For a voxel of 0.25
          // the limits are 0.625 and 0.375.
          const double half = 0.5 + voxel / 2;
          const double near = 0.5 - voxel / 2;
          if (std::fabs(x) >= half || std::fabs(y) >= half || std::fabs(z) >= half)
            continue;
          if (std::fabs(x) <= near && std::fabs(y) <= near && std::fabs(z) <= near) {
            values[(k * ny + r) * nx + c] = 1.0;
            continue;
          }
        }
        for (const Turned& t : ellipsoids) {
          const double q = std::sqrt(Scaled(t, x, y, z));
          // Dividing by the half-axes stretches a distance by at most 1 / smallest, so no point of
          // the voxel has a |q| further than margin from the centre's. With reach 0.04 and a
          // smallest half-axis of 0.8, margin is 0.05: a q up to 0.95 is wholly inside, and from
          // 1.05 wholly outside.
          const double margin = reach / t.smallest;
          if (q <= 1 - margin)
            whole += t.e.tenths;
          else if (q < 1 + margin)
            sampled = true;
        }
        // One undecided ellipsoid is enough to drop whole and sample all of them, so nothing is
        // counted twice. A cube voxel that gets here straddles a face and is always sampled.
        if (!sampled && phantom != Phantom3D::kCube) {
          values[(k * ny + r) * nx + c] = whole / 10.0;
          continue;
        }
        for (int sz = 0; sz < kSamples; ++sz) {
          // The offsets are -0.375, -0.125, 0.125 and 0.375 of a voxel, symmetric about its
          // centre.
          const double pz = z + ((sz + 0.5) / kSamples - 0.5) * voxel;
          for (int sy = 0; sy < kSamples; ++sy) {
            const double py = y - ((sy + 0.5) / kSamples - 0.5) * voxel;
            for (int sx = 0; sx < kSamples; ++sx) {
              const double px = x + ((sx + 0.5) / kSamples - 0.5) * voxel;
              if (phantom == Phantom3D::kCube) {
                if (std::fabs(px) <= 0.5 && std::fabs(py) <= 0.5 && std::fabs(pz) <= 0.5)
                  samples_tenths += 10;
                continue;
              }
              for (const Turned& t : ellipsoids) {
                if (Scaled(t, px, py, pz) <= 1.0)
                  samples_tenths += t.e.tenths;
              }
            }
          }
        }
        // The divisor is 640: 32 of the 64 points inside the sphere total 320 and give 0.5.
        values[(k * ny + r) * nx + c] = samples_tenths / (10.0 * kSamples * kSamples * kSamples);
      }
    }
  });
  return values;
}

double AnalyticRaySum3D(Phantom3D phantom, VolumeShape shape, std::int32_t block_length,
                        const Ray3& ray) {
  const std::array<ld, 3> d{ld(ray.p2[0]) - ld(ray.p1[0]), ld(ray.p2[1]) - ld(ray.p1[1]),
                            ld(ray.p2[2]) - ld(ray.p1[2])};
  const ld length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Written as a negation so that a NaN length also returns 0, as do two coinciding ends.
  if (!(length > 0) || !std::isfinite(length))
    return 0;
  const std::array<ld, 3> b{d[0] / length, d[1] / length, d[2] / length};
  const ld l = block_length;
  // The voxel's box is built in the ray's own pixel coordinates, so this chord needs neither the
  // flip of y nor the scaling by h.
  if (phantom == Phantom3D::kVoxel) {
    const std::array<double, 3> o = VolumeOrigin(shape, block_length);
    const std::array<ld, 3> lo{ld(o[0]) + ld(shape.columns / 2) * l,
                               ld(o[1]) + ld(shape.rows / 2) * l,
                               ld(o[2]) + ld(shape.slices / 2) * l};
    const std::array<ld, 3> hi{lo[0] + l, lo[1] + l, lo[2] + l};
    const std::array<ld, 3> p{ray.p1[0], ray.p1[1], ray.p1[2]};
    return static_cast<double>(ChordInBox(p, b, lo, hi));
  }
  // In the phantom's units, y upward; the chords come back in pixels.
  const ld h = l * ld(std::max(shape.columns, shape.rows)) / 2;
  // Only the scale and the sign of y change, since the volume's centre is the origin of the ray's
  // coordinates. The direction below must flip its y as well, but stays a unit vector, so chords
  // come out in phantom units.
  const std::array<ld, 3> p{ld(ray.p1[0]) / h, -ld(ray.p1[1]) / h, ld(ray.p1[2]) / h};
  const std::array<ld, 3> bu{b[0], -b[1], b[2]};
  ld sum = 0;
  if (phantom == Phantom3D::kCube) {
    sum = ChordInBox(p, bu, {-0.5L, -0.5L, -0.5L}, {0.5L, 0.5L, 0.5L});
  } else {
    for (const Turned& t : Ellipsoids(phantom))
      sum += ld(t.e.tenths) / 10 * ChordInEllipsoid(p, bu, t.e);
  }
  // For 64 columns and rows of block length 4, h is 128, and a ray through the sphere's centre
  // gives 1.6 * 128 = 204.8.
  return static_cast<double>(sum * h);
}

std::vector<double> AnalyticProjections(const VolumeGeometry& g, Phantom3D phantom,
                                        const WorkOptions& work) {
  CheckVolumeGeometry(g);
  std::vector<double> sums(static_cast<std::size_t>(g.Rays()));
  RunSteps(g.Views(), work, [&](std::int64_t view) {
    for (std::int32_t j = 0; j < g.detectorRows; ++j) {
      for (std::int32_t k = 0; k < g.detectorColumns; ++k) {
        // Sums are ordered by view, then detector row, then column, so each step writes only its
        // own view's stretch. view is 64 bits wide, which carries the whole index product in 64
        // bits.
        sums[std::size_t((view * g.detectorRows + j) * g.detectorColumns + k)] =
            AnalyticRaySum3D(phantom, g.volume, g.blockLength, VolumeRay(g, view, j, k));
      }
    }
  });
  return sums;
}

}  // namespace pelimor
