/*
 * Checks NumPy input and copies it into vectors, and formats numbers and shapes for the error
 * messages. The Checked functions compare the shape before they copy, then scan the copy for the
 * first value that is not finite and name its index. CheckedMatrix leaves the copy and the scan to
 * CheckedValues, which trusts the caller for the length of its source.
 */
#include "arrays.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace py = pybind11;

namespace pelimor::python {

std::string ShortestText(double value) {
  char buffer[32];
  // to_chars writes no terminating zero, so the end pointer bounds the text. The longest shortest
  // form of a double has 24 characters, within the 32 here.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

std::string ShapeText(const py::buffer_info& info) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < info.ndim; ++i)
    text += (i > 0 ? ", " : "") + std::to_string(info.shape[i]);
  return text + (info.ndim == 1 ? ",)" : ")");
}

std::vector<double> CheckedValues(const double* source, std::string_view what, py::ssize_t rows,
                                  py::ssize_t columns) {
  std::vector<double> values(static_cast<std::size_t>(rows * columns));
  std::memcpy(values.data(), source, values.size() * sizeof(double));
  for (std::size_t j = 0; j < values.size(); ++j) {
    // The flat index is turned back into row and column: with 3 columns, j = 7 is reported as [2,
    // 1]. An empty array never gets here, so there is no division by zero.
    if (!std::isfinite(values[j]))
      throw std::invalid_argument(std::string(what) + " must be finite numbers; [" +
                                  std::to_string(j / std::size_t(columns)) + ", " +
                                  std::to_string(j % std::size_t(columns)) + "] is " +
                                  ShortestText(values[j]));
  }
  return values;
}

std::vector<double> CheckedMatrix(const InArray& array, std::string_view what, py::ssize_t rows,
                                  py::ssize_t columns) {
  const py::buffer_info info = array.request();
  if (info.ndim != 2 || info.shape[0] != rows || info.shape[1] != columns)
    throw std::invalid_argument(std::string(what) + " must have shape (" + std::to_string(rows) +
                                ", " + std::to_string(columns) + "), not " + ShapeText(info));
  return CheckedValues(static_cast<const double*>(info.ptr), what, rows, columns);
}

std::vector<double> CheckedArray(const InArray& array, std::string_view what,
                                 const std::vector<py::ssize_t>& shape) {
  const py::buffer_info info = array.request();
  // The ranks are compared first; when they differ, the loop does not run and cannot read past the
  // end of info.shape.
  bool same = info.ndim == py::ssize_t(shape.size());
  for (std::size_t i = 0; same && i < shape.size(); ++i)
    same = info.shape[i] == shape[i];
  if (!same) {
    std::string wanted = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (i > 0)
        wanted += ", ";
      wanted += std::to_string(shape[i]);
    }
    throw std::invalid_argument(std::string(what) + " must have shape " + wanted + "), not " +
                                ShapeText(info));
  }
  std::vector<double> values(static_cast<std::size_t>(info.size));
  std::memcpy(values.data(), info.ptr, values.size() * sizeof(double));
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!std::isfinite(values[j])) {
      std::string at;
      std::size_t rest = j;
      // The index is peeled off from the last axis, which varies fastest. For shape (2, 3, 4) and
      // j = 23: 23 % 4 = 3, then 5 % 3 = 2, then 1 % 2 = 1, which gives [1, 2, 3].
      for (std::size_t i = shape.size(); i-- > 0;) {
        at = std::to_string(rest % std::size_t(shape[i])) + (at.empty() ? "" : ", ") + at;
        rest /= std::size_t(shape[i]);
      }
      throw std::invalid_argument(std::string(what) + " must be finite numbers; [" + at + "] is " +
                                  ShortestText(values[j]));
    }
  }
  return values;
}

}  // namespace pelimor::python
