// pelimor-cli sinogram: the parallel-beam sinogram of a grid, a values file or a phantom.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "cli_run.h"

namespace pelimor::cli {

// args follow the word "sinogram". Returns the exit status.
int RunSinogramCommand(std::span<const std::string_view> args, const CliStreams& streams,
                       const volatile std::sig_atomic_t& interrupted);

}  // namespace pelimor::cli
