/*
 * Turns a sinogram back into a grid of N x N cell values, or passes the arguments on when they ask
 * for a scan or a volume. RunReconstructCommand picks the command and parses the options; Run
 * turns them into a request, reads the sinogram and the optional truth and start values, and fits
 * the threads to the memory. PlanReconstruction then settles the open choices, among them whether
 * the system matrix is stored. Iterative methods work through a projector, the others straight on
 * the sums, and the values are written after all of that. The set of typed option names, filled
 * while parsing, is what tells a user's choice from a default.
 */
#include "reconstruct_command.h"

#include "volume_reconstruct.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "array_files.h"
#include "beam_options.h"
#include "option_parser.h"
#include "pass/values_file.h"
#include "scan_command.h"
#include "terminal_text.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/files/sinogram_reader.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/reconstruction/plan.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/memory.h"
#include "tomography_common.h"
#include "tracing/half_open_terms.h"

namespace pelimor::cli {
namespace {

// Holds the texts as typed, some with a default and some as optionals. The parsing rules and their
// wrappers keep references to this object, so it must stay in place until ParseReconstructOptions
// returns.
struct ReconstructOptions {
  std::optional<std::string> sinogramPath;
  BeamOptions beam;  // of a sinogram without its geometry
  std::optional<std::string> range;
  std::string method = "sirt";
  std::string iterations = "100";
  std::string filter = "ramp";
  std::string interpolation = "linear";
  std::optional<std::string> relaxation;  // the method's default when not given
  // With the next flag this makes three cases: floor at 0, no floor, or no word from the user,
  // which leaves the choice to the plan. Both at once are refused in RequestOf.
  bool nonNegative = false;
  bool allowNegative = false;  // sart without its floor at 0
  std::optional<std::string> clip;
  std::optional<std::string> initialPath;
  std::optional<std::string> truthPath;
  std::optional<std::string> threads;
  std::optional<std::string> decimalSeparator;
  std::vector<std::string> outputs;
  bool residuals = false;
  bool matrixFree = false;
  bool dryRun = false;
  std::optional<std::string> subsets;
  std::optional<std::string> lambda;
  std::optional<std::string> tolerance;
  std::optional<std::string> fanFbp;
  bool help = false;
  // Holds the long name also when the short flag was typed. RequestOf reads it so that a default
  // text is not passed on as the user's wish, and WarnIgnoredOptions so that a default causes no
  // warning. std::less<> lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> given;  // the long names of the options given
};

// The options that only some methods read, as the table names them, in the order the warnings
// name them; --residuals shows the iterations.
struct MethodOptionName {
  // Without the dashes and spelled as in the parsing rule, since it is looked up in the set of
  // given names; with another spelling the warning would silently be lost.
  std::string_view option;
  MethodOption field;
};
// Several names may share one field: --allow-negative is judged by the same field as
// --nonnegative, so a method without a floor warns about either.
constexpr MethodOptionName kMethodOptions[] = {
    {"iterations", MethodOption::kIterations},
    {"residuals", MethodOption::kIterations},
    {"initial", MethodOption::kInitial},
    {"tolerance", MethodOption::kTolerance},
    {"relaxation", MethodOption::kRelaxation},
    {"nonnegative", MethodOption::kNonNegative},
    {"allow-negative", MethodOption::kNonNegative},
    {"subsets", MethodOption::kSubsets},
    {"lambda", MethodOption::kLambda},
    {"fan-fbp", MethodOption::kFanFbp},
    {"clip", MethodOption::kClip},
    {"filter", MethodOption::kFilter},
    {"interpolation", MethodOption::kInterpolation},
};

// A usage error shows this alone; --help shows it with kHelp after it.
constexpr std::string_view kUsage =
    "usage: pelimor-cli reconstruct --sinogram FILE\n"
    "           [--method bp|fbp|sirt|art|sart|cgls|mlem|osem|tv]\n"
    "           [--iterations N] [--tolerance T] [--subsets M] [--lambda W]\n"
    "           [--filter ramp|shepp-logan|cosine|hamming|hann|none]\n"
    "           [--fan-fbp rebin|weighted]\n"
    "           [--interpolation nearest|linear|cubic]\n"
    "           [--relaxation R] [--nonnegative | --allow-negative]\n"
    "           [--clip MIN,MAX] [--initial FILE]\n"
    "           [--truth FILE] [--threads T] [--out FILE.tsv|.npy|.tif|.png]...\n"
    "           [--matrix-free] [--dry-run] [--range MIN:MAX] [--residuals]\n"
    "           [--decimal-separator C] [-h]\n"
    "           [--detector-offset T] [--geometry-file FILE.json | --vectors FILE]\n"
    "           [the beam options of sinogram, for a sinogram without its geometry:\n"
    "           -N N [-L TEXT] ...]\n";

// Nothing ties the defaults and names quoted here to the code, so a change to an option or its
// default has to be made in this text as well.
constexpr std::string_view kHelp =
    "\n"
    "The cell values back from a sinogram that pelimor-cli sinogram wrote: by\n"
    "backprojection, or through the system matrix of its geometry.\n"
    "\n"
    "      --sinogram FILE      the sinogram CSV; - reads standard input; or a .npy\n"
    "                           file or a plain CSV or TSV matrix, angles down and\n"
    "                           rays across, whose beam -N (needed), -L, --angles,\n"
    "                           --start/--step/--end, --angle-file, --rays,\n"
    "                           --spacing, --rays-from and the fan's options state\n"
    "                           as for sinogram (angles and rays default to the\n"
    "                           matrix's shape)\n"
    "      --detector-offset T  pixels along n from the detector's middle to where\n"
    "                           the rotation axis projects (as for sinogram); with\n"
    "                           a sinogram CSV it replaces the file's\n"
    "      --geometry-file FILE\n"
    "                           the beam of a .npy or plain sinogram from a geometry\n"
    "                           JSON file (sinogram --geometry-out writes one)\n"
    "      --vectors FILE       its views, six numbers a view, as for sinogram\n"
    "      --method NAME        bp (backprojection), fbp (filtered), sirt, art\n"
    "                           (Kaczmarz), sart (simultaneous ART, one angle at a\n"
    "                           time), cgls, mlem, osem (ordered subsets of angles)\n"
    "                           or tv (least squares + lambda TV) (default sirt)\n"
    "      --iterations N       iterations of the iterative methods (default 100);\n"
    "                           one of sart visits every angle once, of osem every\n"
    "                           subset\n"
    "      --tolerance T        stop once an iteration changes the objective by at\n"
    "                           most T times its size (0 or more)\n"
    "      --subsets M          osem: 1 to the number of angles (default 8, or fewer\n"
    "                           when there are fewer angles)\n"
    "      --fan-fbp NAME       fbp of a fan: rebin (to a parallel beam, the default)\n"
    "                           or weighted (the fan's own weighted FBP, ramp\n"
    "                           filter, Parker's weights on a short scan)\n"
    "      --lambda W           tv: the weight of the total variation, 0 or more\n"
    "                           (default 4 L^2 M / 90 for M angles)\n"
    "      --filter NAME        the filter of fbp: ramp (default), shepp-logan,\n"
    "                           cosine, hamming, hann or none\n"
    "      --interpolation NAME\n"
    "                           how bp and fbp read the sums between rays: nearest,\n"
    "                           linear (default) or cubic (spline)\n"
    "      --relaxation R       step factor of sirt, art and sart (default 1)\n"
    "      --nonnegative        sirt, art, sart and tv: no value below 0 after each\n"
    "                           step (sart's default)\n"
    "      --allow-negative     sart: let values go below 0, the floor at 0 being\n"
    "                           its default (the others have no floor unless told)\n"
    "      --clip MIN,MAX       sirt, art and sart: every value held in [MIN, MAX]\n"
    "                           after each step, in place of sart's floor at 0\n"
    "                           unless --nonnegative is given too (MIN;MAX where the\n"
    "                           decimal separator is ',')\n"
    "      --initial FILE       the iterative methods: a values file (or .npy) of\n"
    "                           N x N values to start from instead of zeros (mlem\n"
    "                           and osem: their uniform start; none may be negative)\n"
    "      --truth FILE         values file (or .npy) of the true cells: RMSE and\n"
    "                           maximum error\n"
    "      --threads T          threads (default: every core); the result is the\n"
    "                           same bit for bit\n"
    "      --matrix-free        iterate without storing the system matrix: each\n"
    "                           product walks the rays again (the same values; taken\n"
    "                           by itself when the matrix would not fit the memory)\n"
    "      --dry-run            print the memory the run would take, and stop\n"
    "      --out FILE           .npy: NumPy float64; .tif: 32-bit float TIFF; .png:\n"
    "                           black to white over the range, which is printed; any\n"
    "                           other name: a values file, which the window's grid\n"
    "                           opens; may be given more than once; without it the\n"
    "                           values go to standard output\n"
    "      --range MIN:MAX      the values a PNG draws black and white (default: the\n"
    "                           smallest and the largest)\n"
    "      --residuals          each iteration's residual (and errors) on standard\n"
    "                           error\n"
    "      --decimal-separator C  separator of the texts (default: the locale's)\n"
    "  -h, --help               this help\n"
    "\n"
    "An option the method does not use is named on standard error and ignored.\n"
    "Every output is written once all the work is done; Ctrl-C before that writes\n"
    "nothing (exit 130).\n"
    "\n"
    "A measured scan (a Data Exchange HDF5 file, or TIFF stacks) reconstructs slice\n"
    "by slice with --dxchange FILE or --tiff FILE: see pelimor-cli reconstruct\n"
    "--dxchange FILE --help.\n"
    "\n"
    "Example:\n"
    "  pelimor-cli reconstruct --method sirt --iterations 200 --sinogram sino.csv \\\n"
    "      --out recon.tsv\n";

// Collects the rules for this command, adds those of the beam, and wraps them so that each option
// applied also notes its name in o.given. Returns the usage error, or an empty text.
std::string ParseReconstructOptions(std::span<const std::string_view> args, ReconstructOptions& o) {
  const OptionRule rules[] = {
      ValueOption('\0', "sinogram", o.sinogramPath),
      ValueOption('\0', "method", o.method),
      ValueOption('\0', "iterations", o.iterations),
      ValueOption('\0', "filter", o.filter),
      ValueOption('\0', "interpolation", o.interpolation),
      ValueOption('\0', "relaxation", o.relaxation),
      FlagOption('\0', "nonnegative", o.nonNegative),
      FlagOption('\0', "allow-negative", o.allowNegative),
      ValueOption('\0', "clip", o.clip),
      ValueOption('\0', "initial", o.initialPath),
      ValueOption('\0', "truth", o.truthPath),
      ValueOption('\0', "threads", o.threads),
      ValueOption('\0', "decimal-separator", o.decimalSeparator),
      {'\0', "out", true, [&o](std::string_view v) { o.outputs.emplace_back(v); }},
      ValueOption('\0', "range", o.range),
      FlagOption('\0', "residuals", o.residuals),
      FlagOption('\0', "matrix-free", o.matrixFree),
      FlagOption('\0', "dry-run", o.dryRun),
      ValueOption('\0', "subsets", o.subsets),
      ValueOption('\0', "lambda", o.lambda),
      ValueOption('\0', "tolerance", o.tolerance),
      ValueOption('\0', "fan-fbp", o.fanFbp),
      FlagOption('h', "help", o.help),
  };
  // Copied into a vector because AddBeamRules appends to it, which the array cannot take.
  std::vector<OptionRule> noted(std::begin(rules), std::end(rules));
  AddBeamRules(o.beam, noted);
  // Has to follow AddBeamRules, or the beam options would not be noted. Wrapping the rules here,
  // and not one by one above, also covers a rule added later.
  for (OptionRule& rule : noted) {
    // The old function is moved into the new one before rule.apply is overwritten, so the wrapper
    // still stores the value after noting the name.
    rule.apply = [&o, name = rule.longName, apply = std::move(rule.apply)](std::string_view v) {
      o.given.emplace(name);
      apply(v);
    };
  }
  return ParseOptions(args, noted);
}

// A warning for each option given that the method does not use.
void WarnIgnoredOptions(const ReconstructOptions& o, Method method, const CliStreams& streams) {
  // Warnings come in the order of the table, not of the command line, and they do not stop the
  // run.
  for (const MethodOptionName& row : kMethodOptions) {
    if (o.given.contains(row.option) && !EntryOf(method).Uses(row.field))
      Report(streams, "pelimor-cli reconstruct: " +
                          UnusedOptionText(method, row.field, "--" + std::string(row.option)));
  }
}

// What a reconstruction of the header's scene takes besides the matrix (which is checked once
// the geometry is read): the sums with their text, and a few vectors of cells and of rays for
// the method and the result.
std::uint64_t ReconstructionBytes(std::int32_t cell_count, std::int64_t sum_count) {
  // Widened to 64 bits before multiplying, as N * N passes 32 bits from N = 65536 on. For N = 256
  // the cells' share is 65536 * 48 = 3145728 bytes, 3 MiB.
  const std::uint64_t cells = std::uint64_t(cell_count) * std::uint64_t(cell_count);
  return cells * 48 + std::uint64_t(sum_count) * (kMaxSinogramFieldLength + 1 + 4 * sizeof(double));
}

// Handed to ReadSinogramText, which calls it with the header, so that a scene too large for the
// memory is refused with its sizes named and not by a failed allocation.
void CheckReconstructionFits(const SinogramHeader& h) {
  const std::uint64_t available = AvailableMemoryBytes();
  // With the available memory unknown, shown as 0, there is nothing to compare and the reading
  // goes on.
  if (h.cellCount < 1 || h.cellCount > kMaxCellCount || available == 0)
    return;  // the parser names a bad count
  const std::uint64_t bytes =
      ReconstructionBytes(h.cellCount, std::int64_t{h.angleCount} * h.rayCount);
  if (bytes > available)
    throw UsageFailure("a reconstruction of " + std::to_string(h.cellCount) + " x " +
                       std::to_string(h.cellCount) + " cells from " + std::to_string(h.angleCount) +
                       " x " + std::to_string(h.rayCount) + " sums may need " +
                       MebibyteText(bytes) + ", more than the " + MebibyteText(available) +
                       " this process can still take");
}

// Reads the whole text first and parses it afterwards. Failures of both steps end with the input's
// name in front of the message, which is why the name is kept apart from the InputFile.
Sinogram ReadSinogram(const std::string& path, const CliStreams& streams) {
  std::string text;
  std::string name;
  {
    // The input lives just in this block, so it is gone before the parsing starts; its name is
    // copied out for the messages further down.
    const InputFile input(path, streams, "--sinogram");
    name = input.Name();
    try {
      text = ReadSinogramText(input.Source(), CheckReconstructionFits);
    } catch (const ValuesFileError& e) {
      input.Fail(e.what());
    } catch (const SinogramFileError& e) {
      // A read cut short by Ctrl-C can look like a damaged file. Asking for the interrupt first
      // gives it precedence over a message that would blame the file.
      CheckInterrupt();
      throw UsageFailure(name + " " + e.what());
    }
  }
  // Caught apart from the parser's errors so that the message can say what a sinogram begins with.
  if (text.empty())
    throw UsageFailure(name + " is empty: a sinogram starts with \"# pelimor sinogram\"");
  try {
    return ParseSinogramCsv(text);
  } catch (const SinogramFileError& e) {
    throw UsageFailure(name + " " + e.what());
  }
}

// A .npy file or a plain matrix (angles down, rays across) carries no geometry: the beam options
// state it, the matrix's shape giving the angles and rays they leave out. Any other file is a
// sinogram CSV, which states its own.
Sinogram ReadAnySinogram(const std::string& path, const BeamOptions& beam,
                         const NumberFormat& format, const CliStreams& streams) {
  // Apart from .npy, it is the beam options and not the name that decide: the same .csv is read as
  // a sinogram CSV without them and as a plain matrix as soon as beam.Any() holds.
  if (ArrayFileOf(path) != ArrayFile::kNpy && !beam.Any()) {
    // A measured scan's axis is often found after its file was written.
    Sinogram sinogram = ReadSinogram(path, streams);
    sinogram.geometry = WithOffsetOption(std::move(sinogram.geometry), beam, format);
    return sinogram;
  }
  const std::string name = "--sinogram " + NameOf(path);
  // The matrix's shape can stand in for the numbers of angles and rays but says nothing about N,
  // so N must come from -N or from a geometry file.
  if (!beam.cellCount && !beam.geometryFile)
    throw UsageFailure("-N is needed for " + name +
                       ", which does not state its geometry as a sinogram CSV does");
  Matrix m = ReadMatrix(path, format, streams);
  // Limits the count, where a plain cast would wrap it: 2^32 + 5 rows would become 5 and look like
  // a small matrix. Held at INT32_MAX, the count still differs from m.rows, and the comparison
  // below refuses it.
  const auto as_count = [](std::int64_t count) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
  };
  Sinogram sinogram{BeamOf(beam, format, streams, as_count(m.rows), as_count(m.columns)),
                    std::move(m.values)};
  const BeamGeometry& g = sinogram.geometry;
  // Angles or rays stated in the options take the place of the matrix's own counts, so the two can
  // disagree. The sums are laid out by angle and ray, and with other counts they would be assigned
  // to the wrong lines.
  if (std::int64_t(g.angles.size()) != m.rows || g.rayCount != m.columns)
    throw UsageFailure(name + " has " + std::to_string(m.rows) + " rows and " +
                       std::to_string(m.columns) + " columns; the beam has " +
                       std::to_string(g.angles.size()) + " angles and " +
                       std::to_string(g.rayCount) + " rays");
  return sinogram;
}

// Cell (r, c) of a values file, counted from 0: a finite double, else UsageFailure naming it.
double CellValue(const std::string& name, std::size_t r, std::size_t c, const std::string& text,
                 const NumberFormat& format) {
  // Rows and cells are counted from 1 in the message, although r and c start at 0.
  const std::string where = name + ": row " + std::to_string(r + 1) + ", cell " +
                            std::to_string(c + 1) + " ('" + QuotedText(text) + "')";
  double value = 0;
  try {
    value = static_cast<double>(ParseReal(text, format));
  } catch (const NumberTextError&) {
    throw UsageFailure(where + " is not a number");
  }
  // Tested after the narrowing to double: 1e400 fits an x86 long double but turns infinite as a
  // double.
  if (!std::isfinite(value))
    throw UsageFailure(where + " is beyond the range of a double");
  return value;
}

// The true cells: exactly n rows of n numbers, else a message naming the file and the place.
std::vector<double> ReadTruth(const std::string& path, std::int32_t n, const NumberFormat& format,
                              const CliStreams& streams) {
  // A .npy file has its own reader for n x n cells; the checks on rows and cells below concern the
  // text form.
  if (ArrayFileOf(path) == ArrayFile::kNpy)
    return ReadNpyCells(path, n, "--truth", streams);
  const std::string name = "--truth " + NameOf(path);
  // One row and one cell more than the scene, to see a truth of another size.
  const std::vector<std::vector<std::string>> rows =
      ReadValueTexts(path, n + 1, std::string(), streams, "--truth");
  const auto side = static_cast<std::size_t>(n);
  const std::string size = std::to_string(n) + " x " + std::to_string(n);
  // A blank last line reads as a row with one empty cell and does not count as too much. For n =
  // 2, a third row of [""] passes and a third row of ["0"] is refused.
  const bool extra_row = rows.size() > side && !(rows[side].size() == 1 && rows[side][0].empty());
  if (extra_row)
    throw UsageFailure(name + ": more than " + std::to_string(n) +
                       " rows; the truth must be the sinogram's " + size + " cells");
  // The loop below reads n cells from each of n rows without further checks, so a short row or a
  // missing one has to be found before it.
  const std::string missing = MissingValues(rows, n, n);
  if (!missing.empty())
    throw UsageFailure(name + ": " + missing);
  std::vector<double> truth;
  truth.reserve(side * side);
  for (std::size_t r = 0; r < side; ++r) {
    // The check above concerned missing values; this one finds a surplus, which would otherwise be
    // dropped without a word.
    if (rows[r].size() > side)
      throw UsageFailure(name + ": row " + std::to_string(r + 1) + " has more than " +
                         std::to_string(n) + " cells; the truth must be the sinogram's " + size +
                         " cells");
    for (std::size_t c = 0; c < side; ++c) {
      truth.push_back(CellValue(name, r, c, rows[r][c], format));
    }
  }
  return truth;
}

// N x N values of a values file, named in every refusal. Throws UsageFailure.
std::vector<double> ReadStartValues(const std::string& path, std::int32_t n,
                                    const NumberFormat& format, const CliStreams& streams) {
  // As with the truth, .npy goes to the shared reader, here under the name --initial so that its
  // messages fit the option.
  if (ArrayFileOf(path) == ArrayFile::kNpy)
    return ReadNpyCells(path, n, "--initial", streams);
  const std::string name = "--initial " + NameOf(path);
  // Ends each refusal below, so the user sees the size wanted beside the size found.
  const std::string grid =
      "; the sinogram's grid is " + std::to_string(n) + " x " + std::to_string(n);
  // For n = 64, 65 rows read give "more than 64 rows", 10 give "10 rows" and 1 gives "1 row".
  const auto counted = [n](std::size_t count, const char* one, const char* many) {
    // Up to one more than wanted is read: that one shows a file of another size.
    const std::size_t wanted = std::size_t(n);
    return (count > wanted ? "more than " : "") + std::to_string(std::min(count, wanted)) + " " +
           (std::min(count, wanted) == 1 ? one : many);
  };
  const std::vector<std::vector<std::string>> rows =
      ReadValueTexts(path, n + 1, std::string(), streams, "--initial");
  // The number of rows and the length of each row must match exactly; a file of another size is
  // not cut or filled up with zeros.
  if (rows.size() != std::size_t(n))
    throw UsageFailure(name + " has " + counted(rows.size(), "row", "rows") + grid);
  std::vector<double> values;
  values.reserve(std::size_t(n) * std::size_t(n));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t cells = rows[r].size();
    if (cells != std::size_t(n))
      throw UsageFailure(name + ": row " + std::to_string(r + 1) + " has " +
                         counted(cells, "cell", "cells") + " (separated by tabs)" + grid);
    for (std::size_t c = 0; c < cells; ++c)
      values.push_back(CellValue(name, r, c, rows[r][c], format));
  }
  return values;
}

// --clip MIN,MAX: both finite, MIN <= MAX. Where ',' is the decimal separator, ';' parts them.
ValueRange ClipOption(const std::string& text, const NumberFormat& format) {
  // In a text such as "0,5;1,5" the commas belong to the numbers, so with a decimal comma the two
  // limits need another sign between them.
  const char between = format.decimalSeparator == ',' ? ';' : ',';
  const std::string form = std::string("MIN") + between + "MAX";
  const std::size_t at = text.find(between);
  // Exactly one separator is wanted: the second search begins after the first one found, so
  // "0,1,2" is refused and not read as 0 and 1.
  if (at == std::string::npos || text.find(between, at + 1) != std::string::npos)
    throw UsageFailure("--clip needs " + form + ", not '" + text + "'");
  // Reads one side and names it MIN or MAX in the message, so the user knows which of the two
  // numbers was wrong.
  const auto limit = [&](const std::string& part, const char* name) {
    long double value = 0;
    try {
      value = ParseReal(part, format);
    } catch (const NumberTextError&) {
      throw UsageFailure("--clip needs " + form + ": " + name + " is not a number ('" + part +
                         "')");
    }
    // Tested after the cast, because a text can be finite as a long double and infinite as a
    // double.
    if (!std::isfinite(static_cast<double>(value)))
      throw UsageFailure("--clip needs " + form + ": " + name + " must be finite (it is " + part +
                         ")");
    return static_cast<double>(value);
  };
  const ValueRange range{limit(text.substr(0, at), "MIN"), limit(text.substr(at + 1), "MAX")};
  // Equal limits pass: "1,1" holds every value at 1.
  if (!(range.lowest <= range.highest))
    throw UsageFailure("--clip needs MIN at most MAX (they are " + text.substr(0, at) + " and " +
                       text.substr(at + 1) + ")");
  return range;
}

// Returns the text for a method that has a step factor and an empty one for the others, so the
// message about divergence does not advise an option the method ignores.
std::string IfRelaxed(Method method, const std::string& text) {
  return EntryOf(method).Uses(MethodOption::kRelaxation) ? text : "";
}

// The options as given, read from their texts; the planner checks their values.
ReconstructionRequest RequestOf(const ReconstructOptions& o, Method method,
                                const NumberFormat& format) {
  ReconstructionRequest r;
  r.method = method;
  r.format = format;
  // For iterations, filter and interpolation the fields of o hold a default text, so their content
  // cannot show whether the option was typed. Without it the request's field stays as it is and
  // the plan decides.
  const auto given = [&o](std::string_view name) { return o.given.contains(name); };
  if (given("iterations"))
    r.iterations = IntegerOption("iterations", o.iterations);
  if (given("filter")) {
    // The lookup gives an empty optional for an unknown name. That must be refused at once, since
    // an empty filter in the request would later read as "not given".
    r.filter = FilterFromName(o.filter);
    if (!r.filter)
      throw UsageFailure("--filter needs one of " + std::string(FilterNames()) + ", not '" +
                         o.filter + "'");
  }
  if (given("interpolation")) {
    r.interpolation = InterpolationFromName(o.interpolation);
    if (!r.interpolation)
      throw UsageFailure("--interpolation needs one of " + std::string(InterpolationNames()) +
                         ", not '" + o.interpolation + "'");
  }
  if (o.relaxation)
    r.relaxation = static_cast<double>(RealOption("relaxation", *o.relaxation, format));
  if (o.nonNegative && o.allowNegative)
    throw UsageFailure("--nonnegative and --allow-negative contradict each other: give one");
  // --allow-negative alone stores false, which differs from storing nothing: with nothing stored,
  // sart takes its floor at 0.
  if (o.nonNegative || o.allowNegative)
    r.nonNegative = o.nonNegative;
  if (o.lambda)
    r.lambda = static_cast<double>(RealOption("lambda", *o.lambda, format));
  if (o.tolerance)
    r.tolerance = static_cast<double>(RealOption("tolerance", *o.tolerance, format));
  if (o.fanFbp) {
    // Both names are checked because the flag below knows just "weighted"; a misspelled name would
    // otherwise quietly mean rebin.
    if (*o.fanFbp != "rebin" && *o.fanFbp != "weighted")
      throw UsageFailure("--fan-fbp needs rebin or weighted, not '" + *o.fanFbp + "'");
    r.weightedFan = *o.fanFbp == "weighted";
  }
  if (o.subsets)
    r.subsets = IntegerOption("subsets", *o.subsets);
  if (o.clip)
    r.clip = ClipOption(*o.clip, format);
  // Read with the sinogram, which gives N; a method that does not read them gets none.
  if (o.initialPath)
    r.initial = std::vector<double>();
  return r;
}

// The planner's refusal, the field named as an option.
template <typename Call>
auto Checked(Call&& call) {
  // Returns what call returns. The refusal carries a field, not an option, and OptionName supplies
  // the word the user typed, so the planner needs no knowledge of the command line.
  try {
    return call();
  } catch (const ReconstructionRequestError& e) {
    throw UsageFailure(e.Message("--" + std::string(OptionName(e.Field()))));
  }
}

// Written to standard output because it is the result of a dry run, while warnings and summaries
// go through Report.
void PrintPlan(const ReconstructionPlan& plan, const CliStreams& streams) {
  std::string text = "matrix: ";
  // Three cases: a method that does not iterate needs no matrix, a matrix-free plan walks the rays
  // instead, and otherwise the figure is an upper bound for the matrix and its transposed copy.
  text += !IsIterative(plan.method) ? "none (not needed)"
          : plan.matrixFree
              ? "none (matrix-free)"
              : "at most " + MebibyteText(plan.matrixBytes) + " with its transposed copy";
  text += "\nsinogram: " + MebibyteText(plan.sinogramBytes);
  text += "\npeak: at most " + MebibyteText(plan.peakBytes);
  // As elsewhere, 0 stands for an unknown amount and is not printed.
  if (plan.availableBytes != 0)
    text += " of the " + MebibyteText(plan.availableBytes) + " available";
  text += '\n';
  std::fputs(text.c_str(), streams.out);
}

// Shared by the line for an iteration and the final summary, so both word the figures alike.
std::string ErrorText(const ErrorFigures& e, const NumberFormat& format) {
  return "RMSE " + FormatReal(e.rmse, format) + ", max error " + FormatReal(e.maxError, format);
}

// The error figures are added when the record carries them; without them the line ends at the
// objective.
void ReportIteration(const IterationRecord& record, const NumberFormat& format,
                     const CliStreams& streams) {
  Report(streams, "iteration " + std::to_string(record.iteration) + ": residual " +
                      FormatReal(record.residual, format) + ", objective " +
                      FormatReal(record.objective, format) +
                      (record.error ? ", " + ErrorText(*record.error, format) : ""));
}

void ReportResult(const ReconstructOptions& o, Method method, const Reconstruction& result,
                  const NumberFormat& format, const CliStreams& streams) {
  std::string summary = o.method;
  // back() needs at least one record, so it is read for the iterative methods alone. The record's
  // own number is printed and not the size of the list, which stays right however many records are
  // kept and when --tolerance ends the run early.
  if (IsIterative(method))
    summary += ": " + std::to_string(result.iterations.back().iteration) +
               " iterations, residual " + FormatReal(result.iterations.back().residual, format);
  // The joining sign depends on what stands before it: "fbp: RMSE ..." after the bare name, "sirt:
  // 100 iterations, residual ...; RMSE ..." after the figures.
  if (result.error)
    summary += (IsIterative(method) ? "; " : ": ") + ErrorText(*result.error, format);
  Report(streams, summary);
}

void WriteResult(const std::vector<std::string>& paths, const std::vector<double>& values,
                 std::int32_t n, const NumberFormat& format, const std::optional<GreyRange>& range,
                 const CliStreams& streams) {
  Outputs outputs(streams);
  // Without --out the list becomes the single path "-", which sends the values to standard output.
  // The range matters to pictures alone; the other forms get the values unscaled.
  for (const std::string& path : paths.empty() ? std::vector<std::string>{"-"} : paths) {
    if (ArrayFileOf(path) == ArrayFile::kPng)
      outputs.AddPicture(path, values, n, n, format, range);
    else
      outputs.AddValues(path, values, n, format);
  }
  outputs.Write();
}

// What the command line alone can show to be wrong is refused first, then the files are read, and
// the plan is made from their geometry. A dry run ends after the plan; a real run goes on to
// reconstruct, report and write.
int Run(const ReconstructOptions& o, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  const NumberFormat format = FormatOption(o.decimalSeparator);
  const std::optional<Method> method = MethodFromName(o.method);
  if (!method)
    throw UsageFailure("--method needs " + MethodNames() + ", not '" + o.method + "'");
  ReconstructionRequest request = RequestOf(o, *method, format);
  // Judges the request on its own, so a bad value fails before a large sinogram is read.
  // PlanReconstruction below looks at it again together with the geometry.
  Checked([&] { return CheckReconstructionRequest(request); });
  const std::optional<GreyRange> range = RangeOption(o.range, format);
  WarnIgnoredOptions(o, *method, streams);
  const int threads_asked = ThreadsOption(o.threads);
  // The beam options are shared with the sinogram command and bring this one along, though there
  // is no sinogram to write here.
  if (o.beam.geometryOut)
    throw UsageFailure("--geometry-out is sinogram's; reconstruct writes cells");
  // Dereferenced without a check because RunReconstructCommand refuses a command line that lacks
  // --sinogram.
  std::vector<NamedPath> inputs = {{"--sinogram", *o.sinogramPath}};
  if (o.truthPath)
    inputs.push_back({"--truth", *o.truthPath});
  if (o.initialPath)
    inputs.push_back({"--initial", *o.initialPath});
  // The beam options can name files too, such as a geometry or vectors file, and these must be
  // protected from an --out with the same path.
  for (const NamedPath& input : BeamInputs(o.beam))
    inputs.push_back(input);
  std::vector<NamedPath> outputs;
  for (const std::string& path : o.outputs)
    outputs.push_back({"--out", path});
  CheckDistinctFiles(inputs, outputs);
  for (const std::string& path : o.outputs)
    CheckOutput(path);

  const Sinogram sinogram = ReadAnySinogram(*o.sinogramPath, o.beam, format, streams);
  const std::int32_t n = sinogram.geometry.cellCount;
  // Replaces the empty vector that RequestOf put there as a mark. For a method that does not use
  // start values the file is not opened at all, beyond the warning already given.
  if (o.initialPath && EntryOf(*method).Uses(MethodOption::kInitial))
    request.initial = ReadStartValues(*o.initialPath, n, format, streams);
  std::optional<std::vector<double>> truth;
  // Read before the work starts, so a truth of the wrong size does not surface after a long run.
  if (o.truthPath)
    truth = ReadTruth(*o.truthPath, n, format, streams);
  // Each thread's walker and stack, and the malloc arena it may have: as many threads as fit.
  const std::uint64_t run_bytes = ReconstructionBytes(n, std::int64_t(sinogram.values.size()));
  const std::uint64_t thread_bytes = HalfOpenWalker::Bytes(n) + ThreadReserveBytes();
  const int wanted = ThreadCount({threads_asked, {}, nullptr});
  // The need of a single thread: the data and one walker. Each further thread adds thread_bytes,
  // so the budget below for 4 threads is first + 3 * thread_bytes.
  const std::uint64_t first = run_bytes + HalfOpenWalker::Bytes(n);
  // The choice of threads is made with 64 MiB (64 << 20 bytes) on top of the first thread's need,
  // an addition the budget below does not include.
  const int threads = ThreadsThatFit(wanted, first + (std::uint64_t{64} << 20), thread_bytes,
                                     AvailableMemoryBytes());
  // Fewer threads change the time and not the values, so this is a notice and not an error.
  if (threads < wanted)
    Report(streams, "pelimor-cli reconstruct: " + std::to_string(threads) + " of the " +
                        std::to_string(wanted) + " threads fit in the memory available");
  // bp and fbp read the sums directly; only the iterative methods need a projector.
  const MemoryBudget budget{AvailableMemoryBytes(),
                            first + std::uint64_t(threads - 1) * thread_bytes};
  // Takes the request, the geometry and the budget together, because the matrix's size, and with
  // it the choice to store it, depends on all three. Its flags tell which defaults were filled in
  // and are worth a notice.
  const ReconstructionPlan plan =
      Checked([&] { return PlanReconstruction(request, sinogram.geometry, budget); });
  // A default that shapes the picture is announced, so a user who gave no --lambda can see the
  // weight and repeat it.
  if (plan.lambdaDefaulted)
    Report(streams, "pelimor-cli reconstruct: tv takes " +
                        DefaultTvLambdaText(sinogram.geometry, std::nullopt, format));
  if (plan.nonNegativeDefaulted)
    Report(streams, "pelimor-cli reconstruct: " + o.method +
                        " takes the floor at 0 (--allow-negative lets values go below 0)");
  // The text holds the reason why the matrix was not stored. The run goes on without it and does
  // not fail.
  if (plan.matrixRefused)
    Report(streams, "reconstruct: " + *plan.matrixRefused +
                        "; iterating without the matrix (--matrix-free)");
  // Comes after the input files were read, since the figures depend on the sinogram's size, and
  // before the matrix is built or any value computed.
  if (o.dryRun) {
    PrintPlan(plan, streams);
    return kExitOk;
  }
  // A copy, because the plan is const and the truth, the callback and the work options still have
  // to be added.
  ReconstructionOptions options = plan.options;
  options.truth = std::move(truth);

  ProgressLine progress(streams, interrupted);
  // Each iteration's record is reported as it is made, and none is kept.
  options.onIteration = [&](const IterationRecord& record, std::span<const double>) {
    if (!o.residuals)
      return;
    // The progress line is removed first, so the report does not end up on the same line.
    progress.Clear();
    ReportIteration(record, format, streams);
  };
  Reconstruction result;
  try {
    if (IsIterative(*method)) {
      // Declared before the projector and so destroyed after it; a projector made from the matrix
      // may still refer to it during the iterations.
      SystemMatrix a;
      std::unique_ptr<Projector> projector;
      if (plan.matrixFree) {
        projector = MakeMatrixFreeProjector(sinogram.geometry, threads);
      } else {
        const WorkOptions building = progress.Work(threads, "matrix: angle");
        BuildSystemMatrix(sinogram.geometry, building).swap(a);  // Eigen's assignment copies
        // Gets the same cancel as the building of the matrix, so an interrupt is seen during this
        // step as well.
        projector = MakeMatrixProjector(a, sinogram.geometry, threads, building.cancel);
      }
      options.work = progress.Work(threads, o.method + ": iteration");
      result = Reconstruct(*method, *projector, sinogram, options);
    } else {
      // bp and fbp take the sinogram itself, so neither a matrix nor a projector is made for them.
      options.work = progress.Work(threads, o.method + ": row");
      result = Reconstruct(*method, sinogram, options);
    }
  } catch (const ReconstructionDiverged& e) {
    // Divergence returns before WriteResult, so the outputs are left untouched, and it gives its
    // own exit status, not the one for a usage error.
    progress.Clear();
    Report(streams, "pelimor-cli reconstruct: " + o.method + ": " + e.what() +
                        IfRelaxed(*method, " (a smaller --relaxation may converge)") +
                        "; nothing written");
    return kExitNumberText;
  }
  progress.Clear();

  // The summary comes before the writing, so the figures have been shown even if an output then
  // fails.
  ReportResult(o, *method, result, format, streams);
  WriteResult(o.outputs, result.values, n, format, range, streams);
  return kExitOk;
}

}  // namespace

// Scans and volumes are recognised from the raw arguments, before parsing, because they have
// options of their own, such as --dxchange, that the rules here would reject as unknown. A scan is
// asked for first, so it wins if both tests hold.
int RunReconstructCommand(std::span<const std::string_view> args, const CliStreams& streams,
                          const volatile std::sig_atomic_t& interrupted) {
  if (AsksForScan(args))
    return RunScanCommand(args, streams, interrupted);
  if (AsksForVolume(args))
    return RunVolumeReconstructCommand(args, streams, interrupted);
  ReconstructOptions options;
  const std::string error = ParseReconstructOptions(args, options);
  if (!error.empty())
    return UsageError(streams, "reconstruct", error, kUsage);
  // Looked at before the check for --sinogram, so "reconstruct --help" works without an input.
  if (options.help)
    return ShowHelp(streams, std::string(kUsage) + std::string(kHelp));
  if (!options.sinogramPath)
    return UsageError(streams, "reconstruct", "--sinogram FILE is needed", kUsage);
  return RunTomographyCommand("reconstruct", streams, interrupted,
                              [&] { return Run(options, streams, interrupted); });
}

}  // namespace pelimor::cli
