// pelimor-cli reconstruct: cell values back from a sinogram file.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "cli_run.h"

namespace pelimor::cli {

// args follow the word "reconstruct". Returns the exit status.
int RunReconstructCommand(std::span<const std::string_view> args, const CliStreams& streams,
                          const volatile std::sig_atomic_t& interrupted);

}  // namespace pelimor::cli
