/*
 * Turns terms into table fields and CSV text, and places a cell on the picture. CellTableCsv runs
 * over the columns of kCellTableHeader for each term, gets each value from CellTableField and
 * passes it through Quoted; CellOnPicture stands apart and takes the grid's origin from
 * LayoutScene.
 */
#include "pass/cell_table.h"

namespace pelimor {

namespace {

// A quote inside a quoted field is doubled, so a"b becomes "a""b"; a field without commas, quotes
// or line breaks is returned unchanged.
std::string Quoted(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Two's-complement wrap-around as in the pass, without signed overflow.
std::int32_t Wrap(std::int64_t value) {
  // Keeps the low 32 bits: 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

}  // namespace

std::string CellTableField(const Term& term, std::size_t column, const NumberFormat& format) {
  switch (column) {
    case 0:
      // Widened before the addition, so the largest 32-bit row does not overflow.
      return std::to_string(std::int64_t{term.row} + 1);
    case 1:
      return std::to_string(std::int64_t{term.column} + 1);
    case 2:
      return FormatReal(term.entry.x, format);
    case 3:
      return FormatReal(term.entry.y, format);
    case 4:
      return FormatReal(term.exit.x, format);
    case 5:
      return FormatReal(term.exit.y, format);
    case 6:
      return FormatReal(term.chord, format);
    case 7:
      return term.text;
    case 8:
      return FormatReal(term.product, format);
    case 9:
      return FormatReal(term.runningSum, format);
    // Columns past the ten cases come out empty, so a column added to the header needs a case
    // here.
    default:
      return std::string();
  }
}

std::string CellTableCsv(const std::vector<Term>& terms) {
  std::string csv;
  for (std::size_t column = 0; column < kCellTableHeader.size(); ++column) {
    csv += column == 0 ? "" : ",";
    csv += kCellTableHeader[column];
  }
  csv += "\r\n";
  const NumberFormat dot{};
  for (const Term& term : terms) {
    for (std::size_t column = 0; column < kCellTableHeader.size(); ++column) {
      if (column > 0)
        csv += ',';
      csv += Quoted(CellTableField(term, column, dot));
    }
    csv += "\r\n";
  }
  return csv;
}

// With origin 10, block length 4 and column 2, left is 18 and right is 23, while the next cell's
// left is 22.
CellArea CellOnPicture(std::int32_t block_length, std::int32_t cell_count, std::int32_t row,
                       std::int32_t column) {
  const std::int32_t origin = LayoutScene(block_length, cell_count).gridOrigin;
  const std::int32_t left = Wrap(std::int64_t{origin} + std::int64_t{column} * block_length);
  const std::int32_t top = Wrap(std::int64_t{origin} + std::int64_t{row} * block_length);
  // The pass outlines a cell one pixel beyond its side, where the next cell's outline starts.
  return {left, top, Wrap(std::int64_t{left} + block_length + 1),
          Wrap(std::int64_t{top} + block_length + 1)};
}

}  // namespace pelimor
