// The sinogram subcommand's fan-beam and measurement options, apart from the parallel beam's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "option_parser.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/sinogram.h"

namespace pelimor::cli {

struct FanOptions {
  std::optional<std::string> geometry;  // parallel (default) or fan
  std::optional<std::string> sourceDistance;
  std::optional<std::string> detectorDistance;
  std::optional<std::string> detector;
  std::optional<std::string> pitch;
  std::optional<std::string> fanAngleStep;
};

void AddFanRules(FanOptions& o, std::vector<OptionRule>& rules);

// Whether --geometry asks for a fan; UsageFailure for another name, or for fan options given
// without it.
bool IsFan(const FanOptions& o);

// The fan of --geometry fan. Throws UsageFailure or GeometryError naming the limit.
BeamGeometry FanGeometryOf(const FanOptions& o, std::int32_t block_length, std::int32_t cell_count,
                           std::vector<Angle> angles, std::optional<std::int32_t> rays,
                           const NumberFormat& format);

// The options' lines of the help text.
extern const char kFanHelp[];
extern const char kMeasurementHelp[];

// How the sums are measured: the continuous phantom's line integrals, photon noise.
struct MeasurementOptions {
  bool analytic = false;
  std::optional<std::string> photons;
  std::optional<std::string> electronicNoise;
  std::optional<std::string> seed;
  std::optional<std::string> attenuationUnit;
};

void AddMeasurementRules(MeasurementOptions& o, std::vector<OptionRule>& rules);

// The noise asked for, checked; nullopt without --photons. Throws UsageFailure or
// GeometryError naming the limit.
std::optional<PhotonNoise> NoiseOf(const MeasurementOptions& o, const NumberFormat& format);

}  // namespace pelimor::cli
