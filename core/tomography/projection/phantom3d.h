// Test objects sampled onto a volume's voxels, and their exact line integrals.
//
// The phantom's unit is half the volume's width, h = L max(Nx, Ny) / 2 pixels, the same along
// every axis so that a sphere stays round; x runs right, y up (row 0 is at the top, as in the
// 2D phantoms) and z along the slices, all from the volume's centre. A voxel's value is the
// mean over the 4 x 4 x 4 points at the centres of its 64 parts, as the 2D phantoms take 4 x 4;
// voxels wholly inside or outside every ellipsoid are not sampled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/runtime/work.h"

namespace pelimor {

struct PhantomEllipsoid {
  int tenths;      // the value in tenths, so that overlapping values add up exactly
  double a, b, c;  // half-axes along x, y, z before the turn
  double x0, y0, z0;
  double degrees;  // turned counter-clockwise about z
};

// Kak and Slaney's 3D head (Principles of Computerized Tomographic Imaging, 1988, table 3.2)
// with the contrast Toft proposed for the 2D head: 1, -0.8, the small ones ten times theirs.
inline constexpr std::array<PhantomEllipsoid, 10> kSheppLoganEllipsoids{{
    {10, 0.69, 0.92, 0.9, 0.0, 0.0, 0.0, 0.0},
    {-8, 0.6624, 0.874, 0.88, 0.0, 0.0, 0.0, 0.0},
    {-2, 0.41, 0.16, 0.21, -0.22, 0.0, -0.25, 108.0},
    {-2, 0.31, 0.11, 0.22, 0.22, 0.0, -0.25, 72.0},
    {2, 0.21, 0.25, 0.5, 0.0, 0.35, -0.25, 0.0},
    {2, 0.046, 0.046, 0.046, 0.0, 0.1, -0.25, 0.0},
    {1, 0.046, 0.023, 0.02, -0.08, -0.65, -0.25, 0.0},
    {1, 0.046, 0.023, 0.02, 0.06, -0.65, -0.25, 90.0},
    {2, 0.056, 0.04, 0.1, 0.06, -0.105, 0.625, 90.0},
    {-2, 0.056, 0.056, 0.1, 0.0, 0.1, 0.625, 0.0},
}};

enum class Phantom3D {
  kSheppLogan,  // the head above
  kSphere,      // 1 inside radius 0.8
  kCube,        // 1 in [-0.5, 0.5]^3
  kVoxel,       // 1 in voxel (Nz / 2, Ny / 2, Nx / 2), 0 elsewhere
};

// "shepp-logan", "sphere", "cube", "voxel"; nullopt for anything else.
std::optional<Phantom3D> Phantom3DFromName(std::string_view name);
// "shepp-logan, sphere, cube, voxel", for messages.
std::string_view Phantom3DNames();

// Nz Ny Nx values in the volume's order. One step of work is one slice; the result does not
// depend on work.threads. Throws GeometryError for a shape past the limits.
std::vector<double> MakePhantom3D(Phantom3D phantom, VolumeShape shape, std::int32_t block_length,
                                  const WorkOptions& work = {});

// The line integral of the continuous phantom along the whole line through the ray's ends, in
// pixels times values: an ellipsoid adds its value times its chord, with the line P + t B (B a
// unit vector) in the ellipsoid's axes over its half-axes,
//   alpha t^2 + 2 beta t + gamma = 0 on its surface, chord = 2 sqrt(beta^2 - alpha gamma) / alpha;
// a box its value times the line's length inside it. The sphere of radius r and value m at
// distance s from its centre: 2 m sqrt(r^2 - s^2).
double AnalyticRaySum3D(Phantom3D phantom, VolumeShape shape, std::int32_t block_length,
                        const Ray3& ray);

// Every ray of the geometry, in Forward's order. One step of work is one view.
std::vector<double> AnalyticProjections(const VolumeGeometry& geometry, Phantom3D phantom,
                                        const WorkOptions& work = {});

}  // namespace pelimor
