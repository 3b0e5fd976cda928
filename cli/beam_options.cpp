/*
 * Turns the option texts of a beam into one BeamGeometry. AddBeamRules ties the options to the
 * fields of a BeamOptions; once the command line is parsed, BeamOf takes one of four routes: a
 * geometry file, a file of view vectors, a fan, or the parallel beam. The two file routes first
 * refuse options that would state the same thing twice, while the other two take their angles from
 * AnglesOf. Every field stays text until its route reads it, so conflicts are found by whether an
 * option was given, not by its value.
 */
#include "beam_options.h"

#include "array_files.h"
#include "tomography/files/geometry_json.h"
#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/strip.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// The angles come from one of three sources that exclude each other: a sweep, a file, or an even
// spread. For the spread --angles comes before angle_count, and the default comes last: 180 angles
// over 180 degrees, or 360 over 360 for a fan, one degree apart either way.
std::vector<Angle> AnglesOf(const BeamOptions& o, const NumberFormat& format,
                            const CliStreams& streams, bool fan,
                            std::optional<std::int32_t> angle_count) {
  // One of the three is enough to ask for a sweep and the others take their defaults: --step 2
  // alone runs from 0 to 360 by 2.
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

// A geometry file is small; one past this is not one.
constexpr std::size_t kMaxGeometryFileBytes = std::size_t{256} << 20;

// What a whole-beam option cannot be given with.
void RefuseBeside(const BeamOptions& o, const std::string& option, bool allow_grid) {
  // The options are sorted into three groups because --vectors tolerates the last one: its file
  // gives the views but not the cell size, the cell count, the rays or the kind of beam. A
  // geometry file tolerates none of them, so even --geometry parallel is refused beside it.
  const bool angles = o.angles || o.start || o.step || o.end || o.angleFile;
  const bool named = o.spacing || o.raysFrom || o.fan.sourceDistance || o.fan.detectorDistance ||
                     o.fan.detector || o.fan.pitch || o.fan.fanAngleStep || o.detectorOffset;
  const bool grid = o.blockLength || o.cellCount || o.rays || o.fan.geometry;
  if (angles || named || (grid && !allow_grid))
    throw UsageFailure(option + " states the " + (allow_grid ? "views" : "whole beam") +
                       "; it cannot be given with " +
                       (allow_grid ? "the angles, --spacing, --rays-from, --detector-offset or "
                                     "the fan's distances, detector and pitch"
                                   : "the other beam options (-L, -N, --angles, --rays, ...)"));
}

BeamGeometry GeometryFileOf(const BeamOptions& o, const CliStreams& streams) {
  RefuseBeside(o, "--geometry-file", false);
  const std::string name = "--geometry-file '" + *o.geometryFile + "'";
  // The cap is 256 x 2^20 = 268435456 bytes.
  const std::string text =
      ReadSmallText(*o.geometryFile, "--geometry-file", kMaxGeometryFileBytes, streams);
  // Only the parsing is inside the try. Both kinds of error become a UsageFailure that starts with
  // the option and the file, which the parser is not given and so cannot name.
  try {
    return ParseGeometryJson(text);
  } catch (const GeometryFileError& e) {
    throw UsageFailure(name + ": " + e.what());
  } catch (const GeometryError& e) {
    throw UsageFailure(name + ": " + e.what());
  }
}

BeamGeometry VectorBeamOf(const BeamOptions& o, const NumberFormat& format,
                          const CliStreams& streams, std::optional<std::int32_t> ray_count) {
  RefuseBeside(o, "--vectors", true);
  // RefuseBeside has already turned away the fan's distances, detector and pitch, so here IsFan
  // only picks the kind of the vectors and rejects an unknown --geometry name.
  const bool fan = IsFan(o.fan);
  // --rays overrides the caller's ray_count. One of them must be there, as no default is taken on
  // this route.
  std::optional<std::int32_t> rays = ray_count;
  if (o.rays)
    rays = IntegerOption("rays", *o.rays);
  if (!rays)
    throw UsageFailure(
        "--vectors needs --rays: the views do not say how many elements the "
        "detector has");
  const std::int32_t block_length = IntegerOption("block-length", o.blockLength.value_or("30"));
  const std::int32_t cells = IntegerOption("cells", o.cellCount.value_or("3"));
  // Read after the options are converted, so a bad -L, -N or --rays is reported before the file is
  // opened.
  const Matrix m = ReadVectorsFile(*o.vectors, format, streams);
  std::vector<ViewVectors> views;
  // The values are row-major and ReadVectorsFile lets only rows of six through, so view j starts
  // at j x 6: view 2 takes the values 12 to 17.
  for (std::int64_t j = 0; j < m.rows; ++j) {
    const double* v = m.values.data() + j * 6;
    views.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  try {
    return MakeVectorGeometry(block_length, cells, fan ? VectorKind::kFan : VectorKind::kParallel,
                              std::move(views), *rays);
  } catch (const GeometryError& e) {
    throw UsageFailure("--vectors '" + *o.vectors + "': " + e.what());
  }
}

}  // namespace

// --geometry-out is left out because it is written, not read. A new option that names an input
// file has to be added here too, or the check for distinct files will not see it.
std::vector<NamedPath> BeamInputs(const BeamOptions& o) {
  std::vector<NamedPath> inputs;
  if (o.angleFile)
    inputs.push_back({"--angle-file", *o.angleFile});
  if (o.vectors)
    inputs.push_back({"--vectors", *o.vectors});
  if (o.geometryFile)
    inputs.push_back({"--geometry-file", *o.geometryFile});
  return inputs;
}

// The JSON is made from the geometry passed in, so a detector offset has to be applied before this
// call to appear in the file.
void AddGeometryOut(Outputs& outputs, const BeamOptions& o, const BeamGeometry& geometry) {
  if (o.geometryOut)
    outputs.Add(*o.geometryOut, FormatGeometryJson(geometry));
}

// An option counts as soon as it is given, even with an empty text. --geometry-out does not count,
// since it says nothing about the beam.
bool BeamOptions::Any() const {
  return blockLength || cellCount || angles || start || step || end || angleFile || rays ||
         spacing || raysFrom || detectorModel || fan.geometry || fan.sourceDistance ||
         fan.detectorDistance || fan.detector || fan.pitch || fan.fanAngleStep || vectors ||
         geometryFile;
}

// The rules write into the fields of o, so o has to stay in place until the parsing is done. The
// fan's rules are added here as well; a caller that also called AddFanRules would list them twice.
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
  rules.push_back(ValueOption('\0', "vectors", o.vectors));
  rules.push_back(ValueOption('\0', "geometry-file", o.geometryFile));
  rules.push_back(ValueOption('\0', "geometry-out", o.geometryOut));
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

// The two counts are fallbacks for what the options leave out. A geometry file uses neither, and
// --vectors uses only ray_count.
BeamGeometry BeamOf(const BeamOptions& o, const NumberFormat& format, const CliStreams& streams,
                    std::optional<std::int32_t> angle_count,
                    std::optional<std::int32_t> ray_count) {
  // RefuseBeside looks at neither file option nor at --detector-model, so these two checks must
  // come before the routes that return early.
  if (o.geometryFile && o.vectors)
    throw UsageFailure("--geometry-file and --vectors cannot be given together");
  if (o.detectorModel && (o.geometryFile || o.vectors))
    throw UsageFailure(
        "--detector-model is the named parallel beam's; --vectors and "
        "--geometry-file state beams of the line model");
  if (o.geometryFile)
    return GeometryFileOf(o, streams);
  if (o.vectors)
    return VectorBeamOf(o, format, streams, ray_count);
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
  // Called for a parallel beam too, because IsFan also rejects fan options given without
  // --geometry fan.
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
  // Left empty without --spacing, so that MakeBeamGeometry chooses, as it does for the rays.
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
  // Worked from the inside out: the beam, then the offset, then the detector model, which is
  // applied even when it is the default line model. An angle file is first opened here, after the
  // names above have been checked.
  return WithDetectorModel(
      WithOffsetOption(
          MakeBeamGeometry(block_length, cells, AnglesOf(o, format, streams, false, angle_count),
                           rays, spacing, rays_from),
          o, format),
      model);
}

}  // namespace pelimor::cli
