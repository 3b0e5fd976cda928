// A rows x columns field of doubles in row-major order: an image of cell values, or a
// sinogram with one row per angle and one column per ray.
#pragma once

#include <cstddef>
#include <vector>

namespace pelimor::ui {

struct Plane {
  int rows = 0;
  int columns = 0;
  std::vector<double> values;  // rows * columns

  bool Empty() const { return values.empty(); }
  bool Contains(int row, int column) const {
    return row >= 0 && column >= 0 && row < rows && column < columns;
  }
  double At(int row, int column) const {
    return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                  static_cast<std::size_t>(column)];
  }
};

}  // namespace pelimor::ui
