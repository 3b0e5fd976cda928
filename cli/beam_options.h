// The options that state a beam, shared by sinogram and by reconstruct (for a sinogram that
// comes without its geometry): -L, -N, --angles, --start/--step/--end, --angle-file, --rays,
// --spacing, --rays-from, the fan's, and --detector-offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "beam_physics.h"
#include "cli_run.h"
#include "option_parser.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography_common.h"

namespace pelimor::cli {

struct BeamOptions {
  std::optional<std::string> blockLength;
  std::optional<std::string> cellCount;
  std::optional<std::string> angles;
  std::optional<std::string> start;
  std::optional<std::string> step;
  std::optional<std::string> end;
  std::optional<std::string> angleFile;
  std::optional<std::string> rays;
  std::optional<std::string> spacing;
  std::optional<std::string> raysFrom;
  std::optional<std::string> detectorModel;
  FanOptions fan;
  std::optional<std::string> detectorOffset;
  std::optional<std::string> vectors;       // a file of six numbers a view
  std::optional<std::string> geometryFile;  // a geometry JSON file
  std::optional<std::string> geometryOut;   // where the geometry's JSON goes

  // Any option that states a beam but --detector-offset, which may also correct a geometry a
  // file states.
  bool Any() const;
};

// The rules of the options, appended to rules.
void AddBeamRules(BeamOptions& o, std::vector<OptionRule>& rules);

// The beam the options state. What they leave out: L 30, N 3, angles spread evenly, 180 over
// the half turn (a fan's 360 over the whole; or angle_count), the rays of MakeBeamGeometry
// (or ray_count), the nominal beam, no detector offset. Throws UsageFailure, GeometryError and
// NumberTextError.
BeamGeometry BeamOf(const BeamOptions& o, const NumberFormat& format, const CliStreams& streams,
                    std::optional<std::int32_t> angle_count = std::nullopt,
                    std::optional<std::int32_t> ray_count = std::nullopt);

// --vectors FILE (with --geometry parallel|fan, -L, -N and --rays, or ray_count) and
// --geometry-file FILE state the whole beam; BeamOf refuses the other beam options beside them.
// The inputs and the output these options name, for CheckDistinctFiles.
std::vector<NamedPath> BeamInputs(const BeamOptions& o);

// --geometry-out's file, when asked for, among outputs.
void AddGeometryOut(Outputs& outputs, const BeamOptions& o, const BeamGeometry& geometry);

// The geometry with --detector-offset's T when it is given.
BeamGeometry WithOffsetOption(BeamGeometry geometry, const BeamOptions& o,
                              const NumberFormat& format);

}  // namespace pelimor::cli
