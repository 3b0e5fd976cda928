#include "beam_options.h"

#include "array_files.h"
#include "tomography/projection/strip.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

std::vector<Angle> AnglesOf(const BeamOptions& o, const NumberFormat& format,
                            const CliStreams& streams, bool fan,
                            std::optional<std::int32_t> angle_count) {
  const bool sweep = o.start || o.step || o.end;
  if (sweep && o.angles)
    throw UsageFailure("--angles and --start/--step/--end cannot be given together");
  if (o.angleFile && (sweep || o.angles))
    throw UsageFailure("--angle-file cannot be given with --angles or --start/--step/--end");
  if (sweep)
    return SweepAngles(o.start.value_or("0"), o.step.value_or("1"), o.end.value_or("360"), format);
  if (o.angleFile)
    return ReadAngleFile(*o.angleFile, format, streams);
  // A fan's views at t and t + 180 differ, so its scan takes the whole turn.
  return EvenAngles(
      o.angles ? IntegerOption("angles", *o.angles) : angle_count.value_or(fan ? 360 : 180), format,
      fan ? 360 : 180);
}

}  // namespace

bool BeamOptions::Any() const {
  return blockLength || cellCount || angles || start || step || end || angleFile || rays ||
         spacing || raysFrom || detectorModel || fan.geometry || fan.sourceDistance ||
         fan.detectorDistance || fan.detector || fan.pitch || fan.fanAngleStep;
}

void AddBeamRules(BeamOptions& o, std::vector<OptionRule>& rules) {
  rules.push_back(ValueOption('L', "block-length", o.blockLength));
  rules.push_back(ValueOption('N', "cells", o.cellCount));
  rules.push_back(ValueOption('\0', "angles", o.angles));
  rules.push_back(ValueOption('\0', "start", o.start));
  rules.push_back(ValueOption('\0', "step", o.step));
  rules.push_back(ValueOption('\0', "end", o.end));
  rules.push_back(ValueOption('\0', "angle-file", o.angleFile));
  rules.push_back(ValueOption('\0', "rays", o.rays));
  rules.push_back(ValueOption('\0', "spacing", o.spacing));
  rules.push_back(ValueOption('\0', "rays-from", o.raysFrom));
  rules.push_back(ValueOption('\0', "detector-model", o.detectorModel));
  rules.push_back(ValueOption('\0', "detector-offset", o.detectorOffset));
  AddFanRules(o.fan, rules);
}

BeamGeometry WithOffsetOption(BeamGeometry geometry, const BeamOptions& o,
                              const NumberFormat& format) {
  if (!o.detectorOffset)
    return geometry;
  return WithDetectorOffset(
      std::move(geometry),
      static_cast<double>(RealOption("detector-offset", *o.detectorOffset, format)));
}

BeamGeometry BeamOf(const BeamOptions& o, const NumberFormat& format, const CliStreams& streams,
                    std::optional<std::int32_t> angle_count,
                    std::optional<std::int32_t> ray_count) {
  std::optional<std::int32_t> rays = ray_count;
  if (o.rays)
    rays = IntegerOption("rays", *o.rays);
  const std::int32_t block_length = IntegerOption("block-length", o.blockLength.value_or("30"));
  const std::int32_t cells = IntegerOption("cells", o.cellCount.value_or("3"));
  DetectorModel model = DetectorModel::kLine;
  if (o.detectorModel) {
    const std::optional<DetectorModel> named = DetectorModelFromName(*o.detectorModel);
    if (!named)
      throw UsageFailure("--detector-model needs one of " + std::string(DetectorModelNames()) +
                         ", not '" + *o.detectorModel + "'");
    model = *named;
  }
  if (IsFan(o.fan)) {
    if (model == DetectorModel::kStrip)
      throw UsageFailure(
          "--detector-model strip is the parallel beam's; a fan's elements take "
          "the line model");
    if (o.spacing || o.raysFrom)
      throw UsageFailure(
          "--spacing and --rays-from are the parallel beam's; a fan takes --pitch "
          "or --fan-angle-step");
    return WithOffsetOption(
        FanGeometryOf(o.fan, block_length, cells, AnglesOf(o, format, streams, true, angle_count),
                      rays, format),
        o, format);
  }
  std::optional<double> spacing;
  if (o.spacing)
    spacing = static_cast<double>(RealOption("spacing", *o.spacing, format));
  RaysFrom rays_from = RaysFrom::kNominal;
  if (o.raysFrom) {
    const std::optional<RaysFrom> named = RaysFromFromName(*o.raysFrom);
    if (!named)
      throw UsageFailure("--rays-from needs nominal or pass, not '" + *o.raysFrom + "'");
    rays_from = *named;
  }
  return WithDetectorModel(
      WithOffsetOption(
          MakeBeamGeometry(block_length, cells, AnglesOf(o, format, streams, false, angle_count),
                           rays, spacing, rays_from),
          o, format),
      model);
}

}  // namespace pelimor::cli
