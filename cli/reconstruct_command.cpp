#include "reconstruct_command.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "option_parser.h"
#include "reconstruction.h"
#include "sinogram_file.h"
#include "system_matrix.h"
#include "terminal_text.h"
#include "tomography_common.h"
#include "values_file.h"

namespace pelimor::cli {
namespace {

struct ReconstructOptions {
  std::optional<std::string> sinogramPath;
  std::string method = "sirt";
  std::string iterations = "100";
  std::string filter = "ramp";
  std::string relaxation = "1";
  bool nonNegative = false;
  std::optional<std::string> truthPath;
  std::optional<std::string> threads;
  std::optional<std::string> decimalSeparator;
  std::vector<std::string> outputs;
  bool residuals = false;
  bool help = false;
};

constexpr std::string_view kUsage =
    "usage: pelimor-cli reconstruct --sinogram FILE [--method bp|fbp|sirt|art|cgls]\n"
    "                               [--iterations N] [--filter ramp|shepp-logan|hann]\n"
    "                               [--relaxation R] [--nonnegative] [--truth FILE]\n"
    "                               [--threads T] [--out FILE.tsv|FILE.png]...\n"
    "                               [--residuals] [--decimal-separator C] [-h]\n";

constexpr std::string_view kHelp =
    "\n"
    "The cell values back from a sinogram that pelimor-cli sinogram wrote, through the\n"
    "system matrix of its geometry.\n"
    "\n"
    "      --sinogram FILE      the sinogram CSV; - reads standard input\n"
    "      --method NAME        bp (backprojection), fbp (filtered), sirt, art\n"
    "                           (Kaczmarz) or cgls (default sirt)\n"
    "      --iterations N       iterations of sirt, art and cgls (default 100)\n"
    "      --filter NAME        the filter of fbp (default ramp)\n"
    "      --relaxation R       step factor of sirt and art (default 1)\n"
    "      --nonnegative        sirt and art: no value below 0\n"
    "      --truth FILE         values file of the true cells: RMSE and maximum error\n"
    "      --threads T          threads for the matrix (default: every core)\n"
    "      --out FILE           .png: black to white over the range, which is printed;\n"
    "                           any other name: a values file, which the window's\n"
    "                           grid opens; may be given twice; without it the values\n"
    "                           go to standard output\n"
    "      --residuals          each iteration's residual (and errors) on standard error\n"
    "      --decimal-separator C  separator of the texts (default: the locale's)\n"
    "\n"
    "Example:\n"
    "  pelimor-cli reconstruct --method sirt --iterations 200 --sinogram sino.csv \\\n"
    "      --out recon.tsv\n";

std::string ParseReconstructOptions(std::span<const std::string_view> args, ReconstructOptions& o) {
  const OptionRule rules[] = {
      ValueOption('\0', "sinogram", o.sinogramPath),
      ValueOption('\0', "method", o.method),
      ValueOption('\0', "iterations", o.iterations),
      ValueOption('\0', "filter", o.filter),
      ValueOption('\0', "relaxation", o.relaxation),
      FlagOption('\0', "nonnegative", o.nonNegative),
      ValueOption('\0', "truth", o.truthPath),
      ValueOption('\0', "threads", o.threads),
      ValueOption('\0', "decimal-separator", o.decimalSeparator),
      {'\0', "out", true, [&o](std::string_view v) { o.outputs.emplace_back(v); }},
      FlagOption('\0', "residuals", o.residuals),
      FlagOption('h', "help", o.help),
  };
  return ParseOptions(args, rules);
}

Sinogram ReadSinogram(const std::string& path, const CliStreams& streams) {
  try {
    return ParseSinogramCsv(ReadWholeFile(path, streams));
  } catch (const SinogramFileError& e) {
    throw UsageFailure("'" + path + "' " + e.what());
  }
}

std::vector<double> ReadTruth(const std::string& path, std::int32_t n, const NumberFormat& format,
                              const CliStreams& streams) {
  const std::vector<std::vector<std::string>> rows = ReadValueTexts(path, n, std::nullopt, streams);
  std::vector<double> truth;
  for (const std::vector<std::string>& row : rows) {
    for (const std::string& text : row)
      truth.push_back(static_cast<double>(ParseReal(text, format)));
  }
  return truth;
}

ReconstructionOptions MethodOptions(const ReconstructOptions& o, Method method,
                                    const NumberFormat& format) {
  ReconstructionOptions options;
  options.iterations = IntegerOption("iterations", o.iterations);
  if (IsIterative(method) && options.iterations < 1)
    throw UsageFailure("--iterations needs at least 1");
  const std::optional<Filter> filter = FilterFromName(o.filter);
  if (!filter)
    throw UsageFailure("--filter needs ramp, shepp-logan or hann, not '" + o.filter + "'");
  options.filter = *filter;
  const auto relaxation = static_cast<double>(RealOption("relaxation", o.relaxation, format));
  if (!(relaxation > 0) || !std::isfinite(relaxation))
    throw UsageFailure("--relaxation needs a positive number, not '" + o.relaxation + "'");
  options.iterative.relaxation = relaxation;
  if (o.nonNegative && method != Method::kSirt && method != Method::kArt)
    throw UsageFailure("--nonnegative applies to sirt and art only");
  options.iterative.nonNegative = o.nonNegative;
  return options;
}

std::string ErrorText(const ErrorFigures& e, const NumberFormat& format) {
  return "RMSE " + FormatReal(e.rmse, format) + ", max error " + FormatReal(e.maxError, format);
}

void ReportResult(const ReconstructOptions& o, Method method, const Reconstruction& result,
                  const NumberFormat& format, const CliStreams& streams) {
  if (o.residuals) {
    for (const IterationRecord& record : result.iterations)
      Report(streams, "iteration " + std::to_string(record.iteration) + ": residual " +
                          FormatReal(record.residual, format) +
                          (record.error ? ", " + ErrorText(*record.error, format) : ""));
  }
  std::string summary = o.method;
  if (IsIterative(method))
    summary += ": " + std::to_string(result.iterations.size()) + " iterations, residual " +
               FormatReal(result.iterations.back().residual, format);
  if (result.error)
    summary += (IsIterative(method) ? "; " : ": ") + ErrorText(*result.error, format);
  Report(streams, summary);
}

void WriteResult(const std::vector<std::string>& paths, const std::vector<double>& values,
                 std::int32_t n, const NumberFormat& format, const CliStreams& streams) {
  for (const std::string& path : paths.empty() ? std::vector<std::string>{"-"} : paths) {
    if (Extension(path) == "png")
      WriteReportedPicture(path, values, n, n, format, streams);
    else
      WriteValuesFile(path, values, n, format, streams);
  }
}

int Run(const ReconstructOptions& o, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  if (!o.sinogramPath)
    throw UsageFailure("--sinogram FILE is needed");
  const NumberFormat format = FormatOption(o.decimalSeparator);
  const std::optional<Method> method = MethodFromName(o.method);
  if (!method)
    throw UsageFailure("--method needs bp, fbp, sirt, art or cgls, not '" + o.method + "'");
  ReconstructionOptions options = MethodOptions(o, *method, format);
  const int threads = ThreadsOption(o.threads);
  for (const std::string& path : o.outputs)
    CheckOutput(path);

  const Sinogram sinogram = ReadSinogram(*o.sinogramPath, streams);
  const std::int32_t n = sinogram.geometry.cellCount;
  if (o.truthPath)
    options.truth = ReadTruth(*o.truthPath, n, format, streams);
  CheckSystemMatrixFits(sinogram.geometry, AvailableMemoryBytes());

  ProgressLine progress(streams, interrupted);
  const SystemMatrix a =
      BuildSystemMatrix(sinogram.geometry, progress.Work(threads, "matrix: angle"));
  options.work = progress.Work(1, o.method + ": iteration");
  const Reconstruction result = Reconstruct(*method, a, sinogram, options);
  progress.Clear();

  ReportResult(o, *method, result, format, streams);
  WriteResult(o.outputs, result.values, n, format, streams);
  return kExitOk;
}

}  // namespace

int RunReconstructCommand(std::span<const std::string_view> args, const CliStreams& streams,
                          const volatile std::sig_atomic_t& interrupted) {
  ReconstructOptions options;
  const std::string error = ParseReconstructOptions(args, options);
  if (!error.empty()) {
    PutMessage(streams.err, "pelimor-cli reconstruct: " + error);
    std::fputs(std::string(kUsage).c_str(), streams.err);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs((std::string(kUsage) + std::string(kHelp)).c_str(), streams.out);
    return std::fflush(streams.out) == 0 ? kExitOk : kExitUsage;
  }
  return RunTomographyCommand("reconstruct", streams,
                              [&] { return Run(options, streams, interrupted); });
}

}  // namespace pelimor::cli
