// What the volume window asks its worker for and what comes back: the volume (a phantom made
// by the run, or one already read), its projections and a reconstruction, as plain values.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tomography/background_job.h"
#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/phantom3d.h"
#include "tomography/reconstruction/volume_iterative.h"
#include "volume/volume_files.h"

namespace pelimor::ui {

// What the run makes of the projections.
enum class VolumeRecon { kNone, kFdk, kIterative };

struct VolumeSetup {
  // Projections to reconstruct as they are; without them the volume is projected first.
  std::shared_ptr<const ProjectionData> projections;
  // The volume to project; without it the run makes the phantom.
  std::shared_ptr<const VolumeData> volume;
  Phantom3D phantom = Phantom3D::kSheppLogan;
  VolumeShape shape{64, 64, 64};
  std::int32_t blockLength = 1;
  // The scan of a projected volume: a circular cone (its defaults) or a parallel beam, views
  // over a whole turn (a parallel beam: half a turn).
  VolumeBeam beam = VolumeBeam::kCone;
  std::int32_t views = 120;
  VolumeRecon recon = VolumeRecon::kFdk;
  VolumeMethod method = VolumeMethod::kSirt;
  std::int32_t iterations = 20;
  int threads = 0;  // 0: every core but the one the window runs on
};

struct VolumeOutcome {
  std::shared_ptr<const VolumeData> volume;  // null when the projections came from files
  std::shared_ptr<const ProjectionData> projections;
  std::shared_ptr<const VolumeData> reconstruction;  // null for kNone
  std::int64_t iterations = 0;                       // done; 0 for FDK
};

struct VolumeStep {
  enum class Stage { kStarting, kPhantom, kProjection, kFdk, kIterations };
  Stage stage = Stage::kStarting;
  std::int64_t done = 0;
  std::int64_t total = 0;
};

// "projection: view 12 of 120", "iteration 3 of 20".
QString VolumeStepText(const VolumeStep& step);

// Shared by the window and one run: the stop, the step, and what the run has to show before
// it ends. Safe from either thread.
class VolumeControl : public JobProgress {
 public:
  void SetStep(const VolumeStep& step);
  VolumeStep Step() const;

  struct Snapshot {
    std::shared_ptr<const VolumeData> volume;
    std::shared_ptr<const ProjectionData> projections;
    std::shared_ptr<const VolumeData> reconstruction;
    std::int64_t iteration = 0;  // that the reconstruction holds
  };
  void Publish(Snapshot snapshot);  // each part given replaces the same part not yet taken
  Snapshot Take();

 private:
  mutable std::mutex mutex_;
  Snapshot latest_;
  VolumeStep step_;
};

// The whole run on the calling thread. Throws the core's errors with their messages, and
// WorkCancelled once control is cancelled.
VolumeOutcome RunVolume(const VolumeSetup& setup, VolumeControl& control);
using VolumeJob = std::function<VolumeOutcome(const VolumeSetup&, VolumeControl&)>;

// The geometry a projected volume gets.
VolumeGeometry ScanOf(const VolumeSetup& setup, VolumeShape shape, std::int32_t block_length);

}  // namespace pelimor::ui
