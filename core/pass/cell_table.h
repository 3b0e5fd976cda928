// The table of a pass's met cells, one row per term in visiting order, as the window shows it
// and as CSV for spreadsheets:
//   row,column,entry x,entry y,exit x,exit y,chord,text,value x chord,running sum
//   1,2,45,5,45,35,30.0009155133743,1,30.0009155133743,30.0009155133743
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pass/projection.h"
#include "text/number_text.h"

namespace pelimor {

inline constexpr std::array<std::string_view, 10> kCellTableHeader = {
    "row",    "column", "entry x", "entry y",       "exit x",
    "exit y", "chord",  "text",    "value x chord", "running sum"};

// Field `column` (an index into kCellTableHeader) of a term: row and column counted from 1,
// as the grid counts them, the cell's text verbatim, every other number by FormatReal.
std::string CellTableField(const Term& term, std::size_t column, const NumberFormat& format);

// RFC 4180: the header, then one record per term, CRLF line ends, fields quoted only when
// they hold a comma, a quote or a line break. Numbers always use "." whatever the locale.
std::string CellTableCsv(const std::vector<Term>& terms);

// Where the pass draws the cell at (row, column), counted from 0, in picture pixels:
// [left, right) x [top, bottom), its outline included, in the pass's wrapping arithmetic.
struct CellArea {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};
CellArea CellOnPicture(std::int32_t block_length, std::int32_t cell_count, std::int32_t row,
                       std::int32_t column);

}  // namespace pelimor
