/*
 * Computes the sums of a beam of rays through a square grid of cell values and writes them, along
 * with the system matrix, the values and the geometry when asked. The command line is first
 * gathered as text; Run then turns it into a beam, estimates the memory, obtains the cell values
 * and computes the sinogram, adding photon noise if wanted. Cheap checks come before costly work,
 * and failures travel as exceptions. The results are queued in one Outputs object whose Write
 * comes last, so the data it refers to has to live until then.
 */
#include "sinogram_command.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "array_files.h"
#include "beam_options.h"
#include "option_parser.h"
#include "pass/values_file.h"
#include "terminal_text.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/matrix_comment.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/runtime/memory.h"
#include "tomography_common.h"
#include "tracing/half_open_terms.h"

namespace pelimor::cli {
namespace {

// The options as given, mostly still text: numbers can be read only once --decimal-separator is
// known, and that may come last on the command line. An empty optional means that the option was
// not given, which Run and ValuesOf tell apart from any text.
struct SinogramOptions {
  BeamOptions beam;
  std::optional<std::string> threads;
  std::optional<std::string> valuesPath;
  std::optional<std::string> phantom;
  std::optional<std::string> fill;
  std::optional<std::string> decimalSeparator;
  // In the order given, since --out may be repeated. Left empty it means standard output, which
  // AddSinogram fills in.
  std::vector<std::string> outputs;
  std::optional<std::string> matrixPath;
  std::optional<std::string> saveValuesPath;
  MeasurementOptions measurement;
  std::optional<std::string> range;
  bool dryRun = false;
  bool help = false;
};

// Shown alone after a mistake in the options and as the head of the full help, so a new option has
// to be added both here and in the help text below.
constexpr std::string_view kUsage =
    "usage: pelimor-cli sinogram [-L TEXT] [-N TEXT] [--angles COUNT | --start TEXT\n"
    "                            --step TEXT --end TEXT | --angle-file FILE]\n"
    "                            [--rays K] [--spacing S] [--rays-from nominal|pass]\n"
    "                            [--detector-model line|strip]\n"
    "                            [--detector-offset T]\n"
    "                            [--vectors FILE | --geometry-file FILE.json]\n"
    "                            [--geometry-out FILE.json]\n"
    "                            [--geometry parallel|fan [--source-distance D]\n"
    "                            [--detector-distance E]\n"
    "                            [--detector flat|equiangular]\n"
    "                            [--pitch P | --fan-angle-step G]]\n"
    "                            [--analytic] [--photons I0 [--electronic-noise S]\n"
    "                            [--seed S] [--attenuation-unit U]]\n"
    "                            [--values FILE [--fill TEXT] |\n"
    "                            --phantom shepp-logan|disc|square|cell]\n"
    "                            [--threads T] [--out FILE.csv|.npy|.tif|.png]...\n"
    "                            [--range MIN:MAX] [--matrix FILE.mtx]\n"
    "                            [--save-values FILE]\n"
    "                            [--decimal-separator C] [--dry-run] [-h]\n";

// First part of the option list. RunSinogramCommand joins the parts in the order kHelp, kFanHelp,
// kHelpAfterBeam, kMeasurementHelp, kExample, so each has to end with a line break.
constexpr std::string_view kHelp =
    "\n"
    "The sums of a parallel beam of rays through the N x N grid at each angle, K\n"
    "rays --spacing apart, each ray's chords by the half-open rule (a cell holds its\n"
    "left and top edges, so a ray along a grid line counts once).\n"
    "\n"
    "  -L, --block-length TEXT  cell side in pixels (default 30)\n"
    "  -N, --cells TEXT         cells per side (default 3)\n"
    "      --angles COUNT       COUNT angles spread evenly over [0, 180) (default\n"
    "                           180)\n"
    "      --start/--step/--end\n"
    "                           the angles a sweep from start by step to end visits\n"
    "      --angle-file FILE    any angles, in degrees, one a line\n"
    "      --rays K             rays per angle (default: enough to cover the\n"
    "                           diagonal)\n"
    "      --spacing S          pixels between rays (default L)\n"
    "      --rays-from NAME     nominal: the middle ray through the grid's centre at\n"
    "                           the angle (default); pass: the pass's ray, ends\n"
    "                           rounded to whole pixels, and rays parallel to it\n"
    "      --detector-model NAME\n"
    "                           line (default): each element the line integral along\n"
    "                           its ray; strip: the mean over its strip, as wide as\n"
    "                           the spacing (weights the exact areas of the strip in\n"
    "                           each cell over the width)\n"
    "      --detector-offset T  pixels along n from the detector's middle to where\n"
    "                           the rotation axis projects, parallel or fan (default\n"
    "                           0): the axis lies on column (K - 1) / 2 + T / spacing\n"
    "      --vectors FILE       a measured scan's views, six numbers a view (.npy or\n"
    "                           text), pixels from the grid's centre, x right, y\n"
    "                           down: ray direction (--geometry fan: the source),\n"
    "                           the detector's centre, the step to the next element;\n"
    "                           element k at centre + (k - (K - 1) / 2) step; needs\n"
    "                           --rays, takes -L, -N\n"
    "      --geometry-file FILE\n"
    "                           the whole beam from a geometry JSON file\n"
    "      --geometry-out FILE  the beam's geometry as JSON (read by --geometry-file)\n";
// The parallel beam's options above, the fan's between, the rest below.
constexpr std::string_view kHelpAfterBeam =
    "      --values FILE        cell texts, tab-separated rows; - reads standard\n"
    "                           input\n"
    "      --fill TEXT          text of the cells the file leaves out (without it, a\n"
    "                           file must give every cell; without --values all\n"
    "                           are 1)\n"
    "      --phantom NAME       shepp-logan, disc, square or cell instead of values\n"
    "      --threads T          threads (default: every core)\n"
    "      --out FILE           angles down, rays across; .npy: NumPy float64; .tif:\n"
    "                           32-bit float TIFF; .png: black to white over the\n"
    "                           range, which is printed; any other name: CSV with\n"
    "                           the geometry (read by reconstruct); may be given\n"
    "                           more than once; without it the CSV goes to standard\n"
    "                           output\n"
    "      --range MIN:MAX      the values a PNG draws black and white (default: the\n"
    "                           smallest and the largest)\n"
    "      --matrix FILE        the system matrix in Matrix Market format\n"
    "      --save-values FILE   the cell values (a phantom's, say): .npy, .tif or a\n"
    "                           values file\n"
    "      --dry-run            print the memory the run would take, and stop\n"
    "      --decimal-separator C  separator of the texts read (default: the locale's)\n";
// Begins with the -h line so that it closes the option list, after the measurement options that
// are printed just before this part.
constexpr std::string_view kExample =
    "  -h, --help               this help\n"
    "\n"
    "Every output is written once all the work is done; Ctrl-C before that writes\n"
    "nothing (exit 130).\n"
    "\n"
    "Example:\n"
    "  pelimor-cli sinogram --phantom shepp-logan -N 128 --angles 180 --out sino.csv\n";

// Returns the message of the first stage that can fail, the parsing itself; an empty string means
// success. The rules write straight into o through references, so o has to outlive the call to
// ParseOptions.
std::string ParseSinogramOptions(std::span<const std::string_view> args, SinogramOptions& o) {
  std::vector<OptionRule> rules{
      ValueOption('\0', "threads", o.threads),
      ValueOption('\0', "values", o.valuesPath),
      ValueOption('\0', "fill", o.fill),
      ValueOption('\0', "phantom", o.phantom),
      ValueOption('\0', "decimal-separator", o.decimalSeparator),
      {'\0', "out", true, [&o](std::string_view v) { o.outputs.emplace_back(v); }},
      ValueOption('\0', "range", o.range),
      ValueOption('\0', "matrix", o.matrixPath),
      ValueOption('\0', "save-values", o.saveValuesPath),
      FlagOption('\0', "dry-run", o.dryRun),
      FlagOption('h', "help", o.help),
  };
  // The beam's and the measurement's options add their own rules to the same list, so that a
  // single pass over args handles all of them in any order.
  AddBeamRules(o.beam, rules);
  AddMeasurementRules(o.measurement, rules);
  return ParseOptions(args, rules);
}

// What the run holds at its peak besides the matrix and the threads: the values in extended
// precision and as doubles (phantom, values file), the sums, a PNG's pixels and its encoding,
// and the pieces of text on their way to the files.
std::uint64_t RunBytes(const BeamGeometry& g) {
  // Widened before multiplying, since the product of two 32-bit counts can pass 32 bits. For N =
  // 1024 with 1024 rays at 1024 angles the result is 40 + 10 + 64 = 114 MiB.
  const std::uint64_t cells = std::uint64_t(g.cellCount) * std::uint64_t(g.cellCount);
  const std::uint64_t sums = std::uint64_t(g.rayCount) * g.angles.size();
  return cells * 40 + sums * 10 + (std::uint64_t{64} << 20);
}

// Each thread's rays, walker and stack, and the malloc arena it may have.
std::uint64_t ThreadBytes(const BeamGeometry& g) {
  // The part that grows with the beam is 64 bytes a ray plus the walker, whose size follows the
  // cells per side; the rest is the same for every beam.
  return std::uint64_t(g.rayCount) * 64 + HalfOpenWalker::Bytes(g.cellCount) +
         (std::uint64_t{1} << 20) + ThreadReserveBytes();
}

// The threads that fit, at most those asked for. Refused naming both figures when the run
// would not fit even on one; with dry_run, what it would take on standard output instead.
int CheckRunFits(const BeamGeometry& g, bool with_matrix, int threads, bool dry_run,
                 const CliStreams& streams) {
  // Zero stands for an unknown amount: the comparison below and the dry run's last figure are then
  // left out.
  const std::uint64_t available = AvailableMemoryBytes();
  const int wanted = ThreadCount({threads, {}, nullptr});
  // The calling thread is one of them, its stack and arena already taken.
  const std::uint64_t first = RunBytes(g) + ThreadBytes(g) - ThreadReserveBytes();
  // The first thread's cost is bundled with the run's own, and each further thread adds
  // ThreadBytes.
  const int fitting = ThreadsThatFit(wanted, first, ThreadBytes(g), available);
  // With first at 200 MiB, 10 MiB a thread and 4 threads fitting, this gives 200 + 3 * 10 = 230
  // MiB. fitting has to be at least 1, or the unsigned conversion would wrap round.
  const std::uint64_t run = first + ThreadBytes(g) * std::uint64_t(fitting - 1);
  if (dry_run) {
    // An upper bound, found before the matrix is built, hence the words "at most" in the text.
    const std::uint64_t matrix = with_matrix ? SystemMatrixBytesBound(g) : 0;
    std::string text = "matrix: ";
    text += with_matrix ? "at most " + MebibyteText(matrix) : "none (no --matrix)";
    text +=
        "\nsinogram: " + MebibyteText(std::uint64_t(g.rayCount) * g.angles.size() * sizeof(double));
    text += "\npeak: at most " + MebibyteText(run + matrix);
    if (available != 0)
      text += " of the " + MebibyteText(available) + " available";
    std::fputs((text + '\n').c_str(), streams.out);
  }
  if (with_matrix)
    CheckSystemMatrixFits(g, available, run);
  else if (available != 0 && run > available)
    throw GeometryError("The run may need " + MebibyteText(run) + ", more than the " +
                        MebibyteText(available) + " of memory available");
  // Too little memory for all the threads wanted is no error: the run goes on with fewer and says
  // so.
  if (fitting < wanted)
    Report(streams, "pelimor-cli sinogram: " + std::to_string(fitting) + " of the " +
                        std::to_string(wanted) + " threads fit in the memory available");
  return fitting;
}

// Every cell's text parsed before any work, so that a bad one fails at once.
std::vector<long double> ValuesOf(const SinogramOptions& o, std::int32_t n, int threads,
                                  const NumberFormat& format, const CliStreams& streams) {
  // The phantom replaces the values file, so both together are refused rather than one being
  // quietly ignored. Either way the result has n * n values, row after row from the top.
  if (o.phantom) {
    if (o.valuesPath)
      throw UsageFailure("--values and --phantom cannot be given together");
    const std::optional<Phantom> phantom = PhantomFromName(*o.phantom);
    if (!phantom)
      throw UsageFailure("--phantom needs one of " + std::string(PhantomNames()) + ", not '" +
                         *o.phantom + "'");
    // Gives the phantom's work the interrupt flag, as the parsing below has CheckInterrupt, so
    // that Ctrl-C is noticed before the sinogram starts.
    WorkOptions work;
    work.threads = threads;
    work.cancel = InterruptFlag();
    const std::vector<double> values = MakePhantom(*phantom, n, work);
    // Widened to long double, the type that parsed texts have too, so the callers need not know
    // where the values came from.
    return {values.begin(), values.end()};
  }
  // Stays empty without --values, and the table then takes every cell from the fill.
  std::vector<std::vector<std::string>> rows;
  if (o.valuesPath)
    rows = ReadValueTexts(*o.valuesPath, n, o.fill, streams, "--values");
  // Where a text comes from, for its message: the file's cell, else the fill.
  std::vector<std::size_t> row_sizes;
  // The sizes are noted now because the rows are moved into the table below, while place is called
  // after that.
  for (const std::vector<std::string>& row : rows)
    row_sizes.push_back(row.size());
  // r and c count from 1. With N = 3 and a file of two rows of three cells, row 3 has no entry in
  // row_sizes, so its text is put down to --fill. Without a file row_sizes is empty, and
  // valuesPath is not dereferenced.
  const auto place = [&](std::int32_t r, std::int32_t c) {
    const auto row = std::size_t(r - 1);
    if (row < row_sizes.size() && std::size_t(c - 1) < row_sizes[row])
      return "--values " + NameOf(*o.valuesPath) + ": row " + std::to_string(r) + ", cell " +
             std::to_string(c);
    return std::string("--fill");
  };
  // Without a file every cell holds the window's first text.
  const ValueTable table(std::move(rows), o.fill.value_or("1"));
  std::vector<long double> values;
  values.reserve(std::size_t(n) * std::size_t(n));
  for (std::int32_t r = 1; r <= n; ++r) {
    // Once a row is often enough to answer Ctrl-C promptly without a test at each cell.
    CheckInterrupt();
    for (std::int32_t c = 1; c <= n; ++c) {
      try {
        // CellText takes the column first, while place takes the row first; exchanging them here
        // would transpose the grid.
        values.push_back(ParseReal(table.CellText(c, r), format));
      } catch (const NumberTextError& e) {
        // Escaped, so that a NUL in the file's text cuts the message no shorter.
        throw CellTextFailure(place(r, c) + ": " + EscapeControls(e.Message()));
      }
    }
  }
  return values;
}

// Pairs each output path with its option, for messages. Both CheckDistinctOutputs and Run's early
// check go through this list, so a new kind of output file has to be added here to get either.
std::vector<NamedPath> OutputsOf(const SinogramOptions& o) {
  std::vector<NamedPath> outputs;
  for (const std::string& path : o.outputs)
    outputs.push_back({"--out", path});
  if (o.matrixPath)
    outputs.push_back({"--matrix", *o.matrixPath});
  if (o.saveValuesPath)
    outputs.push_back({"--save-values", *o.saveValuesPath});
  if (o.beam.geometryOut)
    outputs.push_back({"--geometry-out", *o.beam.geometryOut});
  return outputs;
}

// Before anything is read: an output on an input would replace it.
void CheckDistinctOutputs(const SinogramOptions& o) {
  std::vector<NamedPath> inputs;
  if (o.valuesPath)
    inputs.push_back({"--values", *o.valuesPath});
  // The beam can have input files of its own, such as a list of angles, and these must not be
  // overwritten either.
  for (const NamedPath& input : BeamInputs(o.beam))
    inputs.push_back(input);
  CheckDistinctFiles(inputs, OutputsOf(o));
}

// The CSV cannot hold a number beyond the double range, and reconstruct would refuse it.
void CheckFiniteValues(std::span<const long double> values, std::int32_t n,
                       const NumberFormat& format) {
  // The index runs along the rows: with n = 3, i = 5 is row 5 / 3 + 1 = 2, column 5 % 3 + 1 = 3. A
  // value such as 1e400 may fit a long double and still turn infinite as a double, so the test is
  // made after the conversion.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(static_cast<double>(values[i])))
      throw UsageFailure("the value of row " + std::to_string(i / std::size_t(n) + 1) +
                         ", column " + std::to_string(i % std::size_t(n) + 1) + " (" +
                         FormatReal(values[i], format) + ") is beyond the range of a double");
  }
}

// Shared by the sum that overflows during the computation and the one found afterwards, so that
// both give the same message. a and k count from 0 and are shown as the angle's text and the ray's
// offset.
UsageFailure SumFailure(const BeamGeometry& g, std::size_t a, std::int32_t k, double sum,
                        const NumberFormat& format) {
  return UsageFailure("the sum of the ray at offset " +
                      FormatReal(static_cast<double>(RayOffset(g, k)), format) + " at angle " +
                      g.angles[a].text + " (" + FormatReal(sum, format) +
                      ") is beyond the range of a double");
}

// Stops at the first sum that is infinite or not a number, going angle by angle. Run calls it
// after the noise, so it covers exact, computed and noisy sums alike.
void CheckFiniteSums(const Sinogram& sinogram, const NumberFormat& format) {
  const BeamGeometry& g = sinogram.geometry;
  for (std::size_t a = 0; a < g.angles.size(); ++a) {
    for (std::int32_t k = 0; k < g.rayCount; ++k) {
      if (!std::isfinite(sinogram.At(a, k)))
        throw SumFailure(g, a, k, sinogram.At(a, k), format);
    }
  }
}

void AddSinogram(Outputs& outputs, const std::vector<std::string>& paths, const Sinogram& sinogram,
                 const NumberFormat& format, const std::optional<GreyRange>& range) {
  const BeamGeometry& g = sinogram.geometry;
  const auto angles = static_cast<std::int32_t>(g.angles.size());
  // The conditional yields a temporary in both cases, a copy of paths in the second, and the loop
  // keeps it alive until it ends.
  for (const std::string& path : paths.empty() ? std::vector<std::string>{"-"} : paths) {
    const ArrayFile kind = ArrayFileOf(path);
    if (kind == ArrayFile::kPng) {
      // A picture takes its width first, so the rays come before the angles; AddArray below takes
      // rows first. For 180 angles of 128 rays the picture is 128 wide and 180 high, and the array
      // 180 x 128.
      outputs.AddPicture(path, sinogram.values, g.rayCount, angles, format, range);
    } else if (kind != ArrayFile::kText) {
      outputs.AddArray(path, sinogram.values, angles, g.rayCount);
    } else {
      // The lambda holds a reference, so the sinogram has to stay in place until the outputs are
      // written.
      outputs.AddFrom(path, [&sinogram](const auto& sink) { WriteSinogramCsv(sinogram, sink); });
    }
  }
}

// The matrix's text is made as its file is written, after every other output's content.
void AddMatrix(Outputs& outputs, const std::string& path, const BeamGeometry& g,
               const SystemMatrix& a, const WorkOptions& work) {
  const std::string comment = MatrixMarketComment(g);
  // The matrix is captured by reference, being large, and has to outlive the writing. comment and
  // work are copied because both are gone by then: one is local here, the other a temporary of
  // Run's call. The shift by 20 rounds the size down to whole MiB.
  outputs.AddFrom(
      path, [&a, comment, work](const auto& sink) { WriteMatrixMarket(a, comment, sink, work); },
      path + ": " + std::to_string(a.rows()) + " x " + std::to_string(a.cols()) + ", " +
          std::to_string(a.nonZeros()) + " chords, " + std::to_string(SystemMatrixBytes(a) >> 20) +
          " MiB in memory");
}

// The order matters: first the options and the clash of paths, then the beam, the memory and the
// output paths, then the values, and the long computation after all of these.
int Run(const SinogramOptions& o, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  // Comes first because the range, the beam, the noise and the values are all read with this
  // format.
  const NumberFormat format = FormatOption(o.decimalSeparator);
  const std::optional<GreyRange> range = RangeOption(o.range, format);
  CheckDistinctOutputs(o);
  const BeamGeometry geometry = BeamOf(o.beam, format, streams);
  // Only a warning: the sinogram is still computed with the beam as given.
  if (const std::optional<std::string> warning = FanCoverageWarning(geometry))
    Report(streams, "pelimor-cli sinogram: warning: " + *warning);
  const std::optional<PhotonNoise> noise = NoiseOf(o.measurement, format);
  // Also what allows o.phantom to be dereferenced for the analytic sinogram below.
  if (o.measurement.analytic && !o.phantom)
    throw UsageFailure("--analytic needs --phantom");
  const int threads =
      CheckRunFits(geometry, o.matrixPath.has_value(), ThreadsOption(o.threads), o.dryRun, streams);
  // A dry run ends before the output paths are checked and the values are read; the beam had to be
  // worked out, since the estimate depends on it.
  if (o.dryRun)
    return kExitOk;
  // Done ahead of the computation, so that a path which is refused costs no more than the setup.
  for (const NamedPath& output : OutputsOf(o))
    CheckOutput(output.path);
  // Needed even with --analytic, whose sums do not use them: --save-values writes them, and an
  // unknown phantom name is refused here.
  const std::vector<long double> values = ValuesOf(o, geometry.cellCount, threads, format, streams);
  CheckFiniteValues(values, geometry.cellCount, format);

  // Every output waits for all the work: an interrupt before the end writes nothing.
  ProgressLine progress(streams, interrupted);
  // Declared outside the try block because the outputs refer to it until the end of the function.
  Sinogram sinogram;
  try {
    // The name can be looked up without a test, since ValuesOf has already thrown for one that is
    // unknown.
    sinogram = o.measurement.analytic
                   ? AnalyticSinogram(geometry, *PhantomFromName(*o.phantom),
                                      progress.Work(threads, "sinogram: angle"))
                   : ComputeSinogram(geometry, values, progress.Work(threads, "sinogram: angle"));
  } catch (const SumBeyondRange& e) {
    throw SumFailure(geometry, e.angle, e.ray, e.sum, format);
  }
  // Takes the progress line away before a report or a failure message can be printed over it.
  progress.Clear();
  if (noise) {
    // The default depends on the grid, so the figure used is reported. For N = 128 and L = 30 the
    // formula in the message gives 10 / 3840, about 0.0026.
    if (!noise->attenuationUnit)
      Report(streams, "pelimor-cli sinogram: photon noise with the attenuation unit " +
                          FormatReal(AttenuationUnitOf(*noise, geometry), format) +
                          " (the default 10 / (N L))");
    NoiseSaturation saturation;
    // Replaces the sums alone; the cell values and the matrix stay free of noise.
    sinogram =
        WithPhotonNoise(sinogram, *noise, progress.Work(threads, "noise: angle"), &saturation);
    progress.Clear();
    if (const std::optional<std::string> warning = SaturationWarning(saturation))
      Report(streams, "pelimor-cli sinogram: warning: " + *warning);
  }
  CheckFiniteSums(sinogram, format);
  // Left empty without --matrix. It sits at function level because AddMatrix's lambda refers to it
  // when the file is written.
  SystemMatrix matrix;
  if (o.matrixPath) {
    // Eigen's assignment would copy the matrix.
    BuildSystemMatrix(geometry, progress.Work(threads, "matrix: angle")).swap(matrix);
    progress.Clear();
  }

  // From here on results are only queued, and outputs.Write() at the end puts them out.
  Outputs outputs(streams, &progress);
  AddSinogram(outputs, o.outputs, sinogram, format, range);
  // Lives at function level rather than inside the if, so that it is still there when the outputs
  // are written.
  std::vector<double> doubles;
  if (o.saveValuesPath) {
    // Narrowing cannot overflow here, as CheckFiniteValues has passed each value as a double.
    doubles.assign(values.begin(), values.end());
    outputs.AddValues(*o.saveValuesPath, doubles, geometry.cellCount, format);
  }
  AddGeometryOut(outputs, o.beam, geometry);
  if (o.matrixPath)
    AddMatrix(outputs, *o.matrixPath, geometry, matrix, progress.Work(threads, "matrix file: row"));
  outputs.Write();
  return kExitOk;
}

}  // namespace

// A mistake in the options wins over -h, because the error is looked at first. Run's exceptions
// are not caught here but left to RunTomographyCommand, and the lambda may hold references because
// options lives until that call returns.
int RunSinogramCommand(std::span<const std::string_view> args, const CliStreams& streams,
                       const volatile std::sig_atomic_t& interrupted) {
  SinogramOptions options;
  const std::string error = ParseSinogramOptions(args, options);
  if (!error.empty())
    return UsageError(streams, "sinogram", error, kUsage);
  if (options.help)
    return ShowHelp(streams, std::string(kUsage) + std::string(kHelp) + kFanHelp +
                                 std::string(kHelpAfterBeam) + kMeasurementHelp +
                                 std::string(kExample));
  return RunTomographyCommand("sinogram", streams, interrupted,
                              [&] { return Run(options, streams, interrupted); });
}

}  // namespace pelimor::cli
