// Reading and writing the values file: what is kept, what is left unread, what is refused.
#include "pass/values_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pelimor::ByteSource;
using pelimor::FormatValueRows;
using pelimor::MissingValues;
using pelimor::ReadValueRows;
using pelimor::ValuesFileError;
using pelimor::ValueTable;
using Rows = std::vector<std::vector<std::string>>;

// Hands out text in chunks of `chunk` bytes, so that line ends fall across chunk borders.
ByteSource FromText(const std::string& text, std::size_t chunk = 3) {
  return [text, chunk, at = std::size_t{0}](std::span<char> buffer) mutable {
    const std::size_t n = std::min({chunk, buffer.size(), text.size() - at});
    std::memcpy(buffer.data(), text.data() + at, n);
    at += n;
    return n;
  };
}

TEST(ValuesFile, ReadsRowsAndCellsVerbatim) {
  struct Case {
    std::string text;
    std::int32_t n;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"1\t2\n3\t4\n", 2, {{"1", "2"}, {"3", "4"}}},
      // CRLF; blanks and empty cells stay; a last line may lack its line end.
      {"\t 2 \r\n3\t4", 2, {{"", " 2 "}, {"3", "4"}}},
      // A "\r" elsewhere belongs to its cell.
      {"a\rb\tc\r\n", 2, {{"a\rb", "c"}}},
      // Blank lines are rows of one empty cell; a final line end starts no row.
      {"\n\n", 3, {{""}, {""}}},
      {"", 3, {}},
      // Cells and rows beyond N are not kept.
      {"1\t2\t3\n4\t5\t6\n7\t8\t9\n", 2, {{"1", "2"}, {"4", "5"}}},
      {"1 2 3\n", 3, {{"1 2 3"}}},
      {"1\t2\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1000}})
      EXPECT_EQ(ReadValueRows(FromText(c.text, chunk), c.n, c.n), c.rows);
  }
}

TEST(ValuesFile, StopsReadingAfterTheRowsTheSceneUses) {
  // An endless stream of rows: reading ends after row N all the same.
  std::size_t calls = 0;
  const ByteSource endless = [&calls](std::span<char> buffer) {
    ++calls;
    for (std::size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = i % 2 == 0 ? '7' : (i % 6 == 5 ? '\n' : '\t');
    return buffer.size();
  };
  const Rows rows = ReadValueRows(endless, 4, 4);
  EXPECT_EQ(rows, Rows(4, {"7", "7", "7"}));
  EXPECT_EQ(calls, 1u);
}

TEST(ValuesFile, RefusesACellTooLongForAnyPass) {
  // /dev/zero: one cell that never ends.
  const ByteSource zeros = [](std::span<char> buffer) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    return buffer.size();
  };
  try {
    ReadValueRows(zeros, 3, 3);
    FAIL() << "no error";
  } catch (const ValuesFileError& error) {
    EXPECT_STREQ(error.what(), "row 1, cell 1 is longer than 64 MiB");
  }
  // A cell beyond N is not kept, however long.
  const std::string wide = "1\t" + std::string(pelimor::kMaxCellTextLength + 10, 'x') + "\n";
  EXPECT_EQ(ReadValueRows(FromText(wide, 1 << 16), 1, 1), Rows{{"1"}});
}

TEST(ValuesFile, MissingValuesNameRowAndCount) {
  struct Case {
    Rows rows;
    std::int32_t n;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"1", "1"}, {"1", "1"}}, 2, ""},
      {{{"1", "1", "1"}, {"1", "1", "1"}, {"1", "1", "1"}}, 2, ""},
      {{}, 0, ""},
      {{{"1 1 1"}, {"1 1 1"}, {"1 1 1"}},
       3,
       "row 1 has 1 cell, the scene needs 3 (cells are separated by tabs)"},
      {{{"1", "1"}, {"1"}}, 2, "row 2 has 1 cell, the scene needs 2 (cells are separated by tabs)"},
      {{{"1", "1"}}, 2, "the file has 1 row, the scene needs 2 (one row per line)"},
      {{}, 3, "the file has 0 rows, the scene needs 3 (one row per line)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rows));
    EXPECT_EQ(MissingValues(c.rows, c.n, c.n), c.message);
  }
}

TEST(ValuesFile, WriterRoundTripsAndRefusesWhatItCannotKeep) {
  const Rows rows = {{"1", " 2 ", ""}, {"a\rb", "-3", "4e5"}};
  const std::string text = FormatValueRows(rows);
  EXPECT_EQ(text, "1\t 2 \t\na\rb\t-3\t4e5\n");
  EXPECT_EQ(ReadValueRows(FromText(text), 3, 3), rows);

  for (const Rows& bad : {Rows{{"1", "a\tb"}}, Rows{{"1\n2"}}, Rows{{"1", "2\r"}}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_THROW(FormatValueRows(bad), ValuesFileError);
  }
  try {
    FormatValueRows({{"1"}, {"2", "x\ty"}});
    FAIL() << "no error";
  } catch (const ValuesFileError& error) {
    EXPECT_STREQ(error.what(),
                 "row 2, cell 2 holds a tab or a line break, which a values file cannot keep");
  }
}

TEST(ValuesFile, TableFillsWhatTheRowsDoNotGive) {
  const ValueTable table({{"1", "2"}, {"3"}}, "f");
  EXPECT_EQ(table.CellText(2, 1), "2");
  EXPECT_EQ(table.CellText(1, 2), "3");
  EXPECT_EQ(table.CellText(2, 2), "f");
  EXPECT_EQ(table.CellText(1, 3), "f");
  EXPECT_EQ(table.CellText(0, 1), "f");
}

TEST(ValuesFile, SkipsALeadingByteOrderMarkHoweverTheBytesArrive) {
  const std::string text =
      "\xEF\xBB\xBF"
      "1\t2\n3\t4\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, text.size()}) {
    std::size_t at = 0;
    const pelimor::ByteSource source = [&](std::span<char> buffer) {
      const std::size_t count = std::min({piece, buffer.size(), text.size() - at});
      std::copy_n(text.data() + at, count, buffer.data());
      at += count;
      return count;
    };
    EXPECT_EQ(pelimor::ReadValueRows(source, 2, 2),
              (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}))
        << piece;
  }
  // Only first: a mark inside a cell is the cell's.
  std::size_t at = 0;
  const std::string inner =
      "1\t\xEF\xBB\xBF"
      "2\n";
  const pelimor::ByteSource source = [&](std::span<char> buffer) {
    const std::size_t count = std::min(buffer.size(), inner.size() - at);
    std::copy_n(inner.data() + at, count, buffer.data());
    at += count;
    return count;
  };
  EXPECT_EQ(pelimor::ReadValueRows(source, 1, 2),
            (std::vector<std::vector<std::string>>{{"1",
                                                    "\xEF\xBB\xBF"
                                                    "2"}}));
}

}  // namespace
