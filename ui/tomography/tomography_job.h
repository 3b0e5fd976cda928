// What the tomography window asks its worker for and what comes back: a plain description of
// the run, read from the controls on the user-interface thread, and plain values as results.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "text/number_text.h"
#include "tomography/background_job.h"
#include "tomography/geometry/beam.h"
#include "tomography/reconstruction/reconstruction.h"
#include "views/plane.h"

namespace pelimor::ui {

enum class PhantomChoice { kSheppLogan, kDisc, kSquare, kSingleCell, kFromGrid };

struct TomographySetup {
  std::int32_t blockLength = 1;  // L
  std::int32_t cellCount = 0;    // N
  PhantomChoice phantom = PhantomChoice::kSheppLogan;
  // kFromGrid: the grid's N x N cell texts, row-major, parsed by the worker in this
  // format before any other work.
  std::vector<QString> gridTexts;
  NumberFormat format;
  // The sweep's own angles from these texts, or angleCount angles over [0, 180).
  bool sweepAngles = false;
  std::string start, step, end;
  std::int32_t angleCount = 180;
  std::int32_t rays = 0;  // 0: enough to cover the grid's diagonal
  double spacing = 0;     // 0: L
  RaysFrom raysFrom = RaysFrom::kNominal;
  // A fan beam instead (spacing is then its pitch or angle step, angleCount spans [0, 360)).
  bool fan = false;
  Detector detector = Detector::kFlat;
  double sourceDistance = 0;     // 0: the default
  double detectorDistance = -1;  // below 0: the default
  // The phantom's exact line integrals instead of its cells' sums; photon noise when
  // photons > 0.
  bool analytic = false;
  double photons = 0;
  std::uint32_t seed = 0;
  double attenuationUnit = 0;  // 0: DefaultAttenuationUnit
  Method method = kDefaultMethod;
  Filter filter = kDefaultFilter;
  Interpolation interpolation = kDefaultInterpolation;
  std::int32_t iterations = kDefaultIterations;
  double relaxation = 1;
  bool nonNegative = false;
  std::int32_t subsets = 0;      // OSEM, at most the angles; 0: DefaultSubsets
  std::optional<double> lambda;  // TV; nullopt: DefaultTvLambda of the beam and the photons
  // The memory the run may take; 0: what the process can still take. Past it the iterations
  // go without the stored matrix.
  std::uint64_t availableBytes = 0;
};

// What a run has found out once its sinogram is made: enough to show and link the inputs.
struct RunGeometry;  // defined by the run; finds a ray again, saves the matrix
struct RunInputs {
  Plane values;    // N x N, the true values
  Plane sinogram;  // angles x rays
  std::vector<Angle> angles;
  std::vector<double> offsets;  // s of each ray (a fan's element offset t or fan angle)
  // What an offset is: "s" or a flat fan's "t" in "pixels", an equiangular fan's "γ" in
  // "degrees".
  QString offsetName = QStringLiteral("s");
  QString offsetUnit = QStringLiteral("pixels");
  QString warning;  // a fan that leaves cells out, said with the run's result
  // What the run took where a default or a unit decides the result: the noise's I0 and unit,
  // TV's λ. Said with the result.
  QString taken;
  // Rays whose count fell to the floor, which a sinogram of noise shows as flat: said over the
  // sinogram; empty when none did.
  QString saturation;
  std::shared_ptr<const RunGeometry> geometry;
};

struct TomographyOutcome {
  RunInputs inputs;
  Plane reconstruction;           // N x N
  std::vector<double> residuals;  // by iteration; empty for a direct method
  double rmse = 0;
  double maxError = 0;
  std::shared_ptr<const SystemMatrix> matrix;
};

// The stage a run is at and how far it has come in it, for the progress to name.
struct RunStep {
  enum class Stage { kStarting, kSinogram, kMatrix, kBackprojection, kIterations };
  Stage stage = Stage::kStarting;
  std::int64_t done = 0;
  std::int64_t total = 0;
};

// Shared by the window and one run: besides the stop and the progress, the run publishes the
// latest image for the window to take. Everything here is safe from either thread.
class JobControl : public JobProgress {
 public:
  void SetStep(const RunStep& step);
  RunStep Step() const;

  // What a run has to show before it ends; each part replaces the same part that the window
  // has not taken yet.
  struct Snapshot {
    std::optional<RunInputs> inputs;
    std::optional<Plane> reconstruction;
    std::vector<double> residuals;  // with the reconstruction
  };
  void PublishInputs(RunInputs inputs);
  void PublishReconstruction(Plane reconstruction, std::vector<double> residuals);
  // Everything published since the last call; parts not published stay empty.
  Snapshot Take();

 private:
  mutable std::mutex mutex_;
  Snapshot latest_;
  RunStep step_;
};

// Runs a whole tomography run on the calling thread (the window's worker). Throws the core's
// errors (a text that is not a number, a geometry that cannot work) with their messages, and
// WorkCancelled once its control is cancelled.
using TomographyJob = std::function<TomographyOutcome(const TomographySetup&, JobControl&)>;

}  // namespace pelimor::ui
