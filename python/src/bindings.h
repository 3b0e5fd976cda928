// The parts of the module pelimor._core, one function per job; module.cpp calls each.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>

#include "tomography/geometry/beam.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/runtime/work.h"

namespace pelimor::python {

// Raised as MemoryError with its message, rather than a bare one.
class OutOfMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system matrix of g, compressed, on the work's threads; throws GeometryError when it
// cannot fit (unless the caller has checked), OutOfMemory when the memory runs out while it
// is built.
std::unique_ptr<SystemMatrix> BuildSharedMatrix(const BeamGeometry& g, const WorkOptions& work,
                                                bool fit_checked = false);

// Geometry, parallel_beam, fan_beam, even_angles.
void BindGeometry(pybind11::module_& m);
// reconstruct and the per-block function of reconstruct_stack.
void BindReconstruction(pybind11::module_& m);

}  // namespace pelimor::python
