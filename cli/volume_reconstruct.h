// pelimor-cli reconstruct --projections FILE.npy --geometry-file FILE.json: a volume from a 3D
// scan's projections, by FDK or an iteration over the volume projector.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "cli_run.h"

namespace pelimor::cli {

// Whether reconstruct's arguments ask for a volume (they name --projections).
bool AsksForVolume(std::span<const std::string_view> args);

int RunVolumeReconstructCommand(std::span<const std::string_view> args, const CliStreams& streams,
                                const volatile std::sig_atomic_t& interrupted);

}  // namespace pelimor::cli
