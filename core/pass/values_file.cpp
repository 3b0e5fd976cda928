/*
 * Turns tab-separated bytes into rows of cell texts and back, and looks up single cells in such
 * rows. Reading pulls chunks from a byte source, holds the first bytes back until a byte-order
 * mark can be told, then feeds a splitter whose open cell and row carry over from one chunk to the
 * next. Rows may come out short, which MissingValues reports and ValueTable covers with its fill
 * text.
 */
#include "pass/values_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace pelimor {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Splits a byte stream into rows and cells, keeping only the first rows x columns cells.
class RowReader {
 public:
  RowReader(std::int32_t rows, std::int32_t columns)
      : rows_(static_cast<std::size_t>(rows)), columns_(static_cast<std::size_t>(columns)) {}

  bool Done() const { return read_.size() >= rows_; }

  // Takes the next bytes; stops early once Done().
  void Take(std::string_view bytes) {
    while (!bytes.empty() && !Done()) {
      const std::size_t stop = bytes.find_first_of("\t\n");
      Append(bytes.substr(0, stop));
      if (stop == std::string_view::npos)
        return;
      if (bytes[stop] == '\t') {
        EndCell();
      } else {
        EndLine();
      }
      bytes.remove_prefix(stop + 1);
    }
  }

  // The end of the stream ends a last line that has no "\n".
  std::vector<std::vector<std::string>> Finish() {
    // A stream ending in "\n" leaves no line open and gains no extra row: "a\n" gives one row,
    // "a\nb" two.
    if (line_open_ && !Done())
      EndLine();
    return std::move(read_);
  }

 private:
  bool Kept() const { return cells_.size() < columns_; }

  void Append(std::string_view piece) {
    if (piece.empty())
      return;
    // Set before the column check, so a last line counts as a row even when none of its bytes are
    // kept.
    line_open_ = true;
    if (!Kept())
      return;
    // One byte more than a text may hold: it may be the "\r" of a "\r\n".
    if (cell_.size() + piece.size() > kMaxCellTextLength + 1)
      TooLong();
    cell_.append(piece);
  }

  void EndCell() {
    line_open_ = true;
    if (Kept()) {
      if (cell_.size() > kMaxCellTextLength)
        TooLong();
      cells_.push_back(std::move(cell_));
    }
    cell_.clear();
  }

  // The "\r" goes before EndCell measures the text, so a cell of the full length may still be
  // followed by "\r\n". A blank line gives one empty cell when columns are wanted.
  void EndLine() {
    if (Kept() && cell_.ends_with('\r'))
      cell_.pop_back();
    EndCell();
    read_.push_back(std::move(cells_));
    cells_.clear();
    line_open_ = false;
  }

  [[noreturn]] void TooLong() const {
    // Both callers throw before the cell joins cells_, so the sizes plus one number the row and
    // cell from 1.
    throw ValuesFileError("row " + std::to_string(read_.size() + 1) + ", cell " +
                          std::to_string(cells_.size() + 1) + " is longer than " +
                          std::to_string(kMaxCellTextLength >> 20) + " MiB");
  }

  std::size_t rows_;
  std::size_t columns_;
  std::vector<std::vector<std::string>> read_;
  std::vector<std::string> cells_;
  std::string cell_;
  bool line_open_ = false;
};

}  // namespace

ByteSource StreamSource(std::FILE* file) {
  return [file](std::span<char> buffer) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    // fread returns 0 both at the end and on an error; the stream's error flag tells them apart.
    // Bytes that arrived before an error are handed on first.
    if (got == 0 && std::ferror(file) != 0)
      throw ValuesFileError(std::strerror(errno));
    return got;
  };
}

std::vector<std::vector<std::string>> ReadValueRows(const ByteSource& source, std::int32_t rows,
                                                    std::int32_t columns) {
  // A negative count would become a huge size_t in RowReader.
  if (rows <= 0)
    return {};
  RowReader reader(rows, std::max(columns, 0));
  std::vector<char> buffer(kChunk);
  // A UTF-8 byte-order mark, which some editors put first, belongs to no cell; the first bytes
  // wait until it can be told.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string head;
  bool started = false;
  auto start = [&] {
    std::string_view first = head;
    if (first.starts_with(kByteOrderMark))
      first.remove_prefix(kByteOrderMark.size());
    reader.Take(first);
    started = true;
  };
  while (!reader.Done()) {
    const std::size_t got = source(buffer);
    if (got == 0)
      break;
    if (started) {
      reader.Take(std::string_view(buffer.data(), got));
      continue;
    }
    head.append(buffer.data(), got);
    // "\xEF" alone could still begin the mark and waits; "a" cannot and starts at once.
    if (head.size() >= kByteOrderMark.size() || !kByteOrderMark.starts_with(head))
      start();
  }
  // The stream ended while the head was empty or only part of a mark: such bytes are cell text
  // after all.
  if (!started)
    start();
  return reader.Finish();
}

std::string MissingValues(const std::vector<std::vector<std::string>>& read, std::int32_t rows,
                          std::int32_t columns) {
  if (rows <= 0)
    return {};
  const auto wanted_rows = static_cast<std::size_t>(rows);
  const auto wanted_cells = static_cast<std::size_t>(std::max(columns, 0));
  // A short row is named before a lack of rows: when 3 rows of 2 cells are wanted, {a, b}, {c}
  // reports row 2 with 1 cell. Surplus rows and cells pass.
  for (std::size_t r = 0; r < read.size() && r < wanted_rows; ++r) {
    if (read[r].size() < wanted_cells) {
      return "row " + std::to_string(r + 1) + " has " + Counted(read[r].size(), "cell", "cells") +
             ", the scene needs " + std::to_string(wanted_cells) + " (cells are separated by tabs)";
    }
  }
  if (read.size() < wanted_rows) {
    return "the file has " + Counted(read.size(), "row", "rows") + ", the scene needs " +
           std::to_string(wanted_rows) + " (one row per line)";
  }
  return {};
}

std::string FormatValueRows(const std::vector<std::vector<std::string>>& rows) {
  std::string file;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& cells = rows[r];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& text = cells[c];
      // A last "\r" of a row would read back as part of its line end.
      const bool last = c + 1 == cells.size();
      if (text.find_first_of("\t\n") != std::string::npos || (last && text.ends_with('\r'))) {
        throw ValuesFileError("row " + std::to_string(r + 1) + ", cell " + std::to_string(c + 1) +
                              " holds a tab or a line break, which a values file cannot keep");
      }
      if (c > 0)
        file += '\t';
      file += text;
    }
    file += '\n';
  }
  return file;
}

std::string ValueTable::CellText(std::int32_t column, std::int32_t row) const {
  // Row 0 needs its own test, as it would pass the size check and index before the first row. With
  // the rows {a, b}, {c}, column 1 of row 2 is "c" and column 2 the fill text.
  if (row < 1 || static_cast<std::size_t>(row) > rows_.size())
    return fill_;
  const std::vector<std::string>& cells = rows_[static_cast<std::size_t>(row) - 1];
  if (column < 1 || static_cast<std::size_t>(column) > cells.size())
    return fill_;
  return cells[static_cast<std::size_t>(column) - 1];
}

}  // namespace pelimor
