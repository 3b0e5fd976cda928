/*
 * Bounds the size of the sparse matrix whose rows are rays and columns are cells, builds it, and
 * writes it out as Matrix Market text. Both detector models fill it in two passes over the angles:
 * the first leaves each row's length in the place after its start, a running sum turns the lengths
 * into starts, and the second writes each angle's entries into its own range. The starts must be
 * complete before the second pass, and both passes must find the same entries. Starts and columns
 * are ints, so the limits that CheckSystemMatrixFits enforces must hold before a build.
 */
#include "tomography/projection/system_matrix.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "pass/projection.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/strip.h"
#include "tracing/half_open_terms.h"

namespace pelimor {
namespace {

using ld = long double;

std::uint64_t RowCount(const BeamGeometry& geometry) {
  return std::uint64_t(geometry.rayCount) * geometry.angles.size();
}

// The length of the line through ray inside the square [lo, hi]^2 (Liang-Barsky clipping).
ld LengthInside(const Ray& ray, ld lo, ld hi) {
  const ld dx = ld(ray.p2.x) - ld(ray.p1.x), dy = ld(ray.p2.y) - ld(ray.p1.y);
  ld enter = -INFINITY, leave = INFINITY;
  const std::array<std::pair<ld, ld>, 2> axes{{{dx, ld(ray.p1.x)}, {dy, ld(ray.p1.y)}}};
  // The interval [enter, leave] is in units of p2 - p1 and starts out infinite, so the whole line
  // is clipped and not just the piece between the two points.
  for (const auto& [d, start] : axes) {
    if (d == 0) {
      // A line parallel to this axis never crosses its two sides: it is outside for good or leaves
      // the interval as it is. One running exactly along a side counts as inside.
      if (start < lo || start > hi)
        return 0;
      continue;
    }
    const ld a = (lo - start) / d, b = (hi - start) / d;
    enter = std::max(enter, std::min(a, b));
    leave = std::min(leave, std::max(a, b));
  }
  // The line from (-10, 0) to (10, 0) against [-3, 3]^2 enters at 0.35 and leaves at 0.65, so its
  // length is 0.3 x 20 = 6. An empty interval means the line misses the square.
  return leave > enter ? (leave - enter) * std::sqrt(dx * dx + dy * dy) : 0;
}

}  // namespace

std::uint64_t SystemMatrixEntriesBound(const BeamGeometry& geometry) {
  // The strip bound does not depend on the angle, so one angle's figure serves them all.
  if (geometry.detectorModel == DetectorModel::kStrip)
    return StripAngleEntriesBound(geometry) * geometry.angles.size();
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const ld lo = layout.gridOrigin, hi = ld(layout.gridOrigin) + layout.gridSide;
  // A line crosses at most N - 1 inner grid lines each way, and each crossing adds one cell to the
  // first: 2N - 1 in all.
  const std::uint64_t most = 2 * std::uint64_t(geometry.cellCount) - 1;
  std::uint64_t entries = 0;
  for (std::size_t view = 0; view < geometry.angles.size(); ++view) {
    for (const Ray& ray : ViewRays(geometry, view)) {
      // A fan's rays each have their own direction.
      const ld dx = ld(ray.p2.x) - ld(ray.p1.x), dy = ld(ray.p2.y) - ld(ray.p1.y);
      const ld norm = std::sqrt(dx * dx + dy * dy);
      const ld across =
          norm > 0 ? (std::fabs(dx) + std::fabs(dy)) / norm / ld(geometry.blockLength) : 0;
      // The factor just above 1 keeps a product rounded to slightly below a whole number from
      // losing a cell in the floor. With L = 1 and N = 3, a diagonal ray has length 3 sqrt 2 and
      // across sqrt 2, giving 6 + 2 = 8, which the cap then cuts to 5.
      const ld cells = std::floor(LengthInside(ray, lo, hi) * across * (1 + 1e-12L)) + 2;
      entries += std::min(most, static_cast<std::uint64_t>(cells));
    }
  }
  return entries;
}

std::uint64_t SystemMatrixBytesBound(const BeamGeometry& geometry) {
  return SystemMatrixEntriesBound(geometry) * (sizeof(double) + sizeof(int)) +
         (RowCount(geometry) + 1) * sizeof(int);
}

std::uint64_t SystemMatrixBytes(const SystemMatrix& matrix) {
  return std::uint64_t(matrix.nonZeros()) * (sizeof(double) + sizeof(int)) +
         (std::uint64_t(matrix.outerSize()) + 1) * sizeof(int);
}

std::uint64_t CheckSystemMatrixFits(const BeamGeometry& geometry, std::uint64_t available_bytes,
                                    std::uint64_t other_bytes, MatrixUse use) {
  const std::uint64_t cells = std::uint64_t(geometry.cellCount) * std::uint64_t(geometry.cellCount);
  const std::uint64_t rows = RowCount(geometry);
  const auto too_large = [](std::uint64_t count) {
    throw GeometryError(
        "The system matrix must have fewer than 2^31 cells, rows and entries (it may have " +
        std::to_string(count) + ")");
  };
  // Columns run to cells - 1, so cells may equal INT_MAX, while rows must stay below it because
  // there is one more row start than rows.
  if (cells > INT_MAX || rows >= INT_MAX)
    too_large(std::max(cells, rows));
  // The rays' walk for the bound is taken once, here, after the cheap limits.
  const std::uint64_t entries = SystemMatrixEntriesBound(geometry);
  // The bound is tested, not the true count, so a geometry close to the limit can be refused
  // although its matrix would have fitted.
  if (entries > INT_MAX)
    too_large(entries);
  const std::uint64_t matrix =
      entries * (sizeof(double) + sizeof(int)) + (rows + 1) * sizeof(int) +
      (use == MatrixUse::kProducts ? MatrixProjectorBytes(geometry, entries) : 0);
  const std::uint64_t bytes = matrix + other_bytes;
  if (available_bytes != 0 && bytes > available_bytes) {
    throw GeometryError("The run with its system matrix may need " + MebibyteText(bytes) +
                        ", more than the " + MebibyteText(available_bytes) +
                        " of memory available");
  }
  // other_bytes counts towards the check above but is left out of the result.
  return matrix;
}

namespace {

// work with its progress reported as the given half of a two-pass job.
WorkOptions HalfOf(const WorkOptions& work, int half) {
  // The callback keeps a reference to work, so the returned options must not outlive it. With 180
  // angles, step 90 of the second half is reported as 180 + 90 = 270 of 360.
  WorkOptions part = work;
  if (work.progress)
    part.progress = [&work, half](std::int64_t done, std::int64_t total) {
      work.progress(half * total + done, 2 * total);
    };
  return part;
}

// Each ray's walk over one angle's rays, ray by ray, looking at the cancel flag now and then.
template <typename Visit>
void ForEachRayOfAngle(const BeamGeometry& geometry, const WorkOptions& work, std::size_t angle,
                       Visit&& visit) {
  const std::vector<Ray> rays = ViewRays(geometry, angle);
  const std::size_t check = RaysBetweenChecks(geometry.cellCount);
  for (std::size_t ray = 0; ray < rays.size(); ++ray) {
    // The test falls on the last ray of each group of check rays, so an angle with fewer rays than
    // that is walked without one.
    if (ray % check == check - 1 && Cancelled(work))
      throw WorkCancelled();
    visit(ray, rays[ray]);
  }
}

// 1. Each row's length, in the row starts' places, then the starts themselves.
void CountRows(const BeamGeometry& geometry, const WorkOptions& work, SystemMatrix& matrix) {
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  int* row_starts = matrix.outerIndexPtr();
  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), HalfOf(work, 0), [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    HalfOpenWalker walker(geometry.blockLength, geometry.cellCount);
    ForEachRayOfAngle(geometry, work, angle, [&](std::size_t ray, const Ray& line) {
      // Each step writes only its own angle's K places and has its own walker, so steps share
      // nothing they change.
      row_starts[angle * k + ray + 1] = static_cast<int>(walker.Terms(line).size());
    });
  });
  row_starts[0] = 0;
  // Lengths 3, 0, 2 become starts 0, 3, 3, 5; an empty row has the same start as the next.
  for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    row_starts[row + 1] += row_starts[row];
}

// Large arrays written once are cheaper in huge pages: far fewer page faults, each zeroing a
// block at a time. Only advice: where the system has none to give, nothing changes.
void AskForHugePages(void* start, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned address, so the start is rounded up: with 4096-byte pages, 4100
  // becomes 8192.
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(start) + bytes;
  // Written as a sum because first can lie past end for a short block, where the unsigned
  // difference end - first would wrap round to a huge length.
  if (end > first + page)
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// 2. The entries, each angle's straight into its place.
void WriteRows(const BeamGeometry& geometry, const WorkOptions& work, SystemMatrix& matrix) {
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  const int* row_starts = matrix.outerIndexPtr();
  // This may move the column and value arrays, so their pointers are taken only afterwards; the
  // row starts stay where they are. The huge page advice comes before the entries are written,
  // since it is the first touch of a page that faults it in.
  matrix.resizeNonZeros(row_starts[matrix.rows()]);
  AskForHugePages(matrix.innerIndexPtr(), std::size_t(matrix.nonZeros()) * sizeof(int));
  AskForHugePages(matrix.valuePtr(), std::size_t(matrix.nonZeros()) * sizeof(double));
  int* column_of = matrix.innerIndexPtr();
  double* chord_of = matrix.valuePtr();
  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), HalfOf(work, 1), [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    HalfOpenWalker walker(geometry.blockLength, geometry.cellCount);
    ForEachRayOfAngle(geometry, work, angle, [&](std::size_t ray, const Ray& line) {
      // The cells go in the order Terms gives them, with no sorting by column here. The row ends
      // exactly at the next row's start because this walk repeats the one that counted it.
      auto at = static_cast<std::size_t>(row_starts[angle * k + ray]);
      for (const CellChordEntry& cell : walker.Terms(line)) {
        column_of[at] = static_cast<int>(cell.cell);
        chord_of[at] = cell.chord;
        ++at;
      }
    });
  });
}

// The strip model's rows: each angle's made once to count them and again to write them, so
// that no more than a row block per thread is held beside the matrix.
SystemMatrix StripSystemMatrix(const BeamGeometry& geometry, std::span<const double> shifts,
                               const WorkOptions& work) {
  // An empty span stands for no shift at any angle. Both passes go through this lambda, so they
  // count and write the same shifted strips.
  const auto shift = [&](std::int64_t a) {
    return shifts.empty() ? 0.0L : static_cast<long double>(shifts[std::size_t(a)]);
  };
  const auto rows = static_cast<Eigen::Index>(RowCount(geometry));
  const auto columns = Eigen::Index{geometry.cellCount} * geometry.cellCount;
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  SystemMatrix matrix(rows, columns);
  int* row_starts = matrix.outerIndexPtr();
  const auto angles = static_cast<std::int64_t>(geometry.angles.size());
  RunSteps(angles, HalfOf(work, 0), [&](std::int64_t a) {
    StripRows rows_of;
    StripAngleRows(geometry, geometry.angles[std::size_t(a)].degrees, rows_of, shift(a),
                   work.cancel);
    // The starts in rows_of begin at 0 for every angle, so only their differences, the row
    // lengths, carry over. With K = 4, ray 1 of angle 2 puts its length in place 2 x 4 + 1 + 1 =
    // 10.
    for (std::size_t ray = 0; ray < k; ++ray)
      row_starts[std::size_t(a) * k + ray + 1] = rows_of.starts[ray + 1] - rows_of.starts[ray];
  });
  row_starts[0] = 0;
  for (Eigen::Index row = 0; row < rows; ++row)
    row_starts[row + 1] += row_starts[row];
  matrix.resizeNonZeros(row_starts[rows]);
  RunSteps(angles, HalfOf(work, 1), [&](std::int64_t a) {
    StripRows rows_of;
    StripAngleRows(geometry, geometry.angles[std::size_t(a)].degrees, rows_of, shift(a),
                   work.cancel);
    // An angle's K rows lie next to each other in the matrix in the same order as in rows_of, so
    // one copy from the first row's start places them all.
    const auto first = std::size_t(row_starts[std::size_t(a) * k]);
    std::copy(rows_of.columns.begin(), rows_of.columns.end(), matrix.innerIndexPtr() + first);
    std::copy(rows_of.values.begin(), rows_of.values.end(), matrix.valuePtr() + first);
  });
  return matrix;
}

}  // namespace

SystemMatrix BuildSystemMatrix(const BeamGeometry& geometry, const WorkOptions& work) {
  if (geometry.detectorModel == DetectorModel::kStrip)
    return StripSystemMatrix(geometry, {}, work);
  const auto rows = static_cast<Eigen::Index>(RowCount(geometry));
  const auto columns = Eigen::Index{geometry.cellCount} * geometry.cellCount;
  SystemMatrix matrix(rows, columns);
  CountRows(geometry, work, matrix);
  WriteRows(geometry, work, matrix);
  return matrix;
}

SystemMatrix BuildShiftedStripMatrix(const BeamGeometry& geometry, std::span<const double> shifts,
                                     const WorkOptions& work) {
  // The count is checked here because StripSystemMatrix indexes shifts by angle without looking at
  // its size.
  if (geometry.detectorModel != DetectorModel::kStrip || shifts.size() != geometry.angles.size())
    throw std::invalid_argument("Shifted elements need the strip model and one shift an angle");
  return StripSystemMatrix(geometry, shifts, work);
}

void WriteMatrixMarket(const SystemMatrix& matrix, std::string_view comment,
                       const std::function<void(std::string_view)>& sink, const WorkOptions& work) {
  std::string text = "%%MatrixMarket matrix coordinate real general\n";
  if (!comment.empty())
    text += "% " + std::string(comment) + "\n";
  text += std::to_string(matrix.rows()) + " " + std::to_string(matrix.cols()) + " " +
          std::to_string(matrix.nonZeros()) + "\n";
  constexpr std::size_t kPiece = 1 << 20;
  text.reserve(kPiece + 128);
  std::array<char, 32> number{};
  auto append = [&](auto value, char after, auto... format) {
    // The 32 characters hold any 64-bit integer and any double at 17 significant digits, so the
    // error code is not looked at.
    const auto [end, error] =
        std::to_chars(number.data(), number.data() + number.size(), value, format...);
    text.append(number.data(), end);
    text += after;
  };
  for (Eigen::Index r = 0; r < matrix.outerSize(); ++r) {
    for (SystemMatrix::InnerIterator it(matrix, r); it; ++it) {
      append(r + 1, ' ');
      append(it.col() + 1, ' ');
      append(it.value(), '\n', std::chars_format::general, 17);
    }
    // Tested only between rows, so a piece always ends on a whole line and may run past 1 MiB by
    // up to a row. A text that never gets that long goes out in the final call alone, with no look
    // at cancel and no progress report.
    if (text.size() >= kPiece) {
      if (work.cancel != nullptr && work.cancel->load())
        throw WorkCancelled();
      // The sink gets a view of the buffer that is cleared next, so it must use or copy the
      // characters before it returns.
      sink(text);
      text.clear();
      if (work.progress)
        work.progress(r + 1, matrix.outerSize());
    }
  }
  // Hands over what is left, which is an empty view when the last row has just completed a piece.
  sink(text);
}

}  // namespace pelimor
