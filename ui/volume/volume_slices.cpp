/*
 * Turns volume data and rays into what the slice panels and the voxel table display. Slices are
 * copied out of the flat array, a ray is clipped to the volume's box for drawing, and a walk
 * through the voxels lists the terms of its sum. Shapes count slices, rows, columns, while points
 * and the walker use x, y, z, which is the reverse order. Nothing is kept between calls.
 */
#include "volume/volume_slices.h"

#include <algorithm>
#include <cmath>

#include "tracing/voxel_walk.h"

namespace pelimor::ui {

namespace {

// Widened before multiplying, so large volumes do not overflow 32 bits. In a 64-cube, slice 1, row
// 2, column 3 is (1 x 64 + 2) x 64 + 3 = 4227.
std::size_t At(const VolumeShape& s, std::int32_t k, std::int32_t r, std::int32_t c) {
  return (static_cast<std::size_t>(k) * static_cast<std::size_t>(s.rows) +
          static_cast<std::size_t>(r)) *
             static_cast<std::size_t>(s.columns) +
         static_cast<std::size_t>(c);
}

// Receives the voxels of a walk. It refers to the caller's shape and list, so it must not outlive
// them.
struct TermSink {
  const VolumeShape& shape;
  const std::vector<double>* values;
  std::vector<VoxelTerm>& terms;
  double sum = 0;
  void Take(std::int64_t index, double chord) {
    const double value = values != nullptr ? (*values)[static_cast<std::size_t>(index)] : 0.0;
    const double product = chord * value;
    sum += product;
    // Undoes At: with 4096 voxels a slice, 4227 gives slice 1, the rest 131 gives row 2, and 4227
    // % 64 gives column 3.
    const std::int64_t per_slice = std::int64_t{shape.rows} * shape.columns;
    terms.push_back({static_cast<std::int32_t>(index / per_slice),
                     static_cast<std::int32_t>(index % per_slice / shape.columns),
                     static_cast<std::int32_t>(index % shape.columns), index, chord, value, product,
                     sum});
  }
};

}  // namespace

// at is not checked against the shape; the caller keeps it in range.
Plane SliceOf(const VolumeData& volume, SliceAxis axis, std::int32_t at) {
  const VolumeShape& s = volume.shape;
  Plane plane;
  switch (axis) {
    case SliceAxis::kAxial:
      plane = {s.rows, s.columns, {}};
      break;
    case SliceAxis::kCoronal:
      plane = {s.slices, s.columns, {}};
      break;
    case SliceAxis::kSagittal:
      plane = {s.slices, s.rows, {}};
      break;
  }
  // A volume whose values do not fill its shape gives an empty plane, as the indexing below would
  // run past them.
  if (volume.values.size() != static_cast<std::size_t>(s.Voxels()))
    return {};
  plane.values.reserve(static_cast<std::size_t>(plane.rows) *
                       static_cast<std::size_t>(plane.columns));
  for (std::int32_t i = 0; i < plane.rows; ++i) {
    for (std::int32_t j = 0; j < plane.columns; ++j) {
      const std::size_t index = axis == SliceAxis::kAxial     ? At(s, at, i, j)
                                : axis == SliceAxis::kCoronal ? At(s, i, at, j)
                                                              : At(s, i, j, at);
      plane.values.push_back(volume.values[index]);
    }
  }
  return plane;
}

std::optional<QLineF> RayInSlice(const Ray3& ray, const VolumeShape& shape,
                                 std::int32_t block_length, SliceAxis axis) {
  const std::array<double, 3> origin = VolumeOrigin(shape, block_length);
  const std::array<double, 3> size{double(shape.columns) * block_length,
                                   double(shape.rows) * block_length,
                                   double(shape.slices) * block_length};
  // The stretch of the line inside the volume's box (slabs along each axis), so that each view
  // shows where the ray meets voxels, not its whole way from the source to the detector.
  double enter = -INFINITY, leave = INFINITY;
  // Axes run x, y, z. For x from -100 to 100 and a box from -32 to 32, d is 200 and the ray is
  // inside from t = 0.34 to 0.66.
  for (std::size_t a = 0; a < 3; ++a) {
    const double d = ray.p2[a] - ray.p1[a];
    const double lo = origin[a] - ray.p1[a], hi = origin[a] + size[a] - ray.p1[a];
    if (d == 0) {
      if (lo > 0 || hi < 0)
        enter = INFINITY;  // beside the box: nothing to draw
      continue;
    }
    const double t0 = lo / d, t1 = hi / d;
    // With d below 0 the ray meets the high face first, so the two are put in order here.
    enter = std::max(enter, std::min(t0, t1));
    leave = std::min(leave, std::max(t0, t1));
  }
  // Refuses a ray that misses or just touches the box, and a NaN too, since that comparison is
  // false.
  if (!(enter < leave))
    return std::nullopt;
  const auto at = [&](double t, std::size_t a) {
    return (ray.p1[a] + t * (ray.p2[a] - ray.p1[a]) - origin[a]) / block_length;
  };
  // Across and down the plane: x and y, x and z, y and z.
  const std::size_t across = axis == SliceAxis::kSagittal ? 1 : 0;
  const std::size_t down = axis == SliceAxis::kAxial ? 1 : 2;
  return QLineF(at(enter, across), at(enter, down), at(leave, across), at(leave, down));
}

std::vector<VoxelTerm> RayVoxels(const VolumeGeometry& geometry, const std::vector<double>* values,
                                 std::int64_t view, std::int32_t row, std::int32_t column) {
  const VolumeShape& shape = geometry.volume;
  // Values of another shape are dropped rather than indexed wrongly; the voxels and chords are
  // still listed, with value 0.
  if (values != nullptr && values->size() != static_cast<std::size_t>(shape.Voxels()))
    values = nullptr;
  std::vector<VoxelTerm> terms;
  const Ray3 ray = VolumeRay(geometry, view, row, column);
  VoxelWalker walker({shape.columns, shape.rows, shape.slices}, geometry.blockLength);
  TermSink sink{shape, values, terms};
  walker.Walk(ray.p1, ray.p2, sink);
  return terms;
}

}  // namespace pelimor::ui
