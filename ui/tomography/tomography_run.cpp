/*
 * Carries out one run on the calling thread. It fills a RunGeometry with the true values and the
 * beam, plans the reconstruction within a memory budget, makes the sinogram, adds noise if asked,
 * publishes the inputs, and then reconstructs either directly or by iterations, with or without a
 * stored matrix. Progress passes through RunProgress to the JobControl, whose cancel flag is
 * handed down to the core. The functions at the end read the same RunGeometry later, to find a
 * picked ray again and list the cells it meets.
 */
#include "tomography/tomography_run.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/reconstruction/plan.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/work.h"
#include "tracing/extended_sum.h"
#include "tracing/half_open_trace.h"
#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

// The grid choice would also land in the default branch, so callers deal with it first: Geometry
// parses the texts, RunTomography refuses analytic data for it, and MakePhantomPlane returns
// early.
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
    // Checked for each text because a grid of N = 1000 has a million of them, and a cancelled run
    // should not have to parse the rest.
    if (control.Cancelled())
      throw WorkCancelled();
    values.push_back(ParseReal(text.toStdString(), format));
  }
  return values;
}

// Builds all of the run's geometry except the sinogram, which RunTomography adds. The result is
// still mutable for that reason.
std::shared_ptr<RunGeometry> Geometry(const TomographySetup& setup, const JobControl& control) {
  auto geometry = std::make_shared<RunGeometry>();
  if (setup.phantom == PhantomChoice::kFromGrid) {
    geometry->values = ParsedTexts(setup.gridTexts, setup.format, control);
    // The texts are kept beside the parsed values so that RayTerms can show a cell as it was
    // typed. For a phantom they stay empty, which tells RayTerms to format the value instead.
    geometry->texts = setup.gridTexts;
  } else {
    WorkOptions work;
    work.cancel = &control.CancelFlag();
    const std::vector<double> made = MakePhantom(CorePhantom(setup.phantom), setup.cellCount, work);
    geometry->values.assign(made.begin(), made.end());
  }
  // Half a turn is enough for parallel rays, since the opposite view runs along the same lines. A
  // fan's opposite view does not, so it goes all the way round: 180 angles are then 2 degrees
  // apart instead of 1.
  std::vector<Angle> angles =
      setup.sweepAngles ? SweepAngles(setup.start, setup.step, setup.end, setup.format)
                        : EvenAngles(setup.angleCount, setup.format, setup.fan ? 360 : 180);
  const std::optional<std::int32_t> rays =
      setup.rays > 0 ? std::optional<std::int32_t>(setup.rays) : std::nullopt;
  const std::optional<double> spacing =
      setup.spacing > 0 ? std::optional<double>(setup.spacing) : std::nullopt;
  if (setup.fan) {
    // A detector distance of 0 is a real setting, so only a negative one means "not given". For
    // the source distance 0 itself has that meaning, hence the two different comparisons.
    const FanRequest fan{
        setup.sourceDistance > 0 ? std::optional<double>(setup.sourceDistance) : std::nullopt,
        setup.detectorDistance >= 0 ? std::optional<double>(setup.detectorDistance) : std::nullopt,
        setup.detector};
    geometry->beam =
        MakeFanGeometry(setup.blockLength, setup.cellCount, std::move(angles), fan, rays, spacing);
    return geometry;
  }
  geometry->beam = MakeBeamGeometry(
      setup.blockLength, setup.cellCount, std::move(angles),
      setup.rays > 0 ? std::optional<std::int32_t>(setup.rays) : std::nullopt,
      setup.spacing > 0 ? std::optional<double>(setup.spacing) : std::nullopt, setup.raysFrom);
  return geometry;
}

// Narrows the values to double for showing and for the error figures. The long double originals
// stay in the geometry, where the sinogram and the ray terms read them.
Plane ValuesPlane(const RunGeometry& geometry) {
  const std::int32_t n = geometry.beam.cellCount;
  Plane plane{n, n, {}};
  plane.values.reserve(geometry.values.size());
  for (const long double v : geometry.values)
    plane.values.push_back(static_cast<double>(v));
  return plane;
}

RunInputs Inputs(std::shared_ptr<const RunGeometry> geometry) {
  RunInputs inputs;
  inputs.values = ValuesPlane(*geometry);
  const BeamGeometry& beam = geometry->beam;
  const Sinogram& sinogram = geometry->sinogram;
  // One row for each angle and one column for each ray, with the values copied, so the plane does
  // not depend on the geometry's own sinogram.
  inputs.sinogram = {static_cast<int>(beam.angles.size()), beam.rayCount, sinogram.values};
  inputs.angles = beam.angles;
  for (std::int32_t k = 0; k < beam.rayCount; ++k)
    inputs.offsets.push_back(static_cast<double>(RayOffset(beam, k)));
  // A parallel beam skips this block and keeps the defaults, "s" in "pixels".
  if (beam.fan) {
    const bool flat = beam.fan->detector == Detector::kFlat;
    inputs.offsetName = flat ? QStringLiteral("t") : QStringLiteral("γ");
    inputs.offsetUnit = flat ? QStringLiteral("pixels") : QStringLiteral("degrees");
    if (const std::optional<std::string> warning = FanCoverageWarning(beam))
      inputs.warning = QString::fromStdString(*warning);
  }
  // Moved last, because the lines above read through this pointer. The move leaves the object
  // where it is, so the beam and sinogram references stay valid.
  inputs.geometry = std::move(geometry);
  return inputs;
}

// The noise's unit when none is given, as the core takes it.
double NoiseUnit(const TomographySetup& setup, const BeamGeometry& beam) {
  return setup.attenuationUnit > 0 ? setup.attenuationUnit
                                   : DefaultAttenuationUnit(beam.cellCount, beam.blockLength);
}

// Builds the note on values that a default or a unit decided. It stays empty for a run without
// noise whose method has no λ, and the note on how the unit is derived appears just when the setup
// gave none.
QString TakenText(const TomographySetup& setup, const BeamGeometry& beam,
                  const std::optional<PhotonNoise>& noise, const ReconstructionPlan& plan) {
  QStringList parts;
  if (noise) {
    parts.push_back(
        QStringLiteral("photon noise I0 = %1 per ray, unit %2 per pixel%3")
            .arg(ShortReal(noise->photons, setup.format),
                 ShortReal(NoiseUnit(setup, beam), setup.format),
                 setup.attenuationUnit > 0 ? QString() : QStringLiteral(" (10 / (N L))")));
  }
  if (EntryOf(plan.method).Uses(MethodOption::kLambda))
    parts.push_back(
        QStringLiteral("TV λ = %1").arg(ShortReal(plan.options.iterative.lambda, setup.format)));
  return parts.join(QStringLiteral(", "));
}

// A ray whose count fell to the floor reads as the largest attenuation the noise can give,
// ln(I0 / floor) / unit, formed as the core forms it.
QString SaturationText(const Sinogram& measured, const PhotonNoise& noise) {
  const BeamGeometry& beam = measured.geometry;
  const double unit =
      noise.attenuationUnit.value_or(DefaultAttenuationUnit(beam.cellCount, beam.blockLength));
  const double floor = -std::log(kCountFloor / noise.photons) / unit;
  // The match is by exact equality, so the formula above must round to the very same double as the
  // stored values. Rearranging it, say into ln(I0 / floor), could change the last bit and count no
  // rays at all.
  const auto floored = std::count(measured.values.begin(), measured.values.end(), floor);
  if (floored == 0 || measured.values.empty())
    return QString();
  const double share =
      100.0 * static_cast<double>(floored) / static_cast<double>(measured.values.size());
  // The share is rounded down: 12.7 reads "12%" and 0.4 reads "under 1%", so a few saturated rays
  // do not show as "0%".
  return QStringLiteral("%1% of the rays saturated: their counts fell to the floor")
      .arg(share >= 1 ? QString::number(std::floor(share)) : QStringLiteral("under 1"));
}

Plane DirectReconstruction(const ReconstructionPlan& plan, const RunGeometry& geometry,
                           const WorkOptions& work) {
  const std::int32_t n = geometry.beam.cellCount;
  // The plan is const and its options carry no progress callback of this run, so they are copied
  // and the copy is given the work.
  ReconstructionOptions options = plan.options;
  options.work = work;
  // A fan is rebinned to a parallel beam first.
  return {n, n, Reconstruct(plan.method, geometry.sinogram, options).values};
}

using Clock = std::chrono::steady_clock;

// The share of the run done, as a share of its time. The stages before the iterations (the
// sinogram, then the matrix or the backprojection) weigh their angles or rows as steps, each
// followed through its own count of work; an iteration weighs as many steps as its time is
// worth, measured from the first one on (a SIRT iteration at N = 256 takes about as long as a
// fifth of the angles of the matrix). Never goes back, so that a corrected estimate does not
// make the bar jump back.
class RunProgress {
 public:
  static constexpr std::int64_t kScale = 1'000'000;

  // Takes the steps and the names of the stages as parallel lists, in the order in which they will
  // run. The control is held by reference and must outlive this object.
  RunProgress(JobControl& control, std::vector<std::int64_t> stage_steps,
              std::vector<RunStep::Stage> stage_names, std::int64_t iterations)
      : control_(control),
        stages_(std::move(stage_steps)),
        names_(std::move(stage_names)),
        iterations_(iterations),
        started_(Clock::now()) {
    for (const std::int64_t steps : stages_)
      steps_ += static_cast<double>(steps);
    // A first guess, used until an iteration has been timed: with 180 angles in the first stage,
    // an iteration counts as 36 steps.
    per_iteration_ = stages_.empty() ? 1 : static_cast<double>(stages_.front()) / 5;
  }

  // done of total units of work of stage (from 0).
  void Stage(std::size_t stage, std::int64_t done, std::int64_t total) {
    if (stage < names_.size())
      control_.SetStep({names_[stage], std::min(done, total), total});
    // Earlier stages count in full and the current one by its share. With stages of 180 and 180
    // steps, 45 of 90 done in the second gives 180 + 180 * 45 / 90 = 270 steps.
    double steps = 0;
    for (std::size_t i = 0; i < stage && i < stages_.size(); ++i)
      steps += static_cast<double>(stages_[i]);
    if (stage < stages_.size() && total > 0)
      steps += static_cast<double>(stages_[stage]) * static_cast<double>(std::min(done, total)) /
               static_cast<double>(total);
    Report(steps);
  }

  // Call this right before the first iteration. The time up to here prices a step and the time
  // after it prices an iteration, so a late call would make the iterations look cheaper than they
  // are.
  void StartIterations() {
    iterations_started_ = Clock::now();
    control_.SetStep({RunStep::Stage::kIterations, 0, iterations_});
  }

  // After each iteration, with the count done so far.
  void Iterations(std::int64_t done) {
    control_.SetStep({RunStep::Stage::kIterations, done, iterations_});
    const double before = std::chrono::duration<double>(iterations_started_ - started_).count();
    const double since = std::chrono::duration<double>(Clock::now() - iterations_started_).count();
    // Turns the measured time into steps. If 360 steps took 18 s, a step is worth 0.05 s; 10
    // iterations in 5 s are 0.5 s each, so one iteration weighs 10 steps.
    if (before > 0 && steps_ > 0)
      per_iteration_ = since / static_cast<double>(done) / (before / steps_);
    Report(steps_ + static_cast<double>(done) * per_iteration_);
  }

 private:
  void Report(double done) {
    // With 360 steps and 20 iterations of 10 steps the total is 560. After 10 iterations 460 are
    // done, which is reported as 821428 of kScale.
    const double total = steps_ + static_cast<double>(iterations_) * per_iteration_;
    const auto share =
        total > 0 ? static_cast<std::int64_t>(std::min(1.0, done / total) * kScale) : 0;
    // A higher price per iteration raises the total and can lower the share, so the highest share
    // so far is kept and the bar waits until the new estimate catches up.
    shown_ = std::max(shown_, share);
    control_.SetProgress(shown_, kScale);
  }

  JobControl& control_;
  std::vector<std::int64_t> stages_;
  std::vector<RunStep::Stage> names_;
  std::int64_t iterations_;
  double steps_ = 0;
  double per_iteration_ = 1;  // in steps
  Clock::time_point started_;
  Clock::time_point iterations_started_;
  std::int64_t shown_ = 0;
};

// The window's fields as a request: a field the method does not read is greyed, so not given.
ReconstructionRequest RequestOf(const TomographySetup& setup) {
  using O = MethodOption;
  // The table entry of the method decides which of the setup's fields are passed on; the others
  // stay unset in the request.
  const MethodEntry& entry = EntryOf(setup.method);
  ReconstructionRequest request;
  request.method = setup.method;
  request.format = setup.format;
  if (entry.Uses(O::kIterations))
    request.iterations = setup.iterations;
  if (entry.Uses(O::kFilter))
    request.filter = setup.filter;
  if (entry.Uses(O::kInterpolation))
    request.interpolation = setup.interpolation;
  if (entry.Uses(O::kRelaxation))
    request.relaxation = setup.relaxation;
  // The box shows the method's default until it is set, so it is given as it stands.
  if (entry.Uses(O::kNonNegative))
    request.nonNegative = setup.nonNegative;
  // 0 stands for the default in the setup, so it is left out instead of being passed as a count.
  if (entry.Uses(O::kSubsets) && setup.subsets > 0)
    request.subsets = setup.subsets;
  if (entry.Uses(O::kLambda))
    request.lambda = setup.lambda;
  // Passed for any method, since the photons are a property of the data. The default λ of TV
  // depends on them.
  if (setup.photons > 0)
    request.photons = setup.photons;
  return request;
}

// The planner's refusal, the field named as its row of the window.
std::string FieldName(MethodOption field) {
  // Gives the subject of the sentence that PlanRun puts into the planner's message, so each name
  // starts with a capital.
  switch (field) {
    case MethodOption::kIterations:
      return "The iterations";
    case MethodOption::kRelaxation:
      return "The relaxation";
    case MethodOption::kSubsets:
      return "The subsets";
    case MethodOption::kLambda:
      return "The TV weight λ";
    default:
      return "The " + std::string(OptionName(field));
  }
}

}  // namespace

// Works out what the run may use and lets the core plan within it. A refused request comes back as
// invalid_argument, worded with the window's name for the field.
ReconstructionPlan PlanRun(const TomographySetup& setup, const BeamGeometry& beam) {
  // Widened before multiplying, because the square of a large N does not fit in 32 bits: 50000
  // squared is 2.5 billion.
  const std::uint64_t cells = std::uint64_t(beam.cellCount) * std::uint64_t(beam.cellCount);
  // For N = 256, 180 angles and 363 rays there are 65536 cells and 65340 sums. The budget below
  // then sets aside (65536 * 4 + 65340 * 3) * 8 = 3665312 bytes for the window's images.
  const std::uint64_t sums = std::uint64_t(beam.rayCount) * beam.angles.size();
  // The values, the sinogram and the images the window keeps at the same time.
  const MemoryBudget budget{
      setup.availableBytes > 0 ? setup.availableBytes : AvailableMemoryBytes(),
      (cells * 4 + sums * 3) * sizeof(double)};
  try {
    return PlanReconstruction(RequestOf(setup), beam, budget);
  } catch (const ReconstructionRequestError& e) {
    throw std::invalid_argument(e.Message(FieldName(e.Field())));
  }
}

namespace {

// The core's iterations, showing the image every kPublishMs while it improves.
Plane IterativeReconstruction(const ReconstructionPlan& plan, const RunGeometry& geometry,
                              const Projector& a, RunProgress& progress, TomographyOutcome& outcome,
                              JobControl& control) {
  const std::int32_t n = geometry.beam.cellCount;
  ReconstructionOptions options = plan.options;
  options.work.cancel = &control.CancelFlag();
  // Starting the clock here means that a run shorter than kPublishMs publishes no intermediate
  // image; its result arrives with the outcome.
  Clock::time_point shown = Clock::now();
  // Residuals and progress are recorded at each call, while the image goes out by time, so fast
  // iterations do not spend their time on copies. The captures are references to locals and
  // arguments that live until Reconstruct returns.
  options.onIteration = [&](const IterationRecord& record, std::span<const double> values) {
    outcome.residuals.push_back(record.residual);
    progress.Iterations(record.iteration);
    if (Clock::now() - shown >= std::chrono::milliseconds(kPublishMs)) {
      // The span does not own its values, so they are copied into a plane for the other thread.
      // The residuals are copied as well, because the outcome goes on collecting them.
      control.PublishReconstruction({n, n, std::vector<double>(values.begin(), values.end())},
                                    outcome.residuals);
      shown = Clock::now();
    }
  };
  progress.StartIterations();
  try {
    return {n, n, Reconstruct(plan.method, a, geometry.sinogram, options).values};
  } catch (const ReconstructionDiverged& e) {
    // Only a divergence is reworded here. Other exceptions, a cancellation among them, pass
    // through to the caller unchanged.
    throw std::runtime_error(std::string("The reconstruction diverged: ") + e.what());
  }
}

}  // namespace

// The order matters: the plan and the checks come before the sinogram, so a request that cannot
// work fails before the long computations, and the inputs are published before the reconstruction,
// so the window has something to show meanwhile.
TomographyOutcome RunTomography(const TomographySetup& setup, JobControl& control) {
  std::shared_ptr<RunGeometry> geometry = Geometry(setup, control);
  const BeamGeometry& beam = geometry->beam;
  // Only the iterative methods need the matrix, and only where it fits; a save of it builds
  // its own.
  const ReconstructionPlan plan = PlanRun(setup, beam);
  const bool iterative = IsIterative(setup.method);
  const bool with_matrix = iterative && !plan.matrixFree;
  const std::int64_t angles = static_cast<std::int64_t>(beam.angles.size());
  // A direct method's steps are the rows of cells.
  std::vector<std::int64_t> stage_steps{angles};
  std::vector<RunStep::Stage> stage_names{RunStep::Stage::kSinogram};
  // For 180 angles and N = 256 the stages weigh 180 + 180 steps with a matrix and 180 + 256 for a
  // direct method. Iterations without a matrix have the sinogram's 180 alone.
  if (with_matrix || !iterative) {
    stage_steps.push_back(with_matrix ? angles : std::int64_t{beam.cellCount});
    stage_names.push_back(with_matrix ? RunStep::Stage::kMatrix : RunStep::Stage::kBackprojection);
  }
  RunProgress progress(control, std::move(stage_steps), std::move(stage_names),
                       iterative ? plan.options.iterations : 0);
  std::size_t stage = 0;
  WorkOptions work;
  work.cancel = &control.CancelFlag();
  // Captures stage by reference, so raising it below redirects the reports of all later work to
  // the next stage without a new callback.
  work.progress = [&progress, &stage](std::int64_t done, std::int64_t total) {
    progress.Stage(stage, done, total);
  };

  if (setup.analytic && setup.phantom == PhantomChoice::kFromGrid)
    throw std::invalid_argument("Analytic data need a phantom, not the grid's values");
  std::optional<PhotonNoise> noise;
  if (setup.photons > 0) {
    noise = PhotonNoise{
        setup.photons, 0.0, setup.seed,
        setup.attenuationUnit > 0 ? std::optional<double>(setup.attenuationUnit) : std::nullopt};
    // Checked before the sinogram is made, so that unusable noise settings do not cost a full
    // projection first.
    CheckPhotonNoise(*noise);
  }
  // Analytic data come from the phantom's shapes and not from the cells, whose values then serve
  // as the truth to compare with.
  geometry->sinogram = setup.analytic ? AnalyticSinogram(beam, CorePhantom(setup.phantom), work)
                                      : ComputeSinogram(beam, geometry->values, work);
  NoiseSaturation saturation;
  if (noise)
    geometry->sinogram = WithPhotonNoise(geometry->sinogram, *noise, work, &saturation);
  // Raised after the noise and not before it, because the noise is given the same work object and
  // its reports still belong to the sinogram's stage.
  stage = 1;
  TomographyOutcome outcome;
  // From here on the geometry is shared with the window and never changes.
  outcome.inputs = Inputs(geometry);
  // A fan may already have left a warning in Inputs, so further ones are appended, with a full
  // stop between them only where there is a text to separate.
  if (const std::optional<std::string> warning = SaturationWarning(saturation))
    outcome.inputs.warning +=
        (outcome.inputs.warning.isEmpty() ? QString() : QStringLiteral(". ")) +
        QString::fromStdString(*warning);
  if (plan.matrixRefused)
    outcome.inputs.warning +=
        (outcome.inputs.warning.isEmpty() ? QString() : QStringLiteral(". ")) +
        QString::fromStdString(*plan.matrixRefused + "; iterated without the matrix");
  outcome.inputs.taken = TakenText(setup, beam, noise, plan);
  if (noise)
    outcome.inputs.saturation = SaturationText(geometry->sinogram, *noise);
  // Passes a copy, so the outcome keeps its own inputs for the end of the run. The texts above
  // have to be complete by now, as later changes would not reach the published copy.
  control.PublishInputs(outcome.inputs);
  if (with_matrix) {
    // Swapped in: Eigen's sparse matrix has no move, and a copy would double its memory.
    auto built = std::make_shared<SystemMatrix>();
    BuildSystemMatrix(beam, work).swap(*built);
    // From here on the matrix is reached through a pointer to const, so it can be shared with the
    // window once the run has ended.
    std::shared_ptr<const SystemMatrix> matrix = std::move(built);
    const std::unique_ptr<Projector> projector =
        MakeMatrixProjector(*matrix, beam, 0, &control.CancelFlag());
    outcome.reconstruction =
        IterativeReconstruction(plan, *geometry, *projector, progress, outcome, control);
    // Handed over after the iterations. Moving the pointer leaves the matrix itself in place, and
    // the other two branches leave this field null.
    outcome.matrix = std::move(matrix);
  } else if (iterative) {
    // The projector is a temporary that lives until the end of this full expression, which covers
    // all the iterations.
    outcome.reconstruction = IterativeReconstruction(
        plan, *geometry, *MakeMatrixFreeProjector(beam), progress, outcome, control);
  } else {
    // Uses the shared work, so its rows are reported as the second stage. The residuals stay
    // empty, as there are no iterations to record.
    outcome.reconstruction = DirectReconstruction(plan, *geometry, work);
  }
  // Sets the bar to full whatever share the last report reached.
  control.SetProgress(RunProgress::kScale, RunProgress::kScale);
  // Compares with the true cell values and not with the measured data, so the noise in the
  // sinogram counts towards these errors.
  const ErrorFigures error =
      CompareWithTruth(outcome.reconstruction.values, outcome.inputs.values.values);
  outcome.rmse = error.rmse;
  outcome.maxError = error.maxError;
  return outcome;
}

// Makes the phantom with the core's default work options, so no cancel flag or progress reaches
// it. The grid choice has no phantom to make and gives an empty plane.
Plane MakePhantomPlane(PhantomChoice phantom, std::int32_t cell_count) {
  if (phantom == PhantomChoice::kFromGrid)
    return {};
  return {cell_count, cell_count, MakePhantom(CorePhantom(phantom), cell_count)};
}

// Computes all rays of the view again and picks one, so nothing has to be stored for each ray.
// Both indices must be in range; PickRay checks them before it calls this.
Ray BeamRay(const RunGeometry& geometry, std::int32_t angle, std::int32_t ray) {
  const std::vector<Ray> rays = ViewRays(geometry.beam, static_cast<std::size_t>(angle));
  return rays[static_cast<std::size_t>(ray)];
}

// Moves the origin to the grid's corner and scales by the cell's side. With an origin of 40 and L
// = 10, x = 65 becomes 2.5, the middle of the third column.
QLineF RayInCells(const RunGeometry& geometry, const Ray& ray) {
  const BeamGeometry& beam = geometry.beam;
  const double origin = LayoutScene(beam.blockLength, beam.cellCount).gridOrigin;
  const double cell = beam.blockLength;
  return {(ray.p1.x - origin) / cell, (ray.p1.y - origin) / cell, (ray.p2.x - origin) / cell,
          (ray.p2.y - origin) / cell};
}

// Lists the cells along the ray in the order in which the trace gives them, each with its product
// and the sum so far, so the last term's sum is the ray's total. No met cells give an empty list.
std::vector<Term> RayTerms(const RunGeometry& geometry, const Ray& ray,
                           const NumberFormat& format) {
  const BeamGeometry& beam = geometry.beam;
  std::vector<Term> terms;
  double sum = 0;
  for (const MetCell& cell : HalfOpenCells(beam.blockLength, beam.cellCount, ray)) {
    // Values and texts are stored row by row: with N = 4, row 2 and column 1 are at 2 * 4 + 1 = 9.
    // The casts come before the product, so it is formed in size_t.
    const std::size_t at =
        static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(beam.cellCount) +
        static_cast<std::size_t>(cell.column);
    const long double value = geometry.values[at];
    const long double product = value * cell.chord;
    // The product is still a long double here, but the running sum is a double, so it is rounded
    // after each cell and the order of the cells can affect the last digits.
    sum = AddRounded(sum, product);
    terms.push_back(
        {cell.row, cell.column, cell.entry, cell.exit, cell.chord,
         geometry.texts.empty() ? FormatReal(value, format) : geometry.texts[at].toStdString(),
         static_cast<double>(product), sum});
  }
  return terms;
}

}  // namespace pelimor::ui
