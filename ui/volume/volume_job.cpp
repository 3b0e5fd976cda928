/*
 * Carries out one request of the volume window on the calling thread: a volume is taken or made,
 * projected, and its projections reconstructed, with the first two stages skipped when projections
 * are given. The memory check comes before the costly stages, on the geometry that will be used.
 * VolumeControl is the one object shared with the window: the cancel flag comes in through it,
 * while steps, progress and finished parts go out. Its mutex covers the step and the waiting
 * snapshot; the data travel as shared pointers to const, so both threads can read them without a
 * copy.
 */
#include "volume/volume_job.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tomography/projection/projector3d.h"
#include "tomography/reconstruction/fdk.h"
#include "tomography/runtime/memory.h"
#include "tomography/runtime/work.h"
#include "tomography/tomography_run.h"

namespace pelimor::ui {

namespace {

using Clock = std::chrono::steady_clock;

QString PhantomName(Phantom3D phantom) {
  switch (phantom) {
    case Phantom3D::kSheppLogan:
      return QStringLiteral("Shepp-Logan head");
    case Phantom3D::kSphere:
      return QStringLiteral("sphere");
    case Phantom3D::kCube:
      return QStringLiteral("cube");
    case Phantom3D::kVoxel:
      return QStringLiteral("single voxel");
  }
  return {};
}

// The name comes as a view, which need not end in a null, so its length is passed along.
QString MethodName(VolumeMethod method) {
  const std::string_view name = VolumeMethodName(method);
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toUpper();
}

QString ShapeName(const VolumeShape& shape) {
  return QStringLiteral("%1 × %2 × %3").arg(shape.slices).arg(shape.rows).arg(shape.columns);
}

// One core is left to the window, so that its event loop never waits for a free one.
int WorkThreads(const VolumeSetup& setup) {
  if (setup.threads > 0)
    return setup.threads;
  // hardware_concurrency() may return 0 when the count is unknown. The cast to int comes before
  // the subtraction, so 0 gives -1 and then 1 thread instead of a huge unsigned number; 8 cores
  // give 7.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
}

// The options point into control and capture it by reference, so they must not outlive it. The
// stage is captured by value and labels every later progress call.
WorkOptions Work(const VolumeSetup& setup, VolumeControl& control, VolumeStep::Stage stage) {
  WorkOptions work;
  work.threads = WorkThreads(setup);
  work.cancel = &control.CancelFlag();
  work.progress = [&control, stage](std::int64_t done, std::int64_t total) {
    control.SetStep({stage, done, total});
    control.SetProgress(done, total);
  };
  // Set before the work starts, so that the window names the new stage even before its first
  // progress call.
  control.SetStep({stage, 0, 0});
  return work;
}

// done is the caller's counter, raised after an iteration has returned, so it tells how many the
// returned values hold. A cancel leaves by WorkCancelled and returns no values; what was published
// before stays in control.
std::vector<double> Iterations(const VolumeSetup& setup, const ProjectionData& data,
                               VolumeControl& control, std::int64_t& done) {
  const VolumeProjector projector(data.geometry, WorkThreads(setup));
  projector.SetCancel(&control.CancelFlag());
  const std::unique_ptr<VolumeIteration> iteration =
      MakeVolumeIteration(setup.method, projector, data.values);
  const VolumeShape shape = data.geometry.volume;
  control.SetStep({VolumeStep::Stage::kIterations, 0, setup.iterations});
  control.SetProgress(0, setup.iterations);
  Clock::time_point shown = Clock::now();
  for (done = 0; done < setup.iterations;) {
    if (control.Cancelled())
      throw WorkCancelled();
    iteration->Iterate();
    ++done;
    control.SetStep({VolumeStep::Stage::kIterations, done, setup.iterations});
    control.SetProgress(done, setup.iterations);
    // An intermediate image goes out at most once per kPublishMs, and not after the last
    // iteration, whose values are returned anyway: of 20 iterations, the 20th is never published
    // here.
    if (Clock::now() - shown >= std::chrono::milliseconds(kPublishMs) && done < setup.iterations) {
      auto image = std::make_shared<VolumeData>();
      image->shape = shape;
      image->blockLength = data.geometry.blockLength;
      // The image has a vector of its own, so further iterations cannot change what the window is
      // drawing.
      image->values = iteration->Values();
      image->name =
          QStringLiteral("%1 reconstruction, iteration %2").arg(MethodName(setup.method)).arg(done);
      control.Publish({nullptr, nullptr, std::move(image), done});
      // Read again after the image is built, so the time spent building it does not shorten the
      // next interval.
      shown = Clock::now();
    }
  }
  return iteration->Values();
}

// Refused before any work rather than ended by the system's out-of-memory killer: the
// projection's own needs, and what the reconstruction holds besides (FDK its filtered views
// and the volume; an iteration a few volumes and projections of its own).
void CheckRunFits(const VolumeSetup& setup, const VolumeGeometry& geometry) {
  // Widened to 64 bits before the multiplication by 8 bytes: 64 x 64 x 64 voxels are 262144
  // values, or 2 MiB, so an iterative run adds 10 MiB for volumes plus three times its
  // projections.
  const auto volume = static_cast<std::uint64_t>(geometry.volume.Voxels()) * sizeof(double);
  const auto projections = static_cast<std::uint64_t>(geometry.Rays()) * sizeof(double);
  std::uint64_t bytes = ProjectionRunBytes(geometry, WorkThreads(setup));
  if (setup.recon == VolumeRecon::kFdk)
    bytes += projections + volume;
  else if (setup.recon == VolumeRecon::kIterative)
    bytes += 5 * volume + 3 * projections;
  CheckProjectionFits(bytes, AvailableMemoryBytes());
}

}  // namespace

QString VolumeStepText(const VolumeStep& step) {
  switch (step.stage) {
    case VolumeStep::Stage::kPhantom:
      return QStringLiteral("phantom: slice %1 of %2").arg(step.done).arg(step.total);
    case VolumeStep::Stage::kProjection:
      return QStringLiteral("projection: view %1 of %2").arg(step.done).arg(step.total);
    case VolumeStep::Stage::kFdk:
      return QStringLiteral("FDK: row %1 of %2").arg(step.done).arg(step.total);
    case VolumeStep::Stage::kIterations:
      return QStringLiteral("iteration %1 of %2").arg(step.done).arg(step.total);
    case VolumeStep::Stage::kStarting:
      break;
  }
  // Reached by kStarting. The switch has no default, so a compiler can warn when a new stage is
  // left out.
  return QStringLiteral("starting");
}

void VolumeControl::SetStep(const VolumeStep& step) {
  const std::lock_guard lock(mutex_);
  step_ = step;
}

VolumeStep VolumeControl::Step() const {
  const std::lock_guard lock(mutex_);
  return step_;
}

// Merges part by part: a null part leaves the waiting one in place, so projections published
// before the window took the volume do not push it out. The iteration number changes together with
// its image.
void VolumeControl::Publish(Snapshot snapshot) {
  const std::lock_guard lock(mutex_);
  if (snapshot.volume)
    latest_.volume = std::move(snapshot.volume);
  if (snapshot.projections)
    latest_.projections = std::move(snapshot.projections);
  if (snapshot.reconstruction) {
    latest_.reconstruction = std::move(snapshot.reconstruction);
    latest_.iteration = snapshot.iteration;
  }
}

VolumeControl::Snapshot VolumeControl::Take() {
  const std::lock_guard lock(mutex_);
  // Leaves an empty snapshot behind, so each published part is handed over once; a second call
  // straight after gives nulls.
  return std::exchange(latest_, Snapshot{});
}

VolumeGeometry ScanOf(const VolumeSetup& setup, VolumeShape shape, std::int32_t block_length) {
  if (setup.views < 1)
    throw std::invalid_argument("Views: there must be at least 1 (there are " +
                                std::to_string(setup.views) + ")");
  std::vector<double> angles;
  // The end angle is left out, since 360 degrees repeats 0 and a parallel beam at 180 sees the
  // same lines reversed. 120 cone views are 3 degrees apart and end at 357; 120 parallel ones are
  // 1.5 apart and end at 178.5.
  const double turn = setup.beam == VolumeBeam::kCone ? 360.0 : 180.0;
  for (std::int32_t v = 0; v < setup.views; ++v)
    angles.push_back(turn * v / setup.views);
  if (setup.beam == VolumeBeam::kParallel) {
    ParallelRequest3D request;
    request.angles = std::move(angles);
    return MakeParallelGeometry3D(shape, block_length, request);
  }
  ConeRequest request;
  request.angles = std::move(angles);
  return MakeConeGeometry(shape, block_length, request);
}

VolumeOutcome RunVolume(const VolumeSetup& setup, VolumeControl& control) {
  VolumeOutcome outcome;
  outcome.projections = setup.projections;
  if (!outcome.projections) {
    std::shared_ptr<const VolumeData> volume = setup.volume;
    // A given volume brings its own shape and block length; those of the setup count only for a
    // phantom.
    const VolumeShape shape = volume ? volume->shape : setup.shape;
    const std::int32_t block = volume ? volume->blockLength : setup.blockLength;
    // Checked before the phantom is made, so that a scan that cannot work says so at once.
    VolumeGeometry geometry = ScanOf(setup, shape, block);
    CheckRunFits(setup, geometry);
    if (!volume) {
      auto made = std::make_shared<VolumeData>();
      made->shape = shape;
      made->blockLength = block;
      made->values = MakePhantom3D(setup.phantom, shape, block,
                                   Work(setup, control, VolumeStep::Stage::kPhantom));
      made->name = PhantomName(setup.phantom) + QStringLiteral(" ") + ShapeName(shape);
      volume = std::move(made);
      control.Publish({volume, nullptr, nullptr, 0});
    }
    outcome.volume = volume;
    auto projected = std::make_shared<ProjectionData>();
    projected->values = ProjectVolume(geometry, volume->values,
                                      Work(setup, control, VolumeStep::Stage::kProjection));
    // Moved only now, because ProjectVolume above still needed the geometry.
    projected->geometry = std::move(geometry);
    projected->name = QStringLiteral("projections of the ") + volume->name;
    outcome.projections = projected;
    control.Publish({nullptr, projected, nullptr, 0});
  }
  const ProjectionData& data = *outcome.projections;
  // Given projections passed by the check above, so they are checked here with their own geometry.
  if (setup.projections)
    CheckRunFits(setup, data.geometry);
  if (setup.recon == VolumeRecon::kNone)
    return outcome;
  auto image = std::make_shared<VolumeData>();
  image->shape = data.geometry.volume;
  image->blockLength = data.geometry.blockLength;
  if (setup.recon == VolumeRecon::kFdk) {
    image->values = Fdk(data.geometry, std::span<const double>(data.values), Filter::kRamp,
                        Work(setup, control, VolumeStep::Stage::kFdk));
    image->name = QStringLiteral("FDK reconstruction");
  } else {
    // Fills outcome.iterations through the reference, which the name below then reads; FDK leaves
    // it at 0.
    image->values = Iterations(setup, data, control, outcome.iterations);
    image->name = QStringLiteral("%1 reconstruction, %2 iterations")
                      .arg(MethodName(setup.method))
                      .arg(outcome.iterations);
  }
  outcome.reconstruction = std::move(image);
  return outcome;
}

}  // namespace pelimor::ui
