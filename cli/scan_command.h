// pelimor-cli reconstruct --dxchange FILE (or --tiff ...): a measured scan, slice by slice.
#pragma once

#include <csignal>
#include <span>
#include <string_view>

#include "cli_run.h"

namespace pelimor::cli {

// Whether args ask for a scan (--dxchange or --tiff) rather than a sinogram.
bool AsksForScan(std::span<const std::string_view> args);

// args follow the word "reconstruct". Returns the exit status.
int RunScanCommand(std::span<const std::string_view> args, const CliStreams& streams,
                   const volatile std::sig_atomic_t& interrupted);

}  // namespace pelimor::cli
