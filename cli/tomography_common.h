// What the sinogram and reconstruct subcommands share: their failures, the progress line,
// Ctrl-C as a cancel, reading and writing their files.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_run.h"
#include "files/file_output.h"
#include "pass/values_file.h"
#include "text/number_text.h"
#include "tomography/runtime/work.h"

namespace pelimor::cli {

// A bad command line or a file that cannot be read or written: exit status kExitUsage.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cell's text that is not a number, named by its place ("--values 'v.tsv': row 1, cell 2"):
// exit status kExitNumberText, as for the pass, after the command's prefix.
class CellTextFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs body and turns its failures into a message on standard error and the exit status:
// kExitUsage for UsageFailure and GeometryError, kExitNumberText for a text that is not a
// number (CellTextFailure, NumberTextError), kExitInterrupted when Ctrl-C cancelled the work or a
// write. While body runs, Ctrl-C also interrupts a blocked read or write (a FIFO without a reader,
// a stalled pipe).
int RunTomographyCommand(std::string_view command, const CliStreams& streams,
                         const volatile std::sig_atomic_t& interrupted,
                         const std::function<int()>& body);

// "pelimor-cli COMMAND: message" and the usage on standard error; returns kExitUsage.
int UsageError(const CliStreams& streams, std::string_view command, const std::string& message,
               std::string_view usage);
// The help on standard output; returns kExitOk, or kExitUsage when it cannot be written.
int ShowHelp(const CliStreams& streams, const std::string& help);

// Throws WorkCancelled once Ctrl-C was pressed.
void CheckInterrupt();
// Work before the progress line (a phantom) stops on Ctrl-C with this cancel flag.
const std::atomic<bool>* InterruptFlag();

// Two names of one file among the inputs and outputs: an output would replace an input, or
// two outputs would leave one; or two inputs on standard input ("-"). Each entry is an
// option's name and its path; character devices (/dev/null) may repeat. Throws UsageFailure
// naming both options.
struct NamedPath {
  std::string option;
  std::string path;
};
void CheckDistinctFiles(const std::vector<NamedPath>& inputs,
                        const std::vector<NamedPath>& outputs);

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
  void Erase();

  const CliStreams& streams_;
  const volatile std::sig_atomic_t& interrupted_;

  bool terminal_;
  bool dumb_;  // TERM=dumb: no escape sequences, the line is blanked with spaces
  std::size_t shown_length_ = 0;
  std::string label_;
  int shown_percent_ = -1;
};

// The values drawn black and white in a picture (--range); what lies beyond is drawn at its end.
struct GreyRange {
  double black;
  double white;
};

// The outputs of a run, written together once all the work is done, each by the safe writer
// (files::WriteFiles): an interrupt or a failure before the end leaves every file as it was.
// The reports (and the notes of files whose other names keep the old content) follow on
// standard error.
class Outputs {
 public:
  // progress, when given, is cleared before the reports.
  explicit Outputs(const CliStreams& streams, ProgressLine* progress = nullptr)
      : streams_(streams), progress_(progress) {}
  void Add(const std::string& path, std::string bytes, std::string report = {});
  // produce may be long: Ctrl-C stops it at its next piece.
  void AddFrom(const std::string& path, files::ContentProducer produce, std::string report = {});
  // A width x height greyscale PNG of values, black to white over their range or the one
  // given, reported as "PATH: W x H, black LO to white HI".
  void AddPicture(const std::string& path, std::span<const double> values, std::int32_t width,
                  std::int32_t height, const NumberFormat& format,
                  const std::optional<GreyRange>& range = std::nullopt);
  // rows x columns values as a .npy file or a float TIFF, by the extension.
  void AddArray(const std::string& path, std::span<const double> values, std::int64_t rows,
                std::int64_t columns);
  // n x n values as .npy or float TIFF by the extension, else through FormatReal as a values
  // file; values must outlive Write().
  void AddValues(const std::string& path, std::span<const double> values, std::int32_t n,
                 const NumberFormat& format);
  // Throws UsageFailure, or WorkCancelled.
  void Write();

 private:
  const CliStreams& streams_;
  ProgressLine* progress_;
  std::vector<files::OutputFile> files_;
  std::vector<std::string> reports_;
};

// A file named on the command line ("-": standard input), open for reading until the object
// goes. Its name in messages is "'x.csv'" or "standard input", after option when one is given
// ("--truth 'head.tsv'"). Throws UsageFailure when it cannot be opened.
class InputFile {
 public:
  InputFile(const std::string& path, const CliStreams& streams, std::string_view option = {});
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::FILE* File() const { return file_; }
  // The file's bytes, looking at Ctrl-C before each read. A file with a descriptor is read with
  // one read(2) a call, so that a pipe's bytes are taken as they come: fread waits for its whole
  // buffer, past a Ctrl-C that lands between the reads it makes.
  ByteSource Source() const;
  const std::string& Name() const { return name_; }
  // "cannot read NAME: why", unless an interrupt cut the read short.
  [[noreturn]] void Fail(std::string_view why) const;

 private:
  std::FILE* file_;
  bool owned_;
  std::string name_;
};

// The first n rows of n cell texts of a values file ("-": standard input); without a fill
// text a file that leaves cells out is refused. Throws UsageFailure, naming the file after
// option ("--truth 'head.tsv'") when one is given.
std::vector<std::vector<std::string>> ReadValueTexts(const std::string& path, std::int32_t n,
                                                     const std::optional<std::string>& fill,
                                                     const CliStreams& streams,
                                                     std::string_view option = {});
// Throws UsageFailure with the reason when path cannot be written; checked before long work.
void CheckOutput(const std::string& path);
// values scaled linearly from their smallest (black) to their largest (white), or over the
// range given, as a width x height greyscale PNG; lo and hi receive that range.
std::string GreyPicture(std::span<const double> values, std::int32_t width, std::int32_t height,
                        double& lo, double& hi,
                        const std::optional<GreyRange>& range = std::nullopt);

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
