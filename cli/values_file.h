// Cell texts from a tab-separated file, taken verbatim.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "projection.h"

namespace pelimor::cli {

// One row per line, cells separated by tabs; blanks and empty cells are kept as they stand.
// A line's trailing carriage return belongs to no cell. A final line break ends the last row
// rather than starting an empty one.
std::vector<std::vector<std::string>> SplitValueRows(std::string_view content);

// Cell (column, row), counted from 1, is the file's row `row`, cell `column`; every position
// the file does not give holds the fill text.
class TableValues final : public ValueSource {
 public:
  TableValues(std::vector<std::vector<std::string>> rows, std::string fill)
      : rows_(std::move(rows)), fill_(std::move(fill)) {}

  std::string CellText(std::int32_t column, std::int32_t row) const override;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::string fill_;
};

// The whole content of a stream, or false with errno's text in `error`.
bool ReadAll(std::FILE* file, std::string& content, std::string& error);

}  // namespace pelimor::cli
