/*
 * Builds the sparse matrix of chord lengths, one row per ray and one column per cell, and writes
 * it as text. Each angle is traced into its own lists, which are then joined in angle order into
 * one compressed matrix, so the result does not depend on which angle finishes first. The size
 * check needs only the geometry and belongs before the build, whose int indices rely on its
 * limits.
 */
#include "system_matrix.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <string>
#include <vector>

#include "tracing.h"

namespace pelimor {
namespace {

// One angle's rows end to end: columns and chords run in parallel, and rowLengths, one per ray,
// tells where each row stops.
struct AngleRows {
  std::vector<int> rowLengths;
  std::vector<int> columns;
  std::vector<double> chords;
};

AngleRows TraceAngle(const BeamGeometry& geometry, std::size_t angle,
                     std::atomic<std::int64_t>& overflows) {
  const ChordOverflow on_overflow = [&overflows] { ++overflows; };
  AngleRows rows;
  rows.rowLengths.reserve(static_cast<std::size_t>(geometry.rayCount));
  std::vector<CellChordEntry> cells;
  for (const Ray& ray : ParallelBeam(geometry, geometry.angles[angle].degrees)) {
    int length = 0;
    cells.clear();
    TraceChords(geometry.blockLength, geometry.cellCount, ray, on_overflow, cells);
    for (const CellChordEntry& cell : cells) {
      // Touched cells get no entry. A ray left with none still records length 0 below, so that
      // later rows keep their place.
      if (cell.chord == kChordTouch)
        continue;
      rows.columns.push_back(static_cast<int>(cell.cell));
      rows.chords.push_back(cell.chord);
      ++length;
    }
    rows.rowLengths.push_back(length);
  }
  return rows;
}

std::uint64_t RowCount(const BeamGeometry& geometry) {
  return std::uint64_t(geometry.rayCount) * geometry.angles.size();
}

}  // namespace

std::uint64_t SystemMatrixBytesBound(const BeamGeometry& geometry) {
  const std::uint64_t rows = RowCount(geometry);
  // A straight line crosses at most 2N - 1 cells of an N x N grid, 7 for N = 4. One angle of 4
  // rays is then bounded by 4 * 7 * 12 + 5 * 4 = 356 bytes, with 8-byte doubles and 4-byte ints.
  const std::uint64_t per_row = 2 * std::uint64_t(geometry.cellCount) - 1;
  return rows * per_row * (sizeof(double) + sizeof(int)) + (rows + 1) * sizeof(int);
}

std::uint64_t SystemMatrixBytes(const SystemMatrix& matrix) {
  return std::uint64_t(matrix.nonZeros()) * (sizeof(double) + sizeof(int)) +
         (std::uint64_t(matrix.outerSize()) + 1) * sizeof(int);
}

void CheckSystemMatrixFits(const BeamGeometry& geometry, std::uint64_t available_bytes) {
  const std::uint64_t cells = std::uint64_t(geometry.cellCount) * std::uint64_t(geometry.cellCount);
  const std::uint64_t entries = RowCount(geometry) * (2 * std::uint64_t(geometry.cellCount) - 1);
  // For 1000 x 1000 cells and 1000 rays an angle, 1000 angles may give 1,999,000,000 entries and
  // pass; 1100 may give 2,198,900,000 and are refused.
  if (cells > INT_MAX || entries > INT_MAX) {
    throw GeometryError(
        "The system matrix must have fewer than 2^31 cells and entries (it may have " +
        std::to_string(std::max(cells, entries)) + ")");
  }
  const std::uint64_t bound = SystemMatrixBytesBound(geometry);
  // An available_bytes of 0 means no memory limit is applied.
  if (available_bytes != 0 && bound > available_bytes) {
    throw GeometryError("The system matrix may need " + std::to_string(bound >> 20) +
                        " MiB, more than the " + std::to_string(available_bytes >> 20) +
                        " MiB of memory");
  }
}

SystemMatrixResult BuildSystemMatrix(const BeamGeometry& geometry, const WorkOptions& work) {
  std::vector<AngleRows> angles(geometry.angles.size());
  std::atomic<std::int64_t> overflows{0};
  RunSteps(static_cast<std::int64_t>(angles.size()), work, [&](std::int64_t a) {
    angles[static_cast<std::size_t>(a)] =
        TraceAngle(geometry, static_cast<std::size_t>(a), overflows);
  });

  std::size_t entries = 0;
  for (const AngleRows& rows : angles)
    entries += rows.chords.size();
  const auto rows = static_cast<Eigen::Index>(RowCount(geometry));
  const auto columns = Eigen::Index{geometry.cellCount} * geometry.cellCount;
  SystemMatrixResult result{SystemMatrix(rows, columns), overflows.load()};
  SystemMatrix& matrix = result.matrix;
  // Filled in place as a compressed matrix, each angle's rows freed once copied.
  matrix.resizeNonZeros(static_cast<Eigen::Index>(entries));
  int* row_starts = matrix.outerIndexPtr();
  std::size_t at = 0;
  Eigen::Index row = 0;
  row_starts[0] = 0;
  for (AngleRows& angle : angles) {
    std::copy(angle.columns.begin(), angle.columns.end(), matrix.innerIndexPtr() + at);
    std::copy(angle.chords.begin(), angle.chords.end(), matrix.valuePtr() + at);
    at += angle.chords.size();
    // A running sum: lengths 3, 0, 2 give starts 0, 3, 3, 5, an empty row starting where the next
    // one does.
    for (const int length : angle.rowLengths) {
      row_starts[row + 1] = row_starts[row] + length;
      ++row;
    }
    angle = AngleRows{};
  }
  return result;
}

void WriteMatrixMarket(const SystemMatrix& matrix, std::string_view comment,
                       const std::function<void(std::string_view)>& sink) {
  std::string text = "%%MatrixMarket matrix coordinate real general\n";
  // comment must be a single line, as only its start gets the % that marks it.
  if (!comment.empty())
    text += "% " + std::string(comment) + "\n";
  text += std::to_string(matrix.rows()) + " " + std::to_string(matrix.cols()) + " " +
          std::to_string(matrix.nonZeros()) + "\n";
  constexpr std::size_t kPiece = 1 << 20;
  std::array<char, 32> number{};
  auto append = [&](auto value, char after, auto... format) {
    const auto [end, error] =
        std::to_chars(number.data(), number.data() + number.size(), value, format...);
    text.append(number.data(), end);
    text += after;
  };
  for (Eigen::Index r = 0; r < matrix.outerSize(); ++r) {
    for (SystemMatrix::InnerIterator it(matrix, r); it; ++it) {
      // Matrix Market counts rows and columns from 1.
      append(r + 1, ' ');
      append(it.col() + 1, ' ');
      // 17 significant digits let any double read back exactly.
      append(it.value(), '\n', std::chars_format::general, 17);
      // Handing text over in pieces of about 1 MiB keeps the whole output from being held in
      // memory.
      if (text.size() >= kPiece) {
        sink(text);
        text.clear();
      }
    }
  }
  // Passes on what is left, which for a matrix without entries is the header alone.
  sink(text);
}

}  // namespace pelimor
