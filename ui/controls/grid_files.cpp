/*
 * Carries cell texts between the grid and rows of strings, the shape in which a values file is
 * read and written. Reading hands back rows only after checking that there are between 1 and
 * max_count of them and that they form a square. Each failure found here is thrown as a
 * ValuesFileError that names the quoted path.
 */
#include "controls/grid_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "controls/string_grid.h"
#include "pass/values_file.h"

namespace pelimor::ui {

std::vector<std::vector<std::string>> GridRows(const StringGrid& grid) {
  std::vector<std::vector<std::string>> rows;
  // Grid cell (1, 1) lands in rows[0][0]; a grid of one row gives no rows at all.
  for (std::int32_t row = 1; row < grid.RowCount(); ++row) {
    std::vector<std::string>& cells = rows.emplace_back();
    for (std::int32_t column = 1; column < grid.ColCount(); ++column)
      cells.push_back(grid.Cell(column, row).toStdString());
  }
  return rows;
}

std::vector<std::vector<std::string>> ReadSquareValues(const std::string& path,
                                                       std::int32_t max_count) {
  const std::string name = "'" + path + "'";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw ValuesFileError("cannot read " + name + ": " + std::strerror(errno));
  // Closes the file on every way out, the throws included.
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{file};
  // One row and one cell more than allowed are enough to tell that a file is too large.
  std::vector<std::vector<std::string>> rows;
  try {
    rows = ReadValueRows(StreamSource(file), max_count + 1, max_count + 1);
  } catch (const ValuesFileError& error) {
    throw ValuesFileError("cannot read " + name + ": " + error.what());
  }
  const auto count = static_cast<std::int32_t>(rows.size());
  if (count == 0)
    throw ValuesFileError(name + " holds no values");
  if (count > max_count) {
    throw ValuesFileError(name + " has more than " + std::to_string(max_count) +
                          " rows; the grid holds at most " + std::to_string(max_count) +
                          " cells per side");
  }
  std::string missing = MissingValues(rows, count, count);
  // Runs only when no cell is missing, and stops at the first long row: with 3 rows, a second row
  // of 4 cells gives "row 2 has more than 3 cells".
  for (std::size_t row = 0; missing.empty() && row < rows.size(); ++row) {
    if (rows[row].size() > rows.size()) {
      missing =
          "row " + std::to_string(row + 1) + " has more than " + std::to_string(count) + " cells";
    }
  }
  if (!missing.empty()) {
    throw ValuesFileError(name + ": " + missing + "; a values file holds N rows of N cells");
  }
  return rows;
}

}  // namespace pelimor::ui
