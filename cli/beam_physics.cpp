/*
 * Reads the fan and measurement options and turns their texts into a fan geometry or a noise
 * setting. For each group a function adds the rules, and after parsing another one converts the
 * texts. Options that contradict each other are refused here, while numeric limits are left to
 * MakeFanGeometry and CheckPhotonNoise. FanGeometryOf does not look at --geometry, so IsFan has to
 * be asked first.
 */
#include "beam_physics.h"

#include "tomography_common.h"

namespace pelimor::cli {

// The header's extern declaration gives this array external linkage; a const array would otherwise
// be private to its source file. By the formulas in the text, L 30 and N 3 give D = 2 x 30 x 3 =
// 180, and with E = D a pitch of 30 x 360 / 180 = 60 pixels or a step of 30 / 180 radians, about
// 9.55 degrees.
const char kFanHelp[] =
    "      --geometry NAME      parallel (default) or fan: rays from a source at\n"
    "                           --source-distance to the elements of a detector\n"
    "      --source-distance D  pixels from the source to the grid's centre, more\n"
    "                           than the half-diagonal (default 2 L N)\n"
    "      --detector-distance E\n"
    "                           pixels from the centre on to the detector\n"
    "                           (default D)\n"
    "      --detector NAME      flat (default) or equiangular (an arc around the\n"
    "                           source)\n"
    "      --pitch P            flat: pixels between elements (default L (D + E) / D)\n"
    "      --fan-angle-step G   equiangular: degrees between elements (default L / D\n"
    "                           radians); a fan's --angles spread over [0, 360) (360)\n";

// With L 30 and N 3 the default unit is 10 / 90, so a sum of 27 has attenuation 3, and I0 = 1000
// leaves about 50 counts. Reading a count below 1 as 1 limits a measured sum to ln(I0) / unit,
// here about 62.2.
const char kMeasurementHelp[] =
    "      --analytic           the phantom's exact line integrals, not its cells'\n"
    "                           sums (with the strip model, its exact mass over each\n"
    "                           strip over the width)\n"
    "      --photons I0         photon noise: counts ~ Poisson(I0 e^-(sum x unit)),\n"
    "                           the sum measured as -ln(count / I0) / unit, a count\n"
    "                           below 1 read as 1\n"
    "      --electronic-noise S\n"
    "                           Gaussian noise of deviation S added to the counts\n"
    "      --seed S             the noise's seed, 0 to 2147483647 (default 0)\n"
    "      --attenuation-unit U  sums x U is the attenuation (default 10 / (N L): the\n"
    "                           head's longest ray lets e^-3 through)\n";

// --analytic is a plain flag that NoiseOf does not read; the other four stay text until NoiseOf
// converts them.
void AddMeasurementRules(MeasurementOptions& o, std::vector<OptionRule>& rules) {
  rules.push_back(FlagOption('\0', "analytic", o.analytic));
  rules.push_back(ValueOption('\0', "photons", o.photons));
  rules.push_back(ValueOption('\0', "electronic-noise", o.electronicNoise));
  rules.push_back(ValueOption('\0', "seed", o.seed));
  rules.push_back(ValueOption('\0', "attenuation-unit", o.attenuationUnit));
}

std::optional<PhotonNoise> NoiseOf(const MeasurementOptions& o, const NumberFormat& format) {
  // --photons switches the noise on. The other noise options are refused without it rather than
  // silently ignored.
  if (!o.photons) {
    if (o.electronicNoise || o.seed || o.attenuationUnit)
      throw UsageFailure("--electronic-noise, --seed and --attenuation-unit need --photons");
    return std::nullopt;
  }
  // Starts with no electronic noise, seed 0 and no attenuation unit. The unit stays empty when not
  // given because its default depends on N and L, which are not known here.
  PhotonNoise noise{static_cast<double>(RealOption("photons", *o.photons, format)), 0.0, 0,
                    std::nullopt};
  if (o.electronicNoise)
    noise.electronicNoise =
        static_cast<double>(RealOption("electronic-noise", *o.electronicNoise, format));
  if (o.seed) {
    // The result has 32 bits, so the upper limit in the message is the type's own and only the
    // sign needs a test. Without it, -1 would become 18446744073709551615 in the unsigned seed.
    const std::int32_t seed = IntegerOption("seed", *o.seed);
    if (seed < 0)
      throw UsageFailure("--seed must be from 0 to 2147483647 (it is " + *o.seed + ")");
    noise.seed = std::uint64_t(seed);
  }
  if (o.attenuationUnit)
    noise.attenuationUnit =
        static_cast<double>(RealOption("attenuation-unit", *o.attenuationUnit, format));
  // Comes last so that the check sees every value that was given.
  CheckPhotonNoise(noise);
  return noise;
}

void AddFanRules(FanOptions& o, std::vector<OptionRule>& rules) {
  rules.push_back(ValueOption('\0', "geometry", o.geometry));
  rules.push_back(ValueOption('\0', "source-distance", o.sourceDistance));
  rules.push_back(ValueOption('\0', "detector-distance", o.detectorDistance));
  rules.push_back(ValueOption('\0', "detector", o.detector));
  rules.push_back(ValueOption('\0', "pitch", o.pitch));
  rules.push_back(ValueOption('\0', "fan-angle-step", o.fanAngleStep));
}

// Names are compared exactly, so "Fan" is refused. No --geometry and --geometry parallel are
// treated alike: both give false, and both make a fan option an error.
bool IsFan(const FanOptions& o) {
  if (o.geometry && *o.geometry != "parallel" && *o.geometry != "fan")
    throw UsageFailure("--geometry needs parallel or fan, not '" + *o.geometry + "'");
  const bool fan = o.geometry && *o.geometry == "fan";
  if (!fan && (o.sourceDistance || o.detectorDistance || o.detector || o.pitch || o.fanAngleStep))
    throw UsageFailure(
        "--source-distance, --detector-distance, --detector, --pitch and --fan-angle-step "
        "need --geometry fan");
  return fan;
}

BeamGeometry FanGeometryOf(const FanOptions& o, std::int32_t block_length, std::int32_t cell_count,
                           std::vector<Angle> angles, std::optional<std::int32_t> rays,
                           const NumberFormat& format) {
  FanRequest request;
  // Without --detector the request keeps its own default, so the flat test below must follow this
  // block.
  if (o.detector) {
    const std::optional<Detector> detector = DetectorFromName(*o.detector);
    if (!detector)
      throw UsageFailure("--detector needs flat or equiangular, not '" + *o.detector + "'");
    request.detector = *detector;
  }
  const bool flat = request.detector == Detector::kFlat;
  if (o.pitch && !flat)
    throw UsageFailure("--pitch is the flat detector's; an equiangular one takes --fan-angle-step");
  if (o.fanAngleStep && flat)
    throw UsageFailure("--fan-angle-step is the equiangular detector's; a flat one takes --pitch");
  // An option that was not given stays empty instead of becoming 0, which leaves its default to
  // MakeFanGeometry.
  auto real = [&format](std::string_view name, const std::optional<std::string>& text) {
    return text ? std::optional<double>(static_cast<double>(RealOption(name, *text, format)))
                : std::nullopt;
  };
  request.sourceDistance = real("source-distance", o.sourceDistance);
  request.detectorDistance = real("detector-distance", o.detectorDistance);
  // One argument carries both spacings, in pixels for a flat detector and in degrees for an
  // equiangular one. The checks above make sure that the option not read here was not given.
  const std::optional<double> spacing =
      flat ? real("pitch", o.pitch) : real("fan-angle-step", o.fanAngleStep);
  return MakeFanGeometry(block_length, cell_count, std::move(angles), request, rays, spacing);
}

}  // namespace pelimor::cli
