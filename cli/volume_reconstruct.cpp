/*
 * Turns the arguments of a volume reconstruction into text options, checks them, reconstructs the
 * volume and writes it. The entry function parses and answers help or a missing option itself,
 * then hands Run to RunTomographyCommand, which turns thrown failures into an exit status. Run
 * goes from cheap to costly: names and paths, the geometry, numeric options, the memory estimate,
 * then the large arrays and the work. The parsed geometry fixes the shapes the arrays must have
 * and the estimate of memory. Both fdk and the iterative methods end in one volume of doubles,
 * which the error figures and the encoders share.
 */
#include "volume_reconstruct.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "array_files.h"
#include "files/npy_file.h"
#include "files/tiff_file.h"
#include "option_parser.h"
#include "terminal_text.h"
#include "tomography/files/volume_geometry_file.h"
#include "tomography/reconstruction/fdk.h"
#include "tomography/reconstruction/volume_iterative.h"
#include "tomography/runtime/memory.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// 2^28 bytes, or 256 MiB: the limit handed to ReadSmallFile for the geometry text.
constexpr std::size_t kMaxGeometryFileBytes = std::size_t{1} << 28;

// Printed alone with a command line error, and ahead of kHelp for --help.
constexpr std::string_view kUsage =
    "usage: pelimor-cli reconstruct --projections FILE.npy --geometry-file FILE.json\n"
    "                               [--method fdk|sirt|cgls|os-sart|mlem|osem|tv]\n"
    "                               [--iterations N] [--filter NAME] [--relaxation R]\n"
    "                               [--nonnegative] [--clip LO:HI] [--subsets S]\n"
    "                               [--lambda L] [--initial FILE.npy] [--tolerance T]\n"
    "                               [--truth FILE.npy] [--threads T] [--float32]\n"
    "                               [--out FILE.npy|.tif]... [--dry-run] [-h]\n";

constexpr std::string_view kHelp =
    "\n"
    "A volume (slices, rows, columns) from the projections (views, rows, columns) of\n"
    "the 3D geometry the JSON file states (pelimor-cli project --geometry-out writes\n"
    "one).\n"
    "\n"
    "      --projections FILE   .npy of float64 or float32, (views, rows, columns)\n"
    "      --geometry-file FILE the scan's geometry\n"
    "      --method NAME        fdk (default; circular orbits), sirt, cgls, os-sart,\n"
    "                           mlem, osem or tv (any geometry)\n"
    "      --iterations N       iterations of the iterative methods (default 100)\n"
    "      --filter NAME        fdk's filter: ramp (default), shepp-logan, cosine,\n"
    "                           hamming, hann\n"
    "      --relaxation R       sirt and os-sart (default 1)\n"
    "      --nonnegative        sirt, os-sart and tv: no value below 0\n"
    "      --clip LO:HI         sirt and os-sart: every value held in [LO, HI]\n"
    "      --subsets S          os-sart and osem: subsets of consecutive views\n"
    "                           (default: 20 views a subset)\n"
    "      --lambda L           tv's weight (default 2 L^2 M / 90, M views)\n"
    "      --initial FILE.npy   the volume the iterations start from\n"
    "      --tolerance T        stop once an iteration changes the objective by at\n"
    "                           most T times its size\n"
    "      --truth FILE.npy     the true volume: RMSE and the largest error reported\n"
    "      --threads T          threads (default: every core); results do not depend\n"
    "                           on it\n"
    "      --float32            keep the projections, fdk's filtered views and the\n"
    "                           volume in single precision (every sum in double) and\n"
    "                           write float32\n"
    "      --out FILE           .npy: (slices, rows, columns); .tif: a 32-bit float\n"
    "                           TIFF, one page a slice\n"
    "      --dry-run            the memory the run needs, and nothing else\n"
    "  -h, --help               this help\n"
    "\n"
    "Every output is written once all the work is done; Ctrl-C before that writes\n"
    "nothing (exit 130).\n";

// Values stay as text until Run knows the method, so the text of an option the method does not use
// is never converted: a malformed --lambda beside fdk brings a notice, not a failure.
struct VolumeOptions {
  // Empty means not given; Run supplies the defaults.
  std::optional<std::string> projections, geometry, method, iterations, filter, relaxation, clip,
      subsets, lambda, initial, truth, threads, tolerance;
  bool nonNegative = false, float32 = false, dryRun = false, help = false;
  std::vector<std::string> outputs;
  // Long names of the options met while parsing, from which Run tells the user what the method
  // ignores.
  std::vector<std::string> given;
};

// Fills o through the rules' callbacks and returns ParseOptions' error text, empty on success. The
// callbacks hold references into o, so they are used only within this call.
std::string Parse(std::span<const std::string_view> args, VolumeOptions& o) {
  const OptionRule rules[] = {
      ValueOption('\0', "projections", o.projections),
      ValueOption('\0', "geometry-file", o.geometry),
      ValueOption('\0', "method", o.method),
      ValueOption('\0', "iterations", o.iterations),
      ValueOption('\0', "filter", o.filter),
      ValueOption('\0', "relaxation", o.relaxation),
      FlagOption('\0', "nonnegative", o.nonNegative),
      ValueOption('\0', "clip", o.clip),
      ValueOption('\0', "subsets", o.subsets),
      ValueOption('\0', "lambda", o.lambda),
      ValueOption('\0', "tolerance", o.tolerance),
      ValueOption('\0', "initial", o.initial),
      ValueOption('\0', "truth", o.truth),
      ValueOption('\0', "threads", o.threads),
      FlagOption('\0', "float32", o.float32),
      {'\0', "out", true, [&o](std::string_view v) { o.outputs.emplace_back(v); }},
      FlagOption('\0', "dry-run", o.dryRun),
      FlagOption('h', "help", o.help),
  };
  std::vector<OptionRule> noted(std::begin(rules), std::end(rules));
  // Wraps each rule so that its name is noted before its own action runs. The capture moves the
  // old action out before the assignment replaces it, so the new one calls the former action and
  // not itself.
  for (OptionRule& rule : noted)
    rule.apply = [&o, name = rule.longName, apply = std::move(rule.apply)](std::string_view v) {
      o.given.emplace_back(name);
      apply(v);
    };
  return ParseOptions(args, noted);
}

// Which options each method takes; the rest are named on standard error and ignored.
bool Uses(std::string_view method, std::string_view option) {
  // Expects a name Run has already accepted: any text other than fdk counts as iterative here.
  const bool fdk = method == "fdk";
  if (option == "filter")
    return fdk;
  if (option == "iterations" || option == "initial" || option == "tolerance")
    return !fdk;
  if (option == "relaxation" || option == "clip")
    return method == "sirt" || method == "os-sart";
  if (option == "nonnegative")
    return method == "sirt" || method == "os-sart" || method == "tv";
  if (option == "subsets")
    return method == "os-sart" || method == "osem";
  if (option == "lambda")
    return method == "tv";
  // Options not listed above, such as --threads or --out, serve all methods and bring no notice.
  return true;
}

// Slowest axis first, as the .npy file lays it out. The same shape is demanded of --truth and
// --initial, so their values line up with the result index by index.
std::vector<std::int64_t> VolumeShapeOf(const VolumeGeometry& g) {
  return {g.volume.slices, g.volume.rows, g.volume.columns};
}

// Encodes the whole file in memory. Run has refused other extensions by now, so whatever is not
// TIFF is written as .npy.
std::string VolumeBytes(const std::string& path, std::span<const double> volume,
                        const VolumeGeometry& g, bool float32) {
  const std::vector<std::int64_t> shape = VolumeShapeOf(g);
  if (ArrayFileOf(path) == ArrayFile::kTiff) {
    // A TIFF is single precision with or without --float32; only the .npy output can keep doubles.
    const std::vector<float> values(volume.begin(), volume.end());
    // Width, height, then pages: the reverse of the order in shape.
    return files::EncodeFloatTiffPages(values, g.volume.columns, g.volume.rows, g.volume.slices);
  }
  if (float32) {
    const std::vector<float> values(volume.begin(), volume.end());
    return files::EncodeNpyArray(values, shape);
  }
  return files::EncodeNpyArray(volume, shape);
}

// The bytes the run holds at its peak, besides the program.
std::uint64_t PeakBytes(const VolumeGeometry& g, std::string_view method, bool float32,
                        int threads) {
  // Bytes per stored value. For fdk on 512 x 512 x 512 voxels the volume terms come to 16 bytes a
  // voxel with --float32, or 2 GiB, and to 24 bytes a voxel without it, or 3 GiB.
  const std::uint64_t value = float32 ? 4 : 8;
  // Widened to 64 bits before the products below, which would overflow 32 bits at ordinary scan
  // sizes.
  const auto rays = std::uint64_t(g.Rays()), voxels = std::uint64_t(g.volume.Voxels());
  if (method == "fdk") {
    // The projections (filtered where they lie), the volume, its copy in double and its file,
    // and a thread's slab of sums and view buffer.
    const std::uint64_t per_thread =
        std::uint64_t(g.volume.columns) * std::uint64_t(g.volume.slices) * 8 +
        std::uint64_t(g.RaysPerView()) * value;
    return rays * value + voxels * (2 * value + 8) +
           std::uint64_t(std::max(threads, 1)) * per_thread;
  }
  // A few volumes and projections in doubles, beside the projector's buffers.
  return ProjectionRunBytes(g, threads) + 4 * voxels * 8 + 3 * rays * 8;
}

// Needs both projections and geometry set, as it dereferences them unchecked; the caller makes
// sure of that. Failures leave as exceptions, and a returned status means the run or the dry run
// came to its end.
int Run(const VolumeOptions& o, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  const std::string method = o.method.value_or("fdk");
  // fdk is tested first because it is not one of the iterative methods looked up by name. The
  // later dereference of the same lookup relies on this check.
  if (method != "fdk" && !VolumeMethodFromName(method))
    throw UsageFailure("--method '" + method +
                       "' is not known (fdk, sirt, cgls, os-sart, mlem, osem, tv)");
  for (const std::string& option : o.given)
    if (!Uses(method, option))
      Report(streams, "pelimor-cli reconstruct: --" + option + " is ignored: " + method +
                          " does not use it");
  const int threads = ThreadsOption(o.threads);
  const NumberFormat format = FormatOption(std::nullopt);

  std::vector<NamedPath> inputs{{"--projections", *o.projections},
                                {"--geometry-file", *o.geometry}};
  if (o.truth)
    inputs.push_back({"--truth", *o.truth});
  // An ignored --initial is never opened, so it may name the same file as an output.
  if (o.initial && Uses(method, "initial"))
    inputs.push_back({"--initial", *o.initial});
  std::vector<NamedPath> outputs;
  for (const std::string& path : o.outputs) {
    const ArrayFile kind = ArrayFileOf(path);
    if (kind != ArrayFile::kNpy && kind != ArrayFile::kTiff)
      throw UsageFailure("--out '" + path + "' must end in .npy, .tif or .tiff");
    outputs.push_back({"--out", path});
  }
  CheckDistinctFiles(inputs, outputs);

  const std::string text =
      ReadSmallFile(*o.geometry, "--geometry-file", kMaxGeometryFileBytes, streams);
  VolumeGeometry g;
  try {
    g = ParseVolumeGeometryJson(text);
  } catch (const GeometryError& e) {
    // Adds the option and the file to the parser's reason, which by itself would not say where the
    // geometry came from.
    throw UsageFailure("--geometry-file " + NameOf(*o.geometry) + ": " + e.what());
  }
  if (method == "fdk")
    CircularScanOf(g);  // refuses other orbits before any work

  std::optional<Filter> filter = Filter::kRamp;
  if (o.filter && method == "fdk") {
    filter = FilterFromName(*o.filter);
    // Filter::kNone is refused like an unknown name. Past this check filter holds a value, which
    // the fdk branch dereferences.
    if (!filter || *filter == Filter::kNone)
      throw UsageFailure("--filter '" + *o.filter +
                         "' is not known (ramp, shepp-logan, cosine, hamming, hann)");
  }
  VolumeIterativeOptions iterative;
  std::int32_t iterations = 100;
  if (o.iterations && Uses(method, "iterations")) {
    iterations = IntegerOption("--iterations", *o.iterations);
    // 0 is accepted: the loop is then skipped and the iteration's starting values become the
    // result.
    if (iterations < 0)
      throw UsageFailure("--iterations must be 0 or more (it is " + *o.iterations + ")");
  }
  if (o.relaxation && Uses(method, "relaxation"))
    iterative.relaxation = double(RealOption("--relaxation", *o.relaxation, format));
  if (o.subsets && Uses(method, "subsets"))
    iterative.subsets = IntegerOption("--subsets", *o.subsets);
  if (o.lambda && Uses(method, "lambda"))
    iterative.lambda = double(RealOption("--lambda", *o.lambda, format));
  if (o.clip && Uses(method, "clip")) {
    const std::optional<GreyRange> range = RangeOption(o.clip, format);
    iterative.clip = ValueRange{range->black, range->white};
  }
  iterative.nonNegative = o.nonNegative;
  std::optional<double> tolerance;
  if (o.tolerance && Uses(method, "tolerance")) {
    tolerance = double(RealOption("--tolerance", *o.tolerance, format));
    // Written as a negated comparison so that NaN, for which >= is false, is refused as well;
    // isfinite then catches infinity.
    if (!(*tolerance >= 0) || !std::isfinite(*tolerance))
      throw UsageFailure("--tolerance must be finite and 0 or more (it is " + *o.tolerance + ")");
  }

  WorkOptions asked;
  asked.threads = threads;
  // ThreadCount settles how many threads a request of 0 means, because the estimate grows with
  // each thread's buffers.
  const std::uint64_t peak = PeakBytes(g, method, o.float32, ThreadCount(asked));
  // 0 stands for an unknown amount: the dry run then leaves the figure out and the refusal below
  // is skipped.
  const std::uint64_t available = AvailableMemoryBytes();
  // Comes before the memory refusal, so a run too large for this machine still gets its figure.
  // Neither the projections nor the outputs are touched.
  if (o.dryRun) {
    std::fputs(
        ("volume: " + std::to_string(g.volume.slices) + " x " + std::to_string(g.volume.rows) +
         " x " + std::to_string(g.volume.columns) + "\nprojections: " + std::to_string(g.Views()) +
         " x " + std::to_string(g.detectorRows) + " x " + std::to_string(g.detectorColumns) +
         "\npeak: at most " + MebibyteText(peak) +
         (available ? " of the " + MebibyteText(available) + " available" : "") + "\n")
            .c_str(),
        streams.out);
    // Output is buffered, so a failed write, such as to a full disk, may show only at the flush.
    return std::fflush(streams.out) == 0 ? kExitOk : kExitUsage;
  }
  // Refuses before the big arrays are allocated rather than failing part way through the work.
  if (available != 0 && peak > available)
    throw UsageFailure("the run may need " + MebibyteText(peak) + ", more than the " +
                       MebibyteText(available) + " of memory available");
  for (const std::string& path : o.outputs)
    CheckOutput(path);

  const std::vector<std::int64_t> projection_shape{g.Views(), g.detectorRows, g.detectorColumns};
  // Only fdk has a single precision path. The other methods read doubles even with --float32, and
  // just their result is rounded. One of the two projection vectors therefore stays empty.
  const bool single = o.float32 && method == "fdk";
  std::vector<double> projections;
  std::vector<float> single_projections;
  if (single)
    single_projections =
        ReadNpyVolumeSingle(*o.projections, projection_shape, "--projections", streams);
  else
    projections = ReadNpyVolume(*o.projections, projection_shape, "--projections", streams);
  std::vector<double> truth;
  // Read before the reconstruction, so that a bad file or a wrong shape fails at once and not
  // after long work.
  if (o.truth)
    truth = ReadNpyVolume(*o.truth, VolumeShapeOf(g), "--truth", streams);
  if (o.initial && Uses(method, "initial"))
    iterative.initial = ReadNpyVolume(*o.initial, VolumeShapeOf(g), "--initial", streams);

  ProgressLine progress(streams, interrupted);
  std::vector<double> volume;
  std::string summary;
  if (method == "fdk") {
    const WorkOptions work = progress.Work(threads, "fdk");
    // The projections are moved in because Fdk filters them where they lie; a copy would add
    // another full set to the peak. They must not be used after this.
    if (single) {
      const std::vector<float> values =
          Fdk(CircularScanOf(g), std::move(single_projections), *filter, work);
      // Widened so that the steps below handle one type. PeakBytes counts this copy.
      volume.assign(values.begin(), values.end());
    } else {
      volume = Fdk(g, std::move(projections), *filter, work);
    }
    summary = "fdk: " + std::to_string(g.volume.slices) + " x " + std::to_string(g.volume.rows) +
              " x " + std::to_string(g.volume.columns) + " voxels from " +
              std::to_string(g.Views()) + " views";
  } else {
    WorkOptions work = progress.Work(threads, method);
    const VolumeProjector projector(g, threads);
    // Set before the iteration is built, so that Ctrl-C can already stop projections made while
    // building it.
    projector.SetCancel(work.cancel);
    std::unique_ptr<VolumeIteration> run;
    try {
      // run is declared after projector and is therefore destroyed before it; keep that order, as
      // the iteration is built on the projector.
      run = MakeVolumeIteration(*VolumeMethodFromName(method), projector, projections, iterative);
    } catch (const std::invalid_argument& e) {
      // RunTomographyCommand reports UsageFailure as a bad command line, so a refused option value
      // has to be translated into one.
      throw UsageFailure(e.what());
    }
    std::int32_t done = 0;
    while (done < iterations) {
      const double before = run->Objective();
      run->Iterate();
      ++done;
      if (work.progress)
        work.progress(done, iterations);
      // Compares the objective on either side of one iteration. With --tolerance 0.01, a step from
      // 100 to 99.5 changes it by 0.5, within about 1, and ends the loop; done already includes
      // that step.
      if (ObjectiveSettled(tolerance, before, run->Objective()))
        break;
    }
    volume = run->Values();
    summary = method + ": " + std::to_string(done) + " iterations, residual " +
              FormatReal(run->Residual(), format);
  }
  // Rounds before the comparison with the truth, so the reported errors describe the values that
  // are written: 0.1 becomes about 0.1000000015. Values from single precision fdk pass through
  // unchanged.
  if (o.float32)
    for (double& v : volume)
      v = double(float(v));
  progress.Clear();
  Report(streams, summary);
  // Empty means --truth was not given.
  if (!truth.empty()) {
    const ErrorFigures e = CompareWithTruth(volume, truth);
    Report(streams, "RMSE " + FormatReal(e.rmse, format) + ", largest error " +
                        FormatReal(e.maxError, format));
  }
  // Add only gathers encoded bytes; the files change in Write, after every output has been
  // encoded.
  Outputs out(streams, &progress);
  for (const std::string& path : o.outputs)
    out.Add(path, VolumeBytes(path, volume, g, o.float32));
  out.Write();
  return kExitOk;
}

}  // namespace

// Looks at the raw arguments, since the choice of command comes before parsing.
bool AsksForVolume(std::span<const std::string_view> args) {
  const auto given = [&args](std::string_view name) {
    return std::any_of(args.begin(), args.end(), [name](std::string_view a) {
      // Accepts the bare name or the name followed by '=', so --projections=a.npy matches and
      // --projections-x does not. The size test comes first to keep the index within the text.
      return a.starts_with(name) && (a.size() == name.size() || a[name.size()] == '=');
    });
  };
  // A 2D sinogram may take its beam from a geometry file too.
  return given("--projections") || (given("--geometry-file") && !given("--sinogram"));
}

int RunVolumeReconstructCommand(std::span<const std::string_view> args, const CliStreams& streams,
                                const volatile std::sig_atomic_t& interrupted) {
  VolumeOptions options;
  const std::string error = Parse(args, options);
  if (!error.empty())
    return UsageError(streams, "reconstruct", error, kUsage);
  // Help is answered before the required options are checked, so -h works alone; a parse error
  // still comes first.
  if (options.help)
    return ShowHelp(streams, std::string(kUsage) + std::string(kHelp));
  // With both missing, --projections is the one named.
  if (!options.projections || !options.geometry)
    return UsageError(
        streams, "reconstruct",
        std::string(options.projections ? "--geometry-file FILE.json" : "--projections FILE.npy") +
            " is needed",
        kUsage);
  return RunTomographyCommand("reconstruct", streams, interrupted,
                              [&] { return Run(options, streams, interrupted); });
}

}  // namespace pelimor::cli
