// The cell table: its CSV text and where it says each cell lies in the picture.
#include <gtest/gtest.h>

#include <sstream>

#include "pass/cell_table.h"
#include "test_support.h"

namespace pelimor {
namespace {

// Row and column count from 0 here, while the CSV shows them one higher, as 2 and 3. The product
// equals the chord, as for a cell of value 1, and the running sum is twice that.
Term MakeTerm(std::string text, double chord) {
  return Term{1, 2, {45, 5}, {45.5, 35}, chord, std::move(text), chord, 2 * chord};
}

// A comma, quote, line feed or carriage return puts the field in quotes, and inner quotes are
// doubled. Rows end in CR LF whatever the text holds.
TEST(CellTableTest, CsvQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string text;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"1", "1"},
      {" 3 ", " 3 "},  // blanks are the cell's own
      {"", ""},
      {"1,5", "\"1,5\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CellTableCsv({MakeTerm(c.text, 0.5)}),
              "row,column,entry x,entry y,exit x,exit y,chord,text,value x chord,running sum\r\n"
              "2,3,45,5,45.5,35,0.5," +
                  c.field + ",0.5,1\r\n");
  }
  // Without terms the header row is still written.
  EXPECT_EQ(CellTableCsv({}),
            "row,column,entry x,entry y,exit x,exit y,chord,text,value x chord,running sum\r\n");
}

TEST(CellTableTest, FieldsFollowTheFormatButCsvKeepsTheDot) {
  const Term term = MakeTerm("2,5", 1.25);
  // Fields are numbered from 0 in header order: 6 is the chord, 7 the cell's own text, 9 the
  // running sum.
  EXPECT_EQ(CellTableField(term, 6, NumberFormat{','}), "1,25");
  EXPECT_EQ(CellTableField(term, 9, NumberFormat{','}), "2,5");
  EXPECT_EQ(CellTableField(term, 7, NumberFormat{','}), "2,5");
  // The chord keeps its dot despite the comma format above; only the text, which holds a comma
  // itself, is quoted.
  EXPECT_NE(CellTableCsv({term}).find("\r\n2,3,45,5,45.5,35,1.25,\"2,5\",1.25,2.5\r\n"),
            std::string::npos);
}

// The k-th cell drawn yellow is the k-th term's cell, at the place CellOnPicture gives.
TEST(CellTableTest, CellsLieWhereThePassDrawsThem) {
  struct Scene {
    std::int32_t block_length, cell_count;
    const char* angle;
  };
  for (const Scene scene : {Scene{30, 3, "60"}, Scene{7, 4, "30"}, Scene{1, 9, "100"}}) {
    SCOPED_TRACE(scene.angle);
    ProjectionRequest request{scene.block_length, scene.cell_count, scene.angle,
                              std::stod(scene.angle)};
    testing::RecordingSurface surface;
    const ProjectionResult result =
        ComputeProjection(request, testing::MapValues("1"), surface, {});
    std::vector<std::string> yellow;
    // The recorder lists operations in order, so a rectangle counts as yellow when the latest
    // brush operation before it chose yellow.
    bool brush_yellow = false;
    for (const std::string& op : surface.ops) {
      if (op.starts_with("brush "))
        brush_yellow = op == "brush yellow";
      if (brush_yellow && op.starts_with("rect "))
        yellow.push_back(op);
    }
    // An empty list would let the loop pass without comparing anything, and the equal sizes keep
    // terms[i] in range.
    ASSERT_FALSE(yellow.empty());
    ASSERT_EQ(yellow.size(), result.terms.size());
    for (std::size_t i = 0; i < yellow.size(); ++i) {
      const Term& term = result.terms[i];
      const CellArea area =
          CellOnPicture(scene.block_length, scene.cell_count, term.row, term.column);
      std::ostringstream expected;
      expected << "rect " << area.left << " " << area.top << " " << area.right << " "
               << area.bottom;
      EXPECT_EQ(yellow[i], expected.str());
    }
  }
}

}  // namespace
}  // namespace pelimor
