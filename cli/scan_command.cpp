/*
 * Turns a measured scan, from a Data Exchange file or from TIFFs, into a volume of slices and
 * writes it to the files asked for. RunScanCommand parses the arguments into ScanOptions, answers
 * a parse error or a call for help, and otherwise lets Run do the work. Run goes from cheap to
 * costly: it checks the options, then the paths, then the shapes and the memory, and only then
 * reads rows block by block and reconstructs them. The volume stays in memory until the last slice
 * is done, and the outputs are encoded from it at the end. Bad input ends in a UsageFailure.
 */
#include "scan_command.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "array_files.h"
#include "files/tiff_file.h"
#include "option_parser.h"
#include "scan_input.h"
#include "terminal_text.h"
#include "text/number_text.h"
#include "tomography/runtime/memory.h"
#include "tomography/scan/scan_error.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// The command line as typed: values stay text until Run converts them, so defaults and given
// values pass through the same checks. An optional member records whether the option was given,
// which matters where absence has its own meaning, such as no outlier removal or all rows.
struct ScanOptions {
  std::optional<std::string> dxchange;
  std::optional<std::string> tiff, flats, darks, theta;
  std::optional<std::string> slices;
  std::string center = "auto";
  std::string centerMethod = "auto";
  std::string stripes = "none";
  std::string stripeSize = std::to_string(kDefaultStripeSize);
  std::optional<std::string> outliers;
  std::string outlierSize = "3";
  std::string average = "mean";
  std::string method = "fbp";
  std::string iterations = "100";
  std::string filter = "ramp";
  std::string interpolation = "linear";
  std::optional<std::string> threads;
  std::optional<std::string> decimalSeparator;
  std::vector<std::string> outputs;
  bool dryRun = false;
  bool help = false;
};

// Printed alone after a parse error and ahead of kHelp for --help, so it has to make sense by
// itself.
constexpr std::string_view kUsage =
    "usage: pelimor-cli reconstruct --dxchange FILE.h5\n"
    "       pelimor-cli reconstruct --tiff FILE --flats FILE --darks FILE\n"
    "           --theta FILE\n"
    "           [--slices A:B] [--center auto|C]\n"
    "           [--center-method auto|registration|search]\n"
    "           [--remove-stripes none|sorting|interpolation] [--stripe-size S]\n"
    "           [--remove-outliers T] [--outlier-size S] [--average mean|median]\n"
    "           [--method bp|fbp|sirt|art|sart|cgls|mlem|osem|tv] [--iterations N]\n"
    "           [--filter NAME] [--interpolation NAME] [--threads T] [--dry-run]\n"
    "           --out FILE.tif|.npy... [-h]\n";

// Starts with a blank line because it is always appended to kUsage.
constexpr std::string_view kHelp =
    "\n"
    "A measured parallel-beam scan, slice by slice: each detector row is\n"
    "normalised by the flats and darks, cleaned, turned into line integrals (-log)\n"
    "and reconstructed on a grid of columns x columns cells of one pixel, the\n"
    "rotation axis at its centre.\n"
    "\n"
    "      --dxchange FILE      a Data Exchange HDF5 file: /exchange/data (views,\n"
    "                           rows, columns), /exchange/data_white and\n"
    "                           /exchange/data_dark (frames, rows, columns),\n"
    "                           /exchange/theta (degrees)\n"
    "      --tiff FILE          or multi-page TIFFs: the projections, a page a view,\n"
    "      --flats FILE         the flats and\n"
    "      --darks FILE         the darks, and\n"
    "      --theta FILE         the views' angles in degrees, one a line\n"
    "      --slices A:B         the detector rows [A, B) (default all; as Python\n"
    "                           slices them)\n"
    "      --center auto|C      the column (from 0, fractional) onto which the axis\n"
    "                           projects, or auto (default): found on the middle\n"
    "                           slice\n"
    "      --center-method NAME auto (default: registration when two views lie 180\n"
    "                           degrees apart, else search), registration (of the\n"
    "                           opposite views) or search (FBPs scored by entropy)\n"
    "      --remove-stripes NAME\n"
    "                           none (default); sorting (Vo et al., Optics Express\n"
    "                           26, 28396, 2018, algorithm 3), against rings; or\n"
    "                           interpolation, for dead columns (the same paper's\n"
    "                           unresponsive stripes): each read between its\n"
    "                           neighbours\n"
    "      --stripe-size S      the sorting filter's width in columns, odd\n"
    "                           (default 21)\n"
    "      --remove-outliers T  zingers: a pixel of the normalised sinogram more\n"
    "                           than T from its window's median becomes the median\n"
    "      --outlier-size S     that window's side, odd (default 3)\n"
    "      --average NAME       of the flats and of the darks: mean (default) or\n"
    "                           median\n"
    "      --method NAME        as for a sinogram (default fbp; sart floors its\n"
    "                           values at 0); --iterations, --filter,\n"
    "                           --interpolation as there\n"
    "      --threads T          threads (default: every core); the same bits for any\n"
    "      --dry-run            print the memory the run would take, and stop\n"
    "      --out FILE           .tif: a 32-bit float TIFF, a page a slice; .npy:\n"
    "                           NumPy float64 (slices, columns, columns); may be\n"
    "                           repeated\n"
    "  -h, --help               this help\n"
    "\n"
    "The centre used goes to standard error. Pixels whose flat is not above the\n"
    "dark are reported and set from their row's neighbours. Every output is\n"
    "written once all the work is done; a refusal or Ctrl-C writes nothing.\n"
    "\n"
    "Example:\n"
    "  pelimor-cli reconstruct --dxchange scan.h5 --slices 0:4 \\\n"
    "      --remove-stripes interpolation --out volume.tif\n";

// Fills o from args and returns the parser's message, empty on success. On an error o may be
// partly filled, so the caller must look at the message first.
std::string ParseScanOptions(std::span<const std::string_view> args, ScanOptions& o) {
  // The rules refer to o's members, so parsing writes straight into them. --out has its own
  // action, since each use appends a path where the other valued options have a single place to
  // store into.
  const OptionRule rules[] = {
      ValueOption('\0', "dxchange", o.dxchange),
      ValueOption('\0', "tiff", o.tiff),
      ValueOption('\0', "flats", o.flats),
      ValueOption('\0', "darks", o.darks),
      ValueOption('\0', "theta", o.theta),
      ValueOption('\0', "slices", o.slices),
      ValueOption('\0', "center", o.center),
      ValueOption('\0', "center-method", o.centerMethod),
      ValueOption('\0', "remove-stripes", o.stripes),
      ValueOption('\0', "stripe-size", o.stripeSize),
      ValueOption('\0', "remove-outliers", o.outliers),
      ValueOption('\0', "outlier-size", o.outlierSize),
      ValueOption('\0', "average", o.average),
      ValueOption('\0', "method", o.method),
      ValueOption('\0', "iterations", o.iterations),
      ValueOption('\0', "filter", o.filter),
      ValueOption('\0', "interpolation", o.interpolation),
      ValueOption('\0', "threads", o.threads),
      ValueOption('\0', "decimal-separator", o.decimalSeparator),
      {'\0', "out", true, [&o](std::string_view v) { o.outputs.emplace_back(v); }},
      FlagOption('\0', "dry-run", o.dryRun),
      FlagOption('h', "help", o.help),
  };
  return ParseOptions(args, rules);
}

// Builds a whole .npy file in memory: magic, version, header length, header text, then the raw
// values. values must hold slices x n x n doubles, slice by slice, because the header says C order
// and nothing here compares the size with the shape.
std::string NpyVolume(std::span<const double> values, std::int64_t slices, std::int64_t n) {
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                       std::to_string(slices) + ", " + std::to_string(n) + ", " +
                       std::to_string(n) + "), }";
  // Six bytes of magic, two of version and two of header length come before the header text.
  const std::size_t preamble = 10;
  // Rounds preamble, header and closing newline up to a multiple of 64, so the data starts
  // aligned. For 4 slices of 2048 x 2048 the text has 68 characters: 10 + 68 + 1 = 79 rounds up to
  // 128, 49 spaces are added, and with the newline the header is 118 bytes long.
  const std::size_t padded = (preamble + header.size() + 1 + 63) / 64 * 64;
  header.append(padded - preamble - header.size() - 1, ' ');
  header += '\n';
  // The explicit length 8 keeps the final zero byte of the version, at which a plain C string
  // would end.
  std::string bytes("\x93NUMPY\x01\x00", 8);
  // The length is stored low byte first and counts the padding and the newline, so it has to be
  // taken after both are added.
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  const std::size_t start = bytes.size();
  bytes.resize(start + values.size() * sizeof(double));
  // The header promises little-endian doubles and the copy below swaps no bytes, so a big-endian
  // build must fail here.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(bytes.data() + start, values.data(), values.size() * sizeof(double));
  return bytes;
}

// Encodes the volume as one n x n page a slice. The values are narrowed to 32-bit floats in a
// second array, so the TIFF holds less precision than the .npy of the same run.
std::string TiffVolume(std::span<const double> values, std::int64_t slices, std::int64_t n) {
  std::vector<float> pages(values.size());
  std::transform(values.begin(), values.end(), pages.begin(),
                 [](double v) { return static_cast<float>(v); });
  try {
    return files::EncodeFloatTiffPages(pages, std::int32_t(n), std::int32_t(n), slices);
  } catch (const std::runtime_error& e) {
    // An encoder's refusal becomes a UsageFailure, the form in which the other refusals of this
    // command leave Run.
    throw UsageFailure(e.what());
  }
}

// Unwraps the result of a name lookup. An empty optional means the name was not known, and the
// message then quotes the user's text beside the valid choices.
template <typename T>
T Named(const std::optional<T>& value, std::string_view option, const std::string& text,
        std::string_view choices) {
  if (!value)
    throw UsageFailure(std::string(option) + " needs " + std::string(choices) + ", not '" + text +
                       "'");
  return *value;
}

// Formats with a point whatever --decimal-separator says; that option is used for reading numbers
// only.
std::string Text(double value) {
  return FormatReal(value, {'.'});
}

// Opens the one input the options describe and refuses mixtures. A Data Exchange file brings its
// own flats, darks and angles, so giving any of these options beside it is an error and is not
// silently ignored.
std::unique_ptr<ScanInput> OpenInput(const ScanOptions& o, const NumberFormat& format,
                                     const CliStreams& streams) {
  if (o.dxchange && o.tiff)
    throw UsageFailure("--dxchange and --tiff are two inputs; give one");
  if (o.dxchange) {
    for (const auto& [given, name] :
         {std::pair{o.flats, "--flats"}, {o.darks, "--darks"}, {o.theta, "--theta"}})
      if (given)
        throw UsageFailure(std::string(name) + " goes with --tiff; a Data Exchange file holds it");
    return OpenDataExchange(*o.dxchange);
  }
  if (!o.flats || !o.darks || !o.theta)
    throw UsageFailure("--tiff needs --flats, --darks and --theta too");
  // Only the degrees are kept from each line of the angle file, in file order, as the views are
  // matched to the angles by position.
  std::vector<double> theta;
  for (const Angle& angle : ReadAngleFile(*o.theta, format, streams))
    theta.push_back(angle.degrees);
  return OpenTiffScan(*o.tiff, *o.flats, *o.darks, std::move(theta));
}

// Reports the pixels of all blocks in one message. The count is complete but at most eight
// positions are listed: nine bad pixels give eight positions and then " ...".
void ReportBadPixels(const std::vector<BadFlatPixel>& bad, const ScanNames& names,
                     const CliStreams& streams) {
  if (bad.empty())
    return;
  std::string text = "pelimor-cli reconstruct: " + std::to_string(bad.size()) +
                     (bad.size() == 1 ? " pixel" : " pixels") + " of " + names.flats +
                     " not above " + names.darks + ", set from their row's neighbours:";
  for (std::size_t j = 0; j < std::min<std::size_t>(bad.size(), 8); ++j)
    text +=
        " (row " + std::to_string(bad[j].row) + ", column " + std::to_string(bad[j].column) + ")";
  if (bad.size() > 8)
    text += " ...";
  Report(streams, text);
}

// Does the run and returns the exit status. A refusal is thrown; only divergence of an iterative
// method is turned into a status here.
int Run(const ScanOptions& o, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  // Comes first because the outlier threshold, the centre and the angle file are all read with
  // this format.
  const NumberFormat format = FormatOption(o.decimalSeparator);
  // A dry run writes nothing, so it may go without --out; its estimate then counts no output
  // files.
  if (o.outputs.empty() && !o.dryRun)
    throw UsageFailure("--out FILE.tif or FILE.npy is needed");
  for (const std::string& path : o.outputs) {
    const ArrayFile kind = ArrayFileOf(path);
    if (kind != ArrayFile::kTiff && kind != ArrayFile::kNpy)
      throw UsageFailure("--out '" + path + "' must end in .tif, .tiff or .npy");
  }
  const Method method = Named(MethodFromName(o.method), "--method", o.method,
                              "bp, fbp, sirt, art, sart, cgls, mlem, osem or tv");
  ReconstructionOptions options;
  options.iterations = IntegerOption("--iterations", o.iterations);
  // The count is converted for every method, but the lower bound applies to the iterative ones
  // alone, since the others do not iterate.
  if (IsIterative(method) && options.iterations < 1)
    throw UsageFailure("--iterations needs at least 1, not " + o.iterations);
  options.filter = Named(FilterFromName(o.filter), "--filter", o.filter, FilterNames());
  options.interpolation = Named(InterpolationFromName(o.interpolation), "--interpolation",
                                o.interpolation, InterpolationNames());
  // As for a sinogram: sart's floor at 0.
  options.iterative.nonNegative = DefaultNonNegative(method);
  ScanPreprocessing prep;
  prep.average = Named(FieldAverageFromName(o.average), "--average", o.average, "mean or median");
  prep.stripes =
      Named(StripeMethodFromName(o.stripes), "--remove-stripes", o.stripes, StripeMethodNames());
  prep.stripeSize = IntegerOption("--stripe-size", o.stripeSize);
  prep.outlierSize = IntegerOption("--outlier-size", o.outlierSize);
  // Without --remove-outliers the threshold keeps the default of ScanPreprocessing, though
  // --outlier-size is still converted and checked.
  if (o.outliers)
    prep.outlierThreshold = double(RealOption("--remove-outliers", *o.outliers, format));
  try {
    CheckPreprocessing(prep);
  } catch (const ScanError& e) {
    throw UsageFailure(e.what());
  }
  // The name is checked even when --center gives a number and no search will take place, so a
  // misspelling is still refused.
  const CenterMethod center_method = Named(CenterMethodFromName(o.centerMethod), "--center-method",
                                           o.centerMethod, "auto, registration or search");
  // Stays empty for auto and is filled in once a slice has been read. The finite test comes after
  // the conversion to double, so a value that becomes infinite there is refused too.
  std::optional<double> center;
  if (o.center != "auto") {
    center = double(RealOption("--center", o.center, format));
    if (!std::isfinite(*center))
      throw UsageFailure("--center needs auto or a finite column, not '" + o.center + "'");
  }
  const int threads = ThreadsOption(o.threads);

  // Each path travels with its option's name, so that a clash between files can be reported in the
  // user's terms.
  std::vector<NamedPath> inputs;
  for (const auto& [given, name] : {std::pair{o.dxchange, "--dxchange"},
                                    {o.tiff, "--tiff"},
                                    {o.flats, "--flats"},
                                    {o.darks, "--darks"},
                                    {o.theta, "--theta"}})
    if (given)
      inputs.push_back({name, *given});
  if (inputs.empty())
    throw UsageFailure("--dxchange FILE or --tiff FILE is needed");
  std::vector<NamedPath> outputs;
  for (const std::string& path : o.outputs)
    outputs.push_back({"--out", path});
  // The paths are checked before the input is opened, so a bad output name costs no reading and no
  // reconstruction.
  CheckDistinctFiles(inputs, outputs);
  for (const std::string& path : o.outputs)
    CheckOutput(path);

  const std::unique_ptr<ScanInput> input = OpenInput(o, format, streams);
  const StackShape& shape = input->Projections();
  try {
    // Must precede the arithmetic below, which divides by a product of these dimensions.
    CheckScanShapes(shape, input->Flats(), input->Darks(), input->Theta(), input->Names());
  } catch (const ScanError& e) {
    throw UsageFailure(e.what());
  }
  const std::int64_t views = shape[0], rows = shape[1], columns = shape[2];
  // Half open, like the option: 2:6 gives first 2, last 6 and a count of 4.
  RowRange range{0, rows};
  if (o.slices) {
    try {
      range = ParseRowRange(*o.slices, rows, "--slices");
    } catch (const ScanError& e) {
      throw UsageFailure(e.what());
    }
  }
  const std::int64_t count = range.last - range.first;
  // Blocks of rows of about 256 MiB of projections, at least one row.
  const std::int64_t row_bytes = views * columns * 8;
  // A row takes 8 bytes for each view and column. With 1500 views of 2048 columns that is
  // 24,576,000 bytes, so 268,435,456 / 24,576,000 gives blocks of 10 rows. The upper bound cuts
  // this to 4 when only 4 slices are wanted, and the lower bound keeps a very large row from
  // giving 0, with which the loop below would never advance.
  const std::int64_t block_rows = std::clamp<std::int64_t>((256 << 20) / row_bytes, 1, count);
  const std::uint64_t output_bytes = std::uint64_t(count * columns * columns) * 8;
  // Each output counts as a full volume of doubles, which is what NpyVolume builds; a TIFF of the
  // same volume has values half that size. For 4 slices of 2048 x 2048 this is 128 MiB an output.
  const std::uint64_t needed =
      ScanMemoryBytes(views, columns, block_rows, input->Flats()[0], input->Darks()[0], count) +
      output_bytes * o.outputs.size();
  const std::uint64_t available = AvailableMemoryBytes();
  const std::string plan = "pelimor-cli reconstruct: " + std::to_string(count) + " slices of " +
                           std::to_string(columns) + " x " + std::to_string(columns) + " from " +
                           std::to_string(views) + " views take about " + MebibyteText(needed);
  // Placed after the input is opened, as the estimate needs its shape, and before the refusal
  // below, so a dry run still answers when the scan would not fit. An available figure of 0 is
  // taken as unknown: it is not printed and refuses nothing.
  if (o.dryRun) {
    Report(streams, plan + (available > 0 ? " (" + MebibyteText(available) + " available)" : ""));
    return kExitOk;
  }
  if (available > 0 && needed > available)
    throw UsageFailure(plan + ", more than the " + MebibyteText(available) +
                       " available; fewer --slices would fit");

  // Reads n rows from first on and averages the flat and dark frames for those rows only. The
  // buffers belong to the caller and are overwritten by each call, so a block is finished with
  // before the next one is read.
  auto read_block = [&](std::int64_t first, std::int64_t n, std::vector<double>& projections,
                        std::vector<double>& flat, std::vector<double>& dark) {
    CheckInterrupt();
    projections = input->ProjectionRows(first, n);
    flat = AverageFrames(input->FlatRows(first, n), input->Flats()[0], prep.average);
    dark = AverageFrames(input->DarkRows(first, n), input->Darks()[0], prep.average);
    return ScanRows{views, n, columns, first, projections, flat, dark};
  };
  ProgressLine progress(streams, interrupted);
  std::vector<double> projections, flat, dark;
  // Gathered over all blocks and reported once at the end, so that messages do not break into the
  // progress line.
  std::vector<BadFlatPixel> bad;
  try {
    if (!center) {
      // The centre is found on a single row, with the same preprocessing as the slices, and then
      // used for all of them. Bad pixels of this read are not collected, because the loop below
      // reads every row of the range and would count them twice.
      const std::int64_t row = CenterRow(range);
      const ScanRows block = read_block(row, 1, projections, flat, dark);
      center = FindScanCenter(block, row, prep, input->Theta(), center_method,
                              progress.Work(threads, "centre on slice " + std::to_string(row)));
      progress.Clear();
      Report(streams, "pelimor-cli reconstruct: centre " + Text(*center) + " (found on slice " +
                          std::to_string(row) + ")");
    } else {
      Report(streams, "pelimor-cli reconstruct: centre " + Text(*center));
    }
    // The reconstructor gets the threads and the interrupt flag but an empty progress callback,
    // since progress is counted here in whole slices. It can only be built once the centre is
    // known, and one serves every slice because angles, centre and method do not change.
    options.work = {threads, {}, InterruptFlag()};
    const ScanReconstructor reconstructor(columns, input->Theta(), *center, method, options);
    std::vector<double> volume;
    // Reserving the full size avoids regrowth, which would for a moment hold two copies of a large
    // volume and exceed the estimate.
    volume.reserve(std::size_t(count * columns * columns));
    // The last block may be shorter: rows 2 to 24 in blocks of 10 are read as 2-11, 12-21 and
    // 22-24.
    for (std::int64_t first = range.first; first < range.last; first += block_rows) {
      const std::int64_t n = std::min(block_rows, range.last - first);
      const ScanRows block = read_block(first, n, projections, flat, dark);
      // Asked once a block and not once a slice, so each pixel is listed once.
      const std::vector<BadFlatPixel> found = BadFlatPixelsOf(block);
      bad.insert(bad.end(), found.begin(), found.end());
      for (std::int64_t row = first; row < first + n; ++row) {
        CheckInterrupt();
        // The label gives the detector row and the position in the range: with --slices 2:6 the
        // last one reads "slice 5 (4 of 4)".
        const WorkOptions work = progress.Work(threads, "slice " + std::to_string(row) + " (" +
                                                            std::to_string(row - range.first + 1) +
                                                            " of " + std::to_string(count) + ")");
        (void)work;
        const std::vector<double> slice = reconstructor.Slice(ScanSinogram(block, row, prep));
        // Slices are appended in row order, the layout both encoders expect.
        volume.insert(volume.end(), slice.begin(), slice.end());
        work.progress(row - range.first + 1, count);
      }
    }
    progress.Clear();
    ReportBadPixels(bad, input->Names(), streams);
    // Every file is encoded and added before Write is called, so a volume that one format cannot
    // hold stops the run before any output is written.
    Outputs out(streams, &progress);
    for (const std::string& path : o.outputs) {
      const bool npy = ArrayFileOf(path) == ArrayFile::kNpy;
      out.Add(path, npy ? NpyVolume(volume, count, columns) : TiffVolume(volume, count, columns),
              path + ": " + std::to_string(count) + " x " + std::to_string(columns) + " x " +
                  std::to_string(columns));
    }
    out.Write();
  } catch (const ScanError& e) {
    progress.Clear();
    throw UsageFailure(e.what());
  } catch (const ReconstructionDiverged& e) {
    // Divergence is a numerical result and not a wrong option, so it has its own exit status. It
    // arises while slices are computed, before any output is prepared.
    progress.Clear();
    Report(streams, "pelimor-cli reconstruct: " + o.method + ": " + e.what() + "; nothing written");
    return kExitNumberText;
  }
  return kExitOk;
}

}  // namespace

// Tells from the raw arguments, before any parsing, whether they name a scan input. Both spellings
// count, "--tiff FILE" and "--tiff=FILE"; the "=" in the prefix test keeps longer option names
// from matching.
bool AsksForScan(std::span<const std::string_view> args) {
  return std::any_of(args.begin(), args.end(), [](std::string_view a) {
    return a == "--dxchange" || a.starts_with("--dxchange=") || a == "--tiff" ||
           a.starts_with("--tiff=");
  });
}

// A parse error is answered before --help, and --help before Run, so help needs no input or output
// options. The lambda holds references to the local options, which live until RunTomographyCommand
// returns.
int RunScanCommand(std::span<const std::string_view> args, const CliStreams& streams,
                   const volatile std::sig_atomic_t& interrupted) {
  ScanOptions options;
  const std::string error = ParseScanOptions(args, options);
  if (!error.empty())
    return UsageError(streams, "reconstruct", error, kUsage);
  if (options.help)
    return ShowHelp(streams, std::string(kUsage) + std::string(kHelp));
  return RunTomographyCommand("reconstruct", streams, interrupted,
                              [&] { return Run(options, streams, interrupted); });
}

}  // namespace pelimor::cli
