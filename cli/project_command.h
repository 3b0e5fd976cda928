// pelimor-cli project: the projections of a volume, a volume file or a 3D phantom, along a
// cone, helical, parallel or vector geometry.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "cli_run.h"

namespace pelimor::cli {

// args follow the word "project". Returns the exit status.
int RunProjectCommand(std::span<const std::string_view> args, const CliStreams& streams,
                      const volatile std::sig_atomic_t& interrupted);

}  // namespace pelimor::cli
