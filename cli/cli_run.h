// pelimor-cli from its arguments to its exit status.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>

#include "pass/projection.h"

namespace pelimor::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNumberText = 1;  // the pass failed; the message says why
// Bad options, a file that cannot be read or written, or memory ran out.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

struct CliStreams {
  std::FILE* in;  // read for --values -
  std::FILE* out;
  std::FILE* err;
};

// Runs the passes that args (without the program name) ask for. `interrupted` is looked at
// between passes: once it is set, the run ends after the line of the pass in progress.
// Sets the process-wide decimal separator.
// `pass` is ComputeProjection except in tests, which need a chord overflow that no usable
// scene produces.
using PassFunction = std::function<ProjectionResult(const ProjectionRequest&, const ValueSource&,
                                                    DrawingSurface&, const ChordOverflow&)>;
int RunCli(std::span<const std::string_view> args, const CliStreams& streams,
           const volatile std::sig_atomic_t& interrupted,
           const PassFunction& pass = ComputeProjection);

}  // namespace pelimor::cli
