// The grid's cell texts to and from a values file: grid cell (column, row), counted from 1,
// is the file's row `row`, cell `column`, as pelimor-cli --values reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelimor::ui {

class StringGrid;

// Rows 1 to RowCount() - 1 of the grid, each with columns 1 to ColCount() - 1.
std::vector<std::vector<std::string>> GridRows(const StringGrid& grid);

// The rows of the values file at path, which must hold N rows of N cells, 1 <= N <=
// max_count. Reads no more than that allows. Throws ValuesFileError with the reason.
std::vector<std::vector<std::string>> ReadSquareValues(const std::string& path,
                                                       std::int32_t max_count);

}  // namespace pelimor::ui
