// NumPy arrays in and out of the core, and the texts the binding's messages show them by.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelimor::python {

using InArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// The shortest text that reads back as the same double, as Python's repr writes it.
std::string ShortestText(double value);

// "(3, 4)", "(5,)": a shape as NumPy prints it.
std::string ShapeText(const pybind11::buffer_info& info);

// The vector's values as an array of shape, without a copy: the array owns the vector.
template <typename T>
pybind11::array_t<T> ToArray(std::vector<T>&& values, const std::vector<pybind11::ssize_t>& shape) {
  auto* owner = new std::vector<T>(std::move(values));
  const pybind11::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pybind11::array_t<T>(shape, owner->data(), free);
}

// The values of a (rows, columns) array of finite numbers, copied: NumPy allows buffers that
// are not aligned for doubles (Dask's unpickled blocks are such), which must not be read as
// doubles in place. Throws std::invalid_argument (ValueError) naming what and the first bad
// element.
std::vector<double> CheckedMatrix(const InArray& array, std::string_view what,
                                  pybind11::ssize_t rows, pybind11::ssize_t columns);
// The same for a (rows, columns) array given as its values, e.g. one slice of a stack.
std::vector<double> CheckedValues(const double* values, std::string_view what,
                                  pybind11::ssize_t rows, pybind11::ssize_t columns);

// The same for an array of any shape (a volume, projections, vectors).
std::vector<double> CheckedArray(const InArray& array, std::string_view what,
                                 const std::vector<pybind11::ssize_t>& shape);

inline std::optional<std::string> BarLabel(bool progress, std::string label) {
  return progress ? std::optional(std::move(label)) : std::nullopt;
}

}  // namespace pelimor::python
