// Volumes and projections read from files for the volume window: a .npy array or a float TIFF
// stack, and a geometry file with the projections it describes. Everything is read and checked
// before anything is returned, so a bad file changes nothing.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tomography/geometry/volume_geometry.h"

namespace pelimor::ui {

// Nz x Ny x Nx values in the volume's order (slice, row, column).
struct VolumeData {
  VolumeShape shape;
  std::int32_t blockLength = 1;
  std::vector<double> values;
  QString name;  // what it is, for titles: "Shepp-Logan head 64 x 64 x 64", a file's name
};

// A geometry and its projections, views x detector rows x detector columns.
struct ProjectionData {
  VolumeGeometry geometry;
  std::vector<double> values;
  QString name;
};

// A file that cannot be used; what() names the file and the field:
//   "head.npy: shape: a volume has 3 dimensions (slices, rows, columns), this array has 2"
class VolumeFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A .npy array of float64 or float32 in C order, or a TIFF stack of 32- or 64-bit float
// samples (its pages the slices), by the name's suffix (.tif, .tiff; anything else is .npy).
// Throws VolumeFileError.
VolumeData ReadVolumeFile(const QString& path);

// The geometry file (as VolumeGeometryJson writes it) and the projections .npy it describes.
// Throws VolumeFileError naming the file and the field that does not match.
ProjectionData ReadProjectionFiles(const QString& geometry_path, const QString& projections_path);

}  // namespace pelimor::ui
