// The run behind the tomography window, over the tomography core: values, beam, sinogram and
// reconstruction, and what it keeps to find a ray of the sinogram again.
#pragma once

#include <QLineF>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "pass/projection.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/plan.h"
#include "tomography/tomography_job.h"
#include "tracing/tracing.h"

namespace pelimor::ui {

struct RunGeometry {
  BeamGeometry beam;
  Sinogram sinogram;
  // The values as the sums took them: parsed texts keep their extended precision.
  std::vector<long double> values;
  // The grid's texts when the values came from it; empty for a phantom.
  std::vector<QString> texts;
};

// What the run does for setup over beam: the core's planner over the window's fields, a greyed
// field not given. Throws std::invalid_argument naming the field, GeometryError when the run
// would not fit the memory even without the stored matrix.
ReconstructionPlan PlanRun(const TomographySetup& setup, const BeamGeometry& beam);

// The whole run, on the calling thread. Throws NumberTextError for a grid text that is not a
// number, GeometryError for a beam that cannot work, WorkCancelled once control is cancelled.
TomographyOutcome RunTomography(const TomographySetup& setup, JobControl& control);

// The N x N values of a phantom; kFromGrid has none.
Plane MakePhantomPlane(PhantomChoice phantom, std::int32_t cell_count);

// How often an iterative method shows its image at most: often enough to be watched, rarely
// enough that copying it costs nothing.
inline constexpr int kPublishMs = 100;

// Ray k at angle j of the run's beam.
Ray BeamRay(const RunGeometry& geometry, std::int32_t angle, std::int32_t ray);

// A ray of the beam over the images: in cells, from the grid's top-left corner, so that cell
// (row, column) covers [column, column + 1) x [row, row + 1).
QLineF RayInCells(const RunGeometry& geometry, const Ray& ray);

// The met cells of a ray as the cell table lists a pass's terms: the cell's text, value x
// chord, and the sum so far, formed as the sinogram forms its sums, so the last one is the
// sinogram's value.
std::vector<Term> RayTerms(const RunGeometry& geometry, const Ray& ray, const NumberFormat& format);

}  // namespace pelimor::ui
