// Volumes back from projections, registered after the slice's reconstruct, whose overload it
// adds.
#pragma once

#include <pybind11/pybind11.h>

namespace pelimor::python {

void RegisterVolumeReconstruction(pybind11::module_& m);

}  // namespace pelimor::python
