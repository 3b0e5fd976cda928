// The measured-scan functions of pelimor._core, added by PYBIND11_MODULE.
#pragma once

#include <pybind11/pybind11.h>

namespace pelimor::python {

void RegisterScan(pybind11::module_& m);

}  // namespace pelimor::python
