// The values file: the grid's cell texts, one row of the grid per line, the cells of a row
// separated by tabs, each line ended by "\n" ("a\tb\n1\t2\n"). A "\r" before the "\n" belongs
// to no cell, a last line may lack its "\n", and texts are otherwise kept as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pass/projection.h"

namespace pelimor {

// A values file that cannot be read or written as asked; what() is the message for the user.
class ValuesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No pass can use a longer text (its line would pass kMaxLineLength), so no reader keeps one.
inline constexpr std::size_t kMaxCellTextLength = kMaxLineLength;

// Fills buffer with the next bytes of a file and returns their count, 0 at its end. Throws
// ValuesFileError on a read error.
using ByteSource = std::function<std::size_t(std::span<char> buffer)>;

// The ByteSource of a stdio stream; a read error throws ValuesFileError with the system's
// reason ("Is a directory").
ByteSource StreamSource(std::FILE* file);

// The first `rows` rows of source and of each the first `columns` cells: the rest is not
// kept, and nothing after the last row wanted is read, so memory stays within what a scene
// of that size uses. A shorter file or row gives fewer. Throws ValuesFileError for a cell
// text longer than kMaxCellTextLength, and passes on the source's errors and std::bad_alloc.
std::vector<std::vector<std::string>> ReadValueRows(const ByteSource& source, std::int32_t rows,
                                                    std::int32_t columns);

// Empty when `read` gives `rows` rows of `columns` cells, else the message:
// "row 2 has 1 cell, the scene needs 3 (cells are separated by tabs)".
std::string MissingValues(const std::vector<std::vector<std::string>>& read, std::int32_t rows,
                          std::int32_t columns);

// The values file of `rows`: cells joined by tabs, every row ended by "\n". Throws
// ValuesFileError for a text holding a tab or a line break, which the format cannot keep.
std::string FormatValueRows(const std::vector<std::vector<std::string>>& rows);

// Cell (column, row), counted from 1, is row `row`'s cell `column`; every position the rows
// do not give reads as the fill text.
class ValueTable final : public ValueSource {
 public:
  ValueTable(std::vector<std::vector<std::string>> rows, std::string fill)
      : rows_(std::move(rows)), fill_(std::move(fill)) {}

  std::string CellText(std::int32_t column, std::int32_t row) const override;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::string fill_;
};

}  // namespace pelimor
