/*
 * Turns the settings of a run into a beam geometry, cell values and a sinogram, and later answers
 * questions about single rays of that run. RunTomography builds the geometry, has ComputeSinogram
 * project the values under the job's cancel flag and progress, then packs the result into inputs
 * that it both publishes and returns. Those inputs share the geometry by pointer, so BeamRay and
 * RayTerms can work out a picked ray again from the same angles and values. Cells lie row by row
 * in one flat list.
 */
#include "tomography_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "phantom.h"
#include "sinogram.h"
#include "work.h"

namespace pelimor::ui {

namespace {

// Both callers deal with kFromGrid before they come here; it would otherwise fall to the default
// and give the Shepp-Logan picture.
Phantom CorePhantom(PhantomChoice phantom) {
  switch (phantom) {
    case PhantomChoice::kDisc:
      return Phantom::kDisc;
    case PhantomChoice::kSquare:
      return Phantom::kSquare;
    case PhantomChoice::kSingleCell:
      return Phantom::kCell;
    default:
      return Phantom::kSheppLogan;
  }
}

std::vector<long double> ParsedTexts(const std::vector<QString>& texts, const NumberFormat& format,
                                     const JobControl& control) {
  std::vector<long double> values;
  values.reserve(texts.size());
  for (const QString& text : texts) {
    // Asked before each text, so that a large grid can be given up in the middle of parsing.
    if (control.Cancelled())
      throw WorkCancelled();
    values.push_back(ParseReal(text.toStdString(), format));
  }
  return values;
}

std::shared_ptr<RunGeometry> Geometry(const TomographySetup& setup, const JobControl& control) {
  auto geometry = std::make_shared<RunGeometry>();
  if (setup.phantom == PhantomChoice::kFromGrid) {
    geometry->values = ParsedTexts(setup.gridTexts, setup.format, control);
    // Only a grid run keeps texts. RayTerms reads an empty list as the sign that it has to format
    // the values itself.
    geometry->texts = setup.gridTexts;
  } else {
    const std::vector<double> made = MakePhantom(CorePhantom(setup.phantom), setup.cellCount);
    geometry->values.assign(made.begin(), made.end());
  }
  std::vector<Angle> angles = setup.sweepAngles
                                  ? SweepAngles(setup.start, setup.step, setup.end, setup.format)
                                  : EvenAngles(setup.angleCount, setup.format);
  // A ray count or spacing of 0 or less means "not set" and is passed on as nullopt.
  geometry->beam =
      MakeBeamGeometry(setup.blockLength, setup.cellCount, std::move(angles),
                       setup.rays > 0 ? std::optional<std::int32_t>(setup.rays) : std::nullopt,
                       setup.spacing > 0 ? std::optional<double>(setup.spacing) : std::nullopt);
  return geometry;
}

Plane ValuesPlane(const RunGeometry& geometry) {
  const std::int32_t n = geometry.beam.cellCount;
  Plane plane{n, n, {}};
  plane.values.reserve(geometry.values.size());
  for (const long double v : geometry.values)
    plane.values.push_back(static_cast<double>(v));
  return plane;
}

RunInputs Inputs(std::shared_ptr<RunGeometry> geometry, Sinogram sinogram) {
  RunInputs inputs;
  inputs.values = ValuesPlane(*geometry);
  const BeamGeometry& beam = geometry->beam;
  // Only the values are moved out of the sinogram, so its overflowCount can still be read below.
  inputs.sinogram = {static_cast<int>(beam.angles.size()), beam.rayCount,
                     std::move(sinogram.values)};
  for (const Angle& angle : beam.angles)
    inputs.angles.push_back({angle.text, angle.degrees});
  for (std::int32_t k = 0; k < beam.rayCount; ++k)
    inputs.offsets.push_back(static_cast<double>(RayOffset(beam, k)));
  inputs.overflows = sinogram.overflowCount;
  inputs.geometry = std::move(geometry);
  return inputs;
}

}  // namespace

TomographyOutcome RunTomography(const TomographySetup& setup, JobControl& control) {
  std::shared_ptr<RunGeometry> geometry = Geometry(setup, control);
  WorkOptions work;
  work.cancel = &control.CancelFlag();
  work.progress = [&control](std::int64_t done, std::int64_t total) {
    control.SetProgress(done, total);
  };
  Sinogram sinogram = ComputeSinogram(geometry->beam, geometry->values, work);
  TomographyOutcome outcome;
  outcome.inputs = Inputs(geometry, std::move(sinogram));
  control.PublishInputs(outcome.inputs);
  return outcome;
}

Plane MakePhantomPlane(PhantomChoice phantom, std::int32_t cell_count) {
  if (phantom == PhantomChoice::kFromGrid)
    return {};
  return {cell_count, cell_count, MakePhantom(CorePhantom(phantom), cell_count)};
}

// Rebuilds the whole beam of one angle to pick a single ray from it, which suits a click but not a
// loop over rays. Neither index is checked here; ShowSinogramPoint checks them first.
Ray BeamRay(const RunGeometry& geometry, std::int32_t angle, std::int32_t ray) {
  const std::vector<Ray> rays =
      ParallelBeam(geometry.beam, geometry.beam.angles[static_cast<std::size_t>(angle)].degrees);
  return rays[static_cast<std::size_t>(ray)];
}

std::vector<RayTerm> RayTerms(const RunGeometry& geometry, const Ray& ray,
                              const NumberFormat& format) {
  const BeamGeometry& beam = geometry.beam;
  std::vector<RayTerm> terms;
  double sum = 0;
  for (const MetCell& cell : TraceRay(beam.blockLength, beam.cellCount, ray, {})) {
    // Row by row: with 4 cells to a side, row 2, column 1 is entry 2 * 4 + 1 = 9.
    const std::size_t at =
        static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(beam.cellCount) +
        static_cast<std::size_t>(cell.column);
    const long double value = geometry.values[at];
    const long double product = value * cell.chord;
    // The product keeps long double precision until it is added, but the running sum is rounded to
    // double after each cell, so the order of the cells can affect its last digits.
    sum = static_cast<double>(sum + product);
    terms.push_back(
        {cell,
         geometry.texts.empty() ? FormatReal(value, format) : geometry.texts[at].toStdString(),
         static_cast<double>(product), sum});
  }
  return terms;
}

}  // namespace pelimor::ui
