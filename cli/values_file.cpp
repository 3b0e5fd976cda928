/*
 * Reads a stream to its end, cuts text into rows of tab-separated cells and looks cells up by
 * position. SplitValueRows neither pads nor checks row lengths, so rows may differ; gaps are met
 * only in TableValues, which answers them with its fill text.
 */
#include "values_file.h"

#include <cerrno>
#include <cstring>

namespace pelimor::cli {

std::vector<std::vector<std::string>> SplitValueRows(std::string_view content) {
  std::vector<std::vector<std::string>> rows;
  while (!content.empty()) {
    const std::size_t newline = content.find('\n');
    std::string_view line = content.substr(0, newline);
    // A final "\n" leaves content empty here and the loop ends: "a\n" gives one row, "a\n\n" gives
    // two, the second holding one empty cell.
    content = newline == std::string_view::npos ? std::string_view{} : content.substr(newline + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);

    std::vector<std::string>& cells = rows.emplace_back();
    for (;;) {
      const std::size_t tab = line.find('\t');
      cells.emplace_back(line.substr(0, tab));
      if (tab == std::string_view::npos)
        break;
      line.remove_prefix(tab + 1);
    }
  }
  return rows;
}

std::string TableValues::CellText(std::int32_t column, std::int32_t row) const {
  if (row < 1 || static_cast<std::size_t>(row) > rows_.size())
    return fill_;
  const std::vector<std::string>& cells = rows_[static_cast<std::size_t>(row) - 1];
  if (column < 1 || static_cast<std::size_t>(column) > cells.size())
    return fill_;
  return cells[static_cast<std::size_t>(column) - 1];
}

bool ReadAll(std::FILE* file, std::string& content, std::string& error) {
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, got);
    // A short count means end of file or an error, which ferror tells apart below; after an error
    // content keeps the bytes already read.
    if (got < sizeof buffer)
      break;
  }
  if (std::ferror(file) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace pelimor::cli
