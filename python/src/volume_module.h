// The volume functions of pelimor._core, registered beside the slice's.
#pragma once

#include <pybind11/pybind11.h>

namespace pelimor::python {

void RegisterVolume(pybind11::module_& m);

}  // namespace pelimor::python
