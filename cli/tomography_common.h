// What the sinogram and reconstruct subcommands share: their failures, the progress line,
// Ctrl-C as a cancel, reading and writing their files.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_run.h"
#include "number_text.h"
#include "work.h"

namespace pelimor::cli {

// A bad command line or a file that cannot be read or written: exit status kExitUsage.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs body and turns its failures into a message on standard error and the exit status:
// kExitUsage for UsageFailure and GeometryError, kExitNumberText for a text that is not a
// number, kExitInterrupted when Ctrl-C cancelled the work.
int RunTomographyCommand(std::string_view command, const CliStreams& streams,
                         const std::function<int()>& body);

// Reports progress on standard error when it is a terminal, one line rewritten in place, and
// turns the first Ctrl-C into the work's cancel flag.
class ProgressLine {
 public:
  ProgressLine(const CliStreams& streams, const volatile std::sig_atomic_t& interrupted);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  WorkOptions Work(int threads, std::string label);
  // Takes the line away, so that a report can follow.
  void Clear();

 private:
  void Show(std::int64_t done, std::int64_t total);

  const CliStreams& streams_;
  const volatile std::sig_atomic_t& interrupted_;
  std::atomic<bool> cancel_{false};
  bool terminal_;
  std::string label_;
  int shown_percent_ = -1;
};

// The whole file, "-" being standard input. Throws UsageFailure.
std::string ReadWholeFile(const std::string& path, const CliStreams& streams);
// The first n rows of n cell texts of a values file ("-": standard input); without a fill
// text a file that leaves cells out is refused. Throws UsageFailure.
std::vector<std::vector<std::string>> ReadValueTexts(const std::string& path, std::int32_t n,
                                                     const std::optional<std::string>& fill,
                                                     const CliStreams& streams);
// Throws UsageFailure with the reason when path cannot be written; checked before long work.
void CheckOutput(const std::string& path);
// The whole content of path, "-" being standard output. Throws UsageFailure.
void WriteWholeFile(const std::string& path, std::string_view bytes, const CliStreams& streams);
// The content produce hands to its sink piece by piece, as the whole content of path, written
// only once produce returns whole. Throws UsageFailure.
void WriteStreamedFile(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce,
    const CliStreams& streams);
// values scaled linearly from their smallest (black) to their largest (white) as a
// width x height greyscale PNG; lo and hi receive that range. Throws UsageFailure.
void WriteGreyPicture(const std::string& path, std::span<const double> values, std::int32_t width,
                      std::int32_t height, double& lo, double& hi);

// WriteGreyPicture, then "PATH: W x H, black LO to white HI" on standard error.
void WriteReportedPicture(const std::string& path, std::span<const double> values,
                          std::int32_t width, std::int32_t height, const NumberFormat& format,
                          const CliStreams& streams);

// n x n values through FormatReal as a values file. Throws UsageFailure.
void WriteValuesFile(const std::string& path, std::span<const double> values, std::int32_t n,
                     const NumberFormat& format, const CliStreams& streams);

// The extension of path after its last dot, lower case ("" when none).
std::string Extension(const std::string& path);

// The option's text as a number, or UsageFailure naming the option.
std::int32_t IntegerOption(std::string_view name, const std::string& text);
long double RealOption(std::string_view name, const std::string& text, const NumberFormat& format);

// --threads: 0 (every core) to 1024; 0 when not given. Throws UsageFailure.
int ThreadsOption(const std::optional<std::string>& text);

// One line on standard error.
void Report(const CliStreams& streams, const std::string& text);

// The locale's separator, or the one --decimal-separator gives. Throws UsageFailure.
NumberFormat FormatOption(const std::optional<std::string>& separator);

}  // namespace pelimor::cli
