/*
 * Turns the words after "project" into ray sums of a 3D volume and writes them out as files.
 * RunProjectCommand parses the option texts into a ProjectOptions, answers a parse error or --help
 * itself and hands the rest to Run through RunTomographyCommand. Run settles conflicts between
 * options and file names first, then takes the volume's shape, builds the geometry on it, weighs
 * the memory, computes the sums and gathers the outputs for one write at the end. Option values
 * stay text until the helpers here convert them; bad input leaves a helper as an exception, not as
 * a return value.
 */
#include "project_command.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "array_files.h"
#include "beam_physics.h"
#include "files/npy_file.h"
#include "files/tiff_file.h"
#include "option_parser.h"
#include "terminal_text.h"
#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/phantom3d.h"
#include "tomography/projection/projector3d.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/projection/volume_noise.h"
#include "tomography/runtime/memory.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// The values are kept as typed. An empty optional means "not given", which the checks in
// GeometryOf and Run must tell apart from a value that equals the default. The parsing rules write
// into these fields by reference, so the object has to stay in place while ParseProjectOptions
// runs.
struct ProjectOptions {
  std::optional<std::string> volumePath, phantom, cells, shape, blockLength;
  std::string geometry = "cone";
  std::optional<std::string> angles, angleFile, sourceDistance, detectorDistance, detectorShape,
      pitch, detectorOffset, helicalPitch, detector, vectorsPath;
  // Filled through the rules that AddMeasurementRules appends. Run reads its analytic flag
  // directly and gets the optional noise from it through NoiseOf.
  MeasurementOptions measurement;
  std::optional<std::string> threads, geometryOut, matrixPath;
  // A list, since --out may be repeated; Run encodes the files in the order given.
  std::vector<std::string> outputs;
  bool dryRun = false;
  bool help = false;
};

// Kept apart from kHelp because a usage error shows this much alone, while --help shows it
// followed by the longer texts.
constexpr std::string_view kUsage =
    "usage: pelimor-cli project (--volume FILE.npy|.tif | --phantom NAME -N N\n"
    "                           [--shape NZ,NY,NX]) [-L L]\n"
    "                           [--geometry cone|helical|parallel|vectors]\n"
    "                           [--angles COUNT | --angle-file FILE]\n"
    "                           [--source-distance D] [--detector-distance E]\n"
    "                           [--detector-shape ROWS,COLUMNS] [--pitch PR,PC]\n"
    "                           [--detector-offset DR,DC] [--helical-pitch H]\n"
    "                           [--detector flat|cylindrical] [--vectors FILE]\n"
    "                           [--analytic] [--photons I0 [--electronic-noise S]\n"
    "                           [--seed S] [--attenuation-unit U]]\n"
    "                           [--threads T] [--out FILE.npy|.tif|.png]...\n"
    "                           [--geometry-out FILE.json] [--matrix FILE.mtx]\n"
    "                           [--dry-run] [-h]\n";

// Stops where the measurement options belong: RunProjectCommand puts kMeasurementHelp between this
// and kHelpAfter. The text must therefore end with a newline and keep the same option column as
// the other two pieces.
constexpr std::string_view kHelp =
    "\n"
    "The ray sums of a volume of Nz x Ny x Nx voxels (L pixels each) along every\n"
    "ray of a 3D geometry, each voxel's chord exact by the half-open rule. The\n"
    "projections are (views, rows, columns); pixels are measured from the volume's\n"
    "centre, x right, y down, z along the slices.\n"
    "\n"
    "      --volume FILE        a (slices, rows, columns) float64 .npy file, or a\n"
    "                           float TIFF of one page a slice\n"
    "      --phantom NAME       shepp-logan, sphere, cube or voxel, centred\n"
    "  -N, --cells N            the phantom's N x N x N voxels\n"
    "      --shape NZ,NY,NX     the phantom's voxels, when not a cube\n"
    "  -L, --block-length L     voxel side in pixels (default 1)\n"
    "      --geometry KIND      cone (default): a circular orbit; helical: with\n"
    "                           --helical-pitch; parallel; vectors: --vectors FILE\n"
    "      --angles COUNT       views over [0, 360) (parallel: [0, 180)); default 360\n"
    "                           (180)\n"
    "      --angle-file FILE    any angles, in degrees, one a line (a helix may pass\n"
    "                           360)\n"
    "      --source-distance D  source to the axis, pixels (default 2 L max(Nx, Ny))\n"
    "      --detector-distance E\n"
    "                           axis to the detector (default D)\n"
    "      --detector-shape R,C\n"
    "                           detector rows and columns (default: the least odd\n"
    "                           counts that cover the volume)\n"
    "      --pitch PR,PC        row and column pitch (default one voxel at the\n"
    "                           centre; a cylindrical detector's PC in degrees)\n"
    "      --detector-offset DR,DC\n"
    "                           the detector's centre moved along its rows and\n"
    "                           columns\n"
    "      --helical-pitch H    pixels of z per turn\n"
    "      --detector NAME      flat (default) or cylindrical (cone beams)\n"
    "      --vectors FILE       views x 12 numbers (.npy, or text 12 a line): source\n"
    "                           (parallel: ray direction), detector centre, column\n"
    "                           step U, row step V; needs --detector-shape and\n"
    "                           --beam-kind (cone or parallel, default cone)\n";

constexpr std::string_view kHelpAfter =
    "      --threads T          0 (default) for every core; the sums do not depend on\n"
    "                           it\n"
    "      --out FILE           the projections: .npy (views, rows, columns), .tif\n"
    "                           (a float TIFF of one page a view), or .png (the\n"
    "                           views side by side, black to white); may be given\n"
    "                           more than once\n"
    "      --geometry-out FILE  the geometry's per-view vectors as JSON\n"
    "      --matrix FILE.mtx    the system matrix in Matrix Market form (small\n"
    "                           volumes)\n"
    "      --dry-run            state the memory the run needs and stop\n"
    "  -h, --help               show this help\n"
    "\n"
    "Example:\n"
    "  pelimor-cli project --phantom shepp-logan -N 64 --angles 90 --out head.npy\n";

// Returns the error text of ParseOptions, empty on success. beam_kind arrives holding its default
// and keeps it unless --beam-kind is given. The rules refer to o and beam_kind, so they are of use
// just while both live.
std::string ParseProjectOptions(std::span<const std::string_view> args, ProjectOptions& o,
                                std::string& beam_kind) {
  std::vector<OptionRule> rules = {
      ValueOption('\0', "volume", o.volumePath),
      ValueOption('\0', "phantom", o.phantom),
      ValueOption('N', "cells", o.cells),
      ValueOption('\0', "shape", o.shape),
      ValueOption('L', "block-length", o.blockLength),
      ValueOption('\0', "geometry", o.geometry),
      ValueOption('\0', "angles", o.angles),
      ValueOption('\0', "angle-file", o.angleFile),
      ValueOption('\0', "source-distance", o.sourceDistance),
      ValueOption('\0', "detector-distance", o.detectorDistance),
      ValueOption('\0', "detector-shape", o.detectorShape),
      ValueOption('\0', "pitch", o.pitch),
      ValueOption('\0', "detector-offset", o.detectorOffset),
      ValueOption('\0', "helical-pitch", o.helicalPitch),
      ValueOption('\0', "detector", o.detector),
      ValueOption('\0', "vectors", o.vectorsPath),
      ValueOption('\0', "beam-kind", beam_kind),
      ValueOption('\0', "threads", o.threads),
      OptionRule{'\0', "out", true,
                 [&o](std::string_view value) { o.outputs.emplace_back(value); }},
      ValueOption('\0', "geometry-out", o.geometryOut),
      ValueOption('\0', "matrix", o.matrixPath),
      FlagOption('\0', "dry-run", o.dryRun),
      FlagOption('h', "help", o.help),
  };
  // Appended to the same list, so the measurement options are parsed in one pass with the others
  // and may stand between them on the command line.
  AddMeasurementRules(o.measurement, rules);
  return ParseOptions(args, rules);
}

// "a,b" (or "a,b,c") as numbers, named after option.
std::vector<std::string> Parts(std::string_view option, const std::string& text,
                               std::size_t count) {
  // Empty pieces are kept: "1,,3" gives "1", "" and "3", and an empty text gives one empty piece.
  // The number of pieces is thus the number of commas plus one, and an empty piece is left to the
  // number parser of the caller.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text. For "64,32,16"
    // the pieces start at 0, 3 and 6.
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  // Callers index the result up to count - 1 without looking at its size, so a wrong number of
  // pieces has to end here. "4,5,6" for a pair is refused, not cut to two.
  if (parts.size() != count)
    throw UsageFailure("--" + std::string(option) + " needs " + std::to_string(count) +
                       " numbers parted by commas, not '" + text + "'");
  return parts;
}

// The decimal separator is fixed to '.', since a decimal comma could not be told from the comma
// that parts the two numbers. "0.5,2" gives {0.5, 2}.
std::pair<double, double> RealPair(std::string_view option, const std::string& text) {
  const std::vector<std::string> parts = Parts(option, text, 2);
  const NumberFormat format{'.'};
  return {static_cast<double>(RealOption(option, parts[0], format)),
          static_cast<double>(RealOption(option, parts[1], format))};
}

// Keeps the typed order: "5,9" gives {5, 9}, which for --detector-shape means 5 rows and 9
// columns.
std::pair<std::int32_t, std::int32_t> IntegerPair(std::string_view option,
                                                  const std::string& text) {
  const std::vector<std::string> parts = Parts(option, text, 2);
  return {IntegerOption(option, parts[0]), IntegerOption(option, parts[1])};
}

// Values read from a file run along the columns first, then the rows, then the slices: a voxel is
// at (slice * rows + row) * columns + column. For a phantom they are empty until Run samples it,
// and stay empty with --analytic.
struct Volume {
  VolumeShape shape;
  std::vector<double> values;
};

// The volume file's shape and values, every one finite, checked before any work.
Volume ReadVolume(const std::string& path, const CliStreams& streams) {
  Volume volume;
  std::string where = "--volume '" + path + "'";
  if (ArrayFileOf(path) == ArrayFile::kTiff) {
    files::TiffPages pages;
    // The reader's message is given the option and the path in front and goes on as UsageFailure,
    // so the user sees which argument was at fault.
    try {
      pages = files::ReadFloatTiffPages(path);
    } catch (const std::runtime_error& e) {
      throw UsageFailure(where + ": " + e.what());
    }
    volume.shape = {pages.pages, pages.height, pages.width};
    volume.values = std::move(pages.values);
  } else {
    // Every kind of name but TIFF is read as .npy. The callback demands three sides, each from 1
    // to kMaxCellCount; reading shape[0] to shape[2] and narrowing them to 32 bits below depend on
    // that check.
    std::vector<std::int64_t> shape;
    volume.values = ReadNpyVolumeOfItsShape(
        path, "--volume", streams,
        [&where](const std::vector<std::int64_t>& sides) {
          if (sides.size() != 3)
            throw InputError(where + ": the array has " + std::to_string(sides.size()) +
                             " dimensions; a volume has 3 (slices, rows, columns)");
          for (const std::int64_t side : sides) {
            if (side < 1 || side > kMaxCellCount)
              throw InputError(where + ": each side must be from 1 to " +
                               std::to_string(kMaxCellCount) + " voxels (one is " +
                               std::to_string(side) + ")");
          }
        },
        shape);
    volume.shape = {std::int32_t(shape[0]), std::int32_t(shape[1]), std::int32_t(shape[2])};
  }
  const auto nx = std::size_t(volume.shape.columns), ny = std::size_t(volume.shape.rows);
  // The message turns the flat index back into a place counted from 1. With 4 columns and 3 rows,
  // j = 17 is slice 17 / 12 + 1 = 2, row 17 / 4 % 3 + 1 = 2 and column 17 % 4 + 1 = 2.
  for (std::size_t j = 0; j < volume.values.size(); ++j) {
    // A single NaN or infinite voxel would spoil the sum of each ray that crosses it, so one is
    // enough to refuse the file.
    if (!std::isfinite(volume.values[j]))
      throw UsageFailure(where + ": the value of slice " + std::to_string(j / (nx * ny) + 1) +
                         ", row " + std::to_string(j / nx % ny + 1) + ", column " +
                         std::to_string(j % nx + 1) + " is not a finite number");
  }
  return volume;
}

// --shape decides when both it and -N are given; the text of -N is then not read. -N 64 alone
// gives 64 x 64 x 64.
VolumeShape PhantomShape(const ProjectOptions& o) {
  if (o.shape) {
    const std::vector<std::string> parts = Parts("shape", *o.shape, 3);
    return {IntegerOption("shape", parts[0]), IntegerOption("shape", parts[1]),
            IntegerOption("shape", parts[2])};
  }
  if (!o.cells)
    throw UsageFailure("--phantom needs -N (or --shape)");
  const std::int32_t n = IntegerOption("cells", *o.cells);
  return {n, n, n};
}

// turn is the range of the views in degrees and also their default number, so without --angles or
// --angle-file the views are one degree apart: 360 of them for a cone beam, 180 for a parallel
// one.
std::vector<double> AnglesOf(const ProjectOptions& o, double turn, const CliStreams& streams) {
  if (o.angles && o.angleFile)
    throw UsageFailure("--angles and --angle-file cannot be given together");
  std::vector<double> degrees;
  // Angles from a file are passed on in the file's order and without wrapping here, which lets a
  // helix run over several turns.
  if (o.angleFile) {
    for (const Angle& angle : ReadAngleFile(*o.angleFile, NumberFormat{'.'}, streams))
      degrees.push_back(angle.degrees);
    return degrees;
  }
  const std::int32_t count = o.angles ? IntegerOption("angles", *o.angles) : std::int32_t(turn);
  // Checked before the loop, because a count of 0 or less would quietly give a geometry without
  // views.
  if (count < 1 || count > kMaxAngleCount)
    throw GeometryError("The number of angles must be from 1 to " + std::to_string(kMaxAngleCount) +
                        " (it is " + std::to_string(count) + ")");
  // The end of the range is left out, as it would repeat or mirror the first view: --angles 4 over
  // 360 gives 0, 90, 180 and 270. Each angle is computed from j, not by adding steps, so rounding
  // errors do not pile up.
  for (std::int32_t j = 0; j < count; ++j)
    degrees.push_back(static_cast<double>(static_cast<long double>(j) * turn / count));
  return degrees;
}

// One matrix row describes one view; the twelve numbers are passed on in the order of the columns.
std::vector<ViewVector> ReadVectors(const std::string& path, const CliStreams& streams) {
  const Matrix m = ReadMatrix(path, NumberFormat{'.'}, streams);
  // The copy below finds view v at 12 * v, which holds just for rows of exactly 12 numbers.
  if (m.columns != 12)
    throw UsageFailure("--vectors '" + path + "' must hold 12 numbers a view, not " +
                       std::to_string(m.columns));
  // The matrix lies row after row, so view 2 is filled from values 24 to 35.
  std::vector<ViewVector> vectors(static_cast<std::size_t>(m.rows));
  for (std::size_t v = 0; v < vectors.size(); ++v)
    std::copy_n(m.values.begin() + std::ptrdiff_t(12 * v), 12, vectors[v].begin());
  return vectors;
}

// An option that does not suit the chosen geometry is refused, not ignored, and that happens
// before an angle or vector file is read. The branch for the geometry then fills its request;
// options not given go into it as empty optionals, which leaves their defaults to the Make
// functions.
VolumeGeometry GeometryOf(const ProjectOptions& o, const std::string& beam_kind, VolumeShape shape,
                          const CliStreams& streams) {
  const std::int32_t l = o.blockLength ? IntegerOption("block-length", *o.blockLength) : 1;
  const auto detector_shape = o.detectorShape
                                  ? std::optional(IntegerPair("detector-shape", *o.detectorShape))
                                  : std::nullopt;
  const auto pitch = o.pitch ? std::optional(RealPair("pitch", *o.pitch)) : std::nullopt;
  // Unlike the shape and the pitch, the offset has a plain default of zero. The vectors branch
  // therefore has to test o.detectorOffset, as offset no longer shows whether the option was
  // given.
  const auto offset =
      o.detectorOffset ? RealPair("detector-offset", *o.detectorOffset) : std::pair{0.0, 0.0};
  const NumberFormat format{'.'};
  // Keeps "not given" apart from a number, so an absent distance reaches the request as an empty
  // optional and not as 0.
  auto real = [&](std::string_view name, const std::optional<std::string>& text) {
    return text ? std::optional(static_cast<double>(RealOption(name, *text, format)))
                : std::nullopt;
  };
  // A helix is treated as a cone beam that also travels along z, so both names share one request
  // and one set of allowed options.
  const bool cone = o.geometry == "cone" || o.geometry == "helical";
  if (!cone && (o.sourceDistance || o.detectorDistance || o.helicalPitch || o.detector))
    throw UsageFailure(
        "--source-distance, --detector-distance, --helical-pitch and --detector "
        "are for --geometry cone or helical");
  if (o.geometry != "vectors" && o.vectorsPath)
    throw UsageFailure("--vectors needs --geometry vectors");
  // The helix and its pitch are tied both ways, here and in the next check. That makes a missing
  // pitch in the cone branch mean a circular orbit and nothing else.
  if (o.geometry == "helical" && !o.helicalPitch)
    throw UsageFailure("--geometry helical needs --helical-pitch");
  if (o.geometry == "cone" && o.helicalPitch)
    throw UsageFailure("--helical-pitch needs --geometry helical");
  if (cone) {
    ConeRequest request;
    request.angles = AnglesOf(o, 360, streams);
    request.sourceDistance = real("source-distance", o.sourceDistance);
    request.detectorDistance = real("detector-distance", o.detectorDistance);
    request.detectorShape = detector_shape;
    request.pitch = pitch;
    request.detectorOffset = offset;
    // Empty here just for --geometry cone, where 0 pixels of z per turn is the circular orbit.
    request.helicalPitch = real("helical-pitch", o.helicalPitch).value_or(0);
    if (o.detector) {
      const std::optional<VolumeDetector> detector = VolumeDetectorFromName(*o.detector);
      if (!detector)
        throw UsageFailure("--detector must be flat or cylindrical, not '" + *o.detector + "'");
      request.detector = *detector;
    }
    return MakeConeGeometry(shape, l, request);
  }
  if (o.geometry == "parallel") {
    ParallelRequest3D request;
    // Parallel views half a turn apart measure the same lines, so the default range is 180
    // degrees.
    request.angles = AnglesOf(o, 180, streams);
    request.detectorShape = detector_shape;
    request.pitch = pitch;
    request.detectorOffset = offset;
    return MakeParallelGeometry3D(shape, l, request);
  }
  if (o.geometry == "vectors") {
    if (!o.vectorsPath || !detector_shape)
      throw UsageFailure("--geometry vectors needs --vectors and --detector-shape");
    // The vectors already fix where each view's detector stands and how its pixels step, so these
    // options could contradict them.
    if (o.angles || o.angleFile || pitch || o.detectorOffset)
      throw UsageFailure("--geometry vectors takes its views from --vectors alone");
    const std::optional<VolumeBeam> beam = VolumeBeamFromName(beam_kind);
    if (!beam)
      throw UsageFailure("--beam-kind must be cone or parallel, not '" + beam_kind + "'");
    return MakeVectorGeometry(shape, l, ReadVectors(*o.vectorsPath, streams), detector_shape->first,
                              detector_shape->second, *beam);
  }
  // Reached when the name matches no geometry. An unknown name counts as "not cone" above, so
  // together with --source-distance, say, the earlier message comes first.
  throw UsageFailure("--geometry must be cone, helical, parallel or vectors, not '" + o.geometry +
                     "'");
}

// Goes from cheap to costly: option conflicts, names and number texts, then the input files, the
// geometry and the memory, and the computing last. A failure leaves as an exception for
// RunTomographyCommand; the status returned from here is kExitOk, also for a dry run.
int Run(const ProjectOptions& o, const std::string& beam_kind, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted) {
  if (o.volumePath && o.phantom)
    throw UsageFailure("--volume and --phantom cannot be given together");
  if (!o.volumePath && !o.phantom)
    throw UsageFailure("project needs --volume or --phantom");
  if (o.volumePath && (o.cells || o.shape))
    throw UsageFailure("--volume takes its shape from the file; -N and --shape are for --phantom");
  std::optional<Phantom3D> phantom;
  if (o.phantom) {
    phantom = Phantom3DFromName(*o.phantom);
    if (!phantom)
      throw UsageFailure("--phantom must be one of " + std::string(Phantom3DNames()) + ", not '" +
                         *o.phantom + "'");
  }
  // AnalyticProjections is later called with *phantom, so the optional must be known to hold a
  // value whenever analytic is set.
  if (o.measurement.analytic && !phantom)
    throw UsageFailure("--analytic needs --phantom");
  const std::optional<PhotonNoise> noise = NoiseOf(o.measurement, NumberFormat{'.'});
  const int threads = ThreadsOption(o.threads);
  std::vector<NamedPath> inputs, outputs;
  for (const auto& [option, path] :
       {std::pair{"--volume", o.volumePath}, std::pair{"--vectors", o.vectorsPath},
        std::pair{"--angle-file", o.angleFile}}) {
    if (path)
      inputs.push_back({option, *path});
  }
  for (const auto& [option, path] :
       {std::pair{"--geometry-out", o.geometryOut}, std::pair{"--matrix", o.matrixPath}}) {
    if (path)
      outputs.push_back({option, *path});
  }
  // The encoding loop below treats a name that is neither PNG nor TIFF as .npy. A text name has to
  // be refused here, or it would get .npy bytes.
  for (const std::string& path : o.outputs) {
    outputs.push_back({"--out", path});
    if (ArrayFileOf(path) == ArrayFile::kText)
      throw UsageFailure("--out must name a .npy, .tif or .png file, not '" + path + "'");
  }
  // Needs both lists complete, so it follows the loops that fill them, and it comes before any
  // file is read or written: an output at the path of an input would replace it.
  CheckDistinctFiles(inputs, outputs);

  // A file is read whole at this point, while a phantom has just its shape: its voxels wait until
  // the memory has been checked.
  Volume volume;
  if (o.volumePath)
    volume = ReadVolume(*o.volumePath, streams);
  else
    volume.shape = PhantomShape(o);
  const VolumeGeometry geometry = GeometryOf(o, beam_kind, volume.shape, streams);
  // A detector that misses part of the volume is worth a warning but does not stop the run.
  if (const std::optional<std::string> warning = VolumeCoverageWarning(geometry))
    Report(streams, "pelimor-cli project: warning: " + *warning);

  // The volume, the projections (twice with noise) and the threads' walkers, before any work.
  const int thread_count = ThreadCount({threads, {}, nullptr});
  const std::uint64_t available = AvailableMemoryBytes();
  // One sum is a double of 8 bytes. 90 views of 91 x 91 pixels make 745290 rays, so noise adds
  // 5962320 bytes for its second set of sums, and --out adds as much again.
  const std::uint64_t run = ProjectionRunBytes(geometry, thread_count) +
                            (noise ? 8 * std::uint64_t(geometry.Rays()) : 0) +
                            (o.outputs.empty() ? 0 : 8 * std::uint64_t(geometry.Rays()));
  // Printed before the limit is applied, and the dry run returns after it. One that would not fit
  // thus shows its figures and then ends in the same error as the real run.
  if (o.dryRun) {
    std::string text = "volume: " + MebibyteText(8 * std::uint64_t(geometry.volume.Voxels())) +
                       "\nprojections: " + std::to_string(geometry.Views()) + " x " +
                       std::to_string(geometry.detectorRows) + " x " +
                       std::to_string(geometry.detectorColumns) + ", " +
                       MebibyteText(8 * std::uint64_t(geometry.Rays())) + "\npeak: at most " +
                       MebibyteText(run);
    // An available amount of 0 is treated as unknown: it is left out of the text, and the check
    // below then sets no limit.
    if (available != 0)
      text += " of the " + MebibyteText(available) + " available";
    std::fputs((text + '\n').c_str(), streams.out);
  }
  if (available != 0 && run > available)
    throw GeometryError("The run may need " + MebibyteText(run) + ", more than the " +
                        MebibyteText(available) + " of memory available");
  if (o.dryRun)
    return kExitOk;
  // After the dry run's return, so that one does not test the outputs, and before the computing,
  // so a bad path does not cost a long run.
  for (const NamedPath& output : outputs)
    CheckOutput(output.path);

  // Every output waits for all the work: an interrupt before the end writes nothing.
  ProgressLine progress(streams, interrupted);
  std::vector<double> projections;
  // The analytic way works from the phantom itself and needs no voxels, so volume.values stays
  // empty.
  if (o.measurement.analytic) {
    projections = AnalyticProjections(geometry, *phantom, progress.Work(threads, "project: view"));
  } else {
    if (phantom)
      volume.values = MakePhantom3D(*phantom, volume.shape, geometry.blockLength,
                                    progress.Work(threads, "phantom: slice"));
    progress.Clear();
    projections = ProjectVolume(geometry, volume.values, progress.Work(threads, "project: step"));
  }
  progress.Clear();
  // Noise is laid over the finished sums, so it affects analytic and voxel projections alike,
  // while the matrix below keeps the exact chords.
  if (noise) {
    projections = ProjectionsWithPhotonNoise(geometry, projections, *noise,
                                             progress.Work(threads, "noise: view"));
    progress.Clear();
  }
  SystemMatrix matrix;
  // The matrix depends on the geometry alone, not on the volume's values. swap takes over the
  // storage of the returned matrix, where Eigen's assignment would copy it.
  if (o.matrixPath) {
    BuildVolumeSystemMatrix(geometry, progress.Work(threads, "matrix: view"), available)
        .swap(matrix);
    progress.Clear();
  }
  // Files are gathered here and written by Write at the end. A refusal inside the loop, such as a
  // PNG that is too wide, therefore also holds back the outputs named before it.
  Outputs files(streams, &progress);
  // Filled at the first .png and reused by later ones; it lives outside the loop so the
  // rearranging is done once.
  std::vector<double> side_by_side;
  for (const std::string& path : o.outputs) {
    const ArrayFile kind = ArrayFileOf(path);
    if (kind == ArrayFile::kPng) {
      // The views left to right, black to white over the sums' range.
      const std::int64_t width = geometry.Views() * geometry.detectorColumns;
      // 720 views of 91 columns are 65520 pixels wide and pass, 721 views are 65611 and do not.
      // The bound also makes the cast of width to 32 bits below exact.
      if (width > 65536)
        throw UsageFailure("--out '" + path + "': the views side by side would be " +
                           std::to_string(width) + " pixels wide, more than 65536");
      if (side_by_side.empty()) {
        side_by_side.resize(projections.size());
        const auto rows = std::size_t(geometry.detectorRows);
        const auto columns = std::size_t(geometry.detectorColumns);
        // The sums are stored view by view, the picture row by row across the views. Row j of view
        // v moves from (v * rows + j) * columns to j * width + v * columns: with 2 views of 3 rows
        // and 4 columns, the first row of view 1 goes from 12 to 4.
        for (std::size_t v = 0; v < std::size_t(geometry.Views()); ++v) {
          for (std::size_t j = 0; j < rows; ++j)
            std::copy_n(
                projections.begin() + std::ptrdiff_t((v * rows + j) * columns), columns,
                side_by_side.begin() + std::ptrdiff_t(j * std::size_t(width) + v * columns));
        }
      }
      files.AddPicture(path, side_by_side, static_cast<std::int32_t>(width), geometry.detectorRows,
                       NumberFormat{'.'});
    } else if (kind == ArrayFile::kTiff) {
      // The pages hold 32-bit floats, so this form rounds the sums; the .npy output below keeps
      // the doubles.
      const std::vector<float> floats(projections.begin(), projections.end());
      if (geometry.Views() > 65535)
        throw UsageFailure("--out '" + path + "': a TIFF holds at most 65535 views; use .npy");
      try {
        files.Add(path, files::EncodeFloatTiffPages(floats, geometry.detectorColumns,
                                                    geometry.detectorRows,
                                                    static_cast<std::int32_t>(geometry.Views())));
      } catch (const std::runtime_error& e) {
        throw UsageFailure("--out '" + path + "': " + e.what());
      }
    } else {
      // The sides are listed slowest first, matching the order in which the sums are stored, so
      // the array needs no rearranging.
      const std::int64_t shape[] = {geometry.Views(), geometry.detectorRows,
                                    geometry.detectorColumns};
      files.Add(path, files::EncodeNpyArray(projections, shape));
    }
  }
  if (o.geometryOut)
    files.Add(*o.geometryOut, VolumeGeometryJson(geometry));
  if (o.matrixPath) {
    // Tells a reader of the file which ray and voxel an entry belongs to. On a 91 x 91 detector,
    // view 1, row 0, column 5 is matrix row (1 * 91 + 0) * 91 + 5 = 8286.
    const std::string comment =
        "rows: (view * " + std::to_string(geometry.detectorRows) + " + row) * " +
        std::to_string(geometry.detectorColumns) + " + column; columns: (slice * " +
        std::to_string(geometry.volume.rows) + " + row) * " +
        std::to_string(geometry.volume.columns) + " + column; entries: chords";
    const WorkOptions work = progress.Work(threads, "matrix file: row");
    // The matrix is captured by reference and must stay alive and unchanged until files.Write has
    // run; the comment and the work options are copied into the callback.
    files.AddFrom(
        *o.matrixPath,
        [&matrix, comment, work](const auto& sink) {
          WriteMatrixMarket(matrix, comment, sink, work);
        },
        *o.matrixPath + ": " + std::to_string(matrix.rows()) + " x " +
            std::to_string(matrix.cols()) + ", " + std::to_string(matrix.nonZeros()) + " chords");
  }
  files.Write();
  // A run without an output option is allowed, but its sums are dropped, and the user is told how
  // to keep them.
  if (o.outputs.empty() && !o.geometryOut && !o.matrixPath)
    Report(streams, "pelimor-cli project: " + std::to_string(geometry.Rays()) +
                        " sums made; --out FILE.npy or .tif keeps them");
  return kExitOk;
}

}  // namespace

// A parse error is answered before --help is looked at, so a bad option wins over -h on the same
// line.
int RunProjectCommand(std::span<const std::string_view> args, const CliStreams& streams,
                      const volatile std::sig_atomic_t& interrupted) {
  ProjectOptions options;
  std::string beam_kind = "cone";
  const std::string error = ParseProjectOptions(args, options, beam_kind);
  if (!error.empty())
    return UsageError(streams, "project", error, kUsage);
  // Comes before Run, whose first checks demand a volume or a phantom, so "project -h" works
  // alone.
  if (options.help)
    return ShowHelp(streams, std::string(kUsage) + std::string(kHelp) + kMeasurementHelp +
                                 std::string(kHelpAfter));
  return RunTomographyCommand("project", streams, interrupted,
                              [&] { return Run(options, beam_kind, streams, interrupted); });
}

}  // namespace pelimor::cli
