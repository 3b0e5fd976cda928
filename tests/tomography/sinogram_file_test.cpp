/*
 * Checks that a sinogram written as CSV text and parsed again keeps its values bit for bit along
 * with its geometry, and that damaged text is refused with an exact message. The tests build good
 * text with FormatSinogramCsv, edit copies of it in memory and hand them to ParseSinogramCsv.
 * Small supplies the common input. The edits search for literal pieces of the header and rows, so
 * a change of format means changing them too.
 */
#include "tomography/files/sinogram_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tomography/projection/phantom.h"

namespace pelimor {
namespace {

// Three angles over a 3 by 3 grid; the default beam has 7 rays, so a data row holds 8 fields. The
// angles 0.1 and 0.2 have no exact binary form, so reading them back tests the number text as
// well.
Sinogram Small() {
  const BeamGeometry g = MakeBeamGeometry(30, 3, SweepAngles("0", "0.1", "0.2"));
  return ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, 3));
}

TEST(SinogramFileTest, CsvReadsBackEveryBitAndTheGeometry) {
  const Sinogram s = Small();
  const std::string text = FormatSinogramCsv(s);
  // The first data row starts with angle 0, so cutting at its line break leaves just the four
  // header lines.
  EXPECT_EQ(text.substr(0, text.find("\n0,")),
            "# pelimor sinogram\n"
            "# block-length,cells,rays,spacing,angles,rays-from\n"
            "# 30,3,7,30,3,nominal\n"
            "angle,-90,-60,-30,0,30,60,90");
  const Sinogram back = ParseSinogramCsv(text);
  EXPECT_EQ(back.geometry.blockLength, 30);
  EXPECT_EQ(back.geometry.cellCount, 3);
  EXPECT_EQ(back.geometry.rayCount, 7);
  EXPECT_EQ(back.geometry.spacing, 30.0);
  ASSERT_EQ(back.geometry.angles.size(), 3u);
  EXPECT_EQ(back.geometry.angles[1].text, "0.1");
  EXPECT_EQ(back.geometry.angles[2].degrees, 0.2);
  ASSERT_EQ(back.values.size(), s.values.size());
  // Comparing bytes also tells -0.0 from 0.0, which == would not.
  EXPECT_EQ(std::memcmp(back.values.data(), s.values.data(), s.values.size() * sizeof(double)), 0);
  // Windows line ends read the same.
  std::string crlf;
  for (const char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ParseSinogramCsv(crlf).values, s.values);
}

TEST(SinogramFileTest, TheBeamIsReadBackAndAnOlderHeaderMeansThePass) {
  const BeamGeometry g = MakeBeamGeometry(30, 3, SweepAngles("0", "0.1", "0.2"), std::nullopt,
                                          std::nullopt, RaysFrom::kPass);
  const std::string text = FormatSinogramCsv(ComputeSinogram(g, std::vector<double>(9, 1.0)));
  EXPECT_NE(text.find("# 30,3,7,30,3,pass\n"), std::string::npos);
  EXPECT_EQ(ParseSinogramCsv(text).geometry.raysFrom, RaysFrom::kPass);
  EXPECT_EQ(ParseSinogramCsv(FormatSinogramCsv(Small())).geometry.raysFrom, RaysFrom::kNominal);

  std::string older = text;
  older.replace(older.find(",rays-from"), 10, "");
  older.replace(older.find(",pass\n"), 6, "\n");
  const Sinogram back = ParseSinogramCsv(older);
  EXPECT_EQ(back.geometry.raysFrom, RaysFrom::kPass);
  EXPECT_EQ(back.values, ParseSinogramCsv(text).values);
}

TEST(SinogramFileTest, MismatchIsRefusedNamingTheLine) {
  const std::string good = FormatSinogramCsv(Small());
  // Edits a fresh copy of the good text, at the first match only. The searched text must occur:
  // otherwise find gives npos and replace throws std::out_of_range while the table is being built.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "line 0: this is not a pelimor sinogram (expected \"# pelimor sinogram\")"},
      {replaced("# block-length,", "# length,"),
       "line 2: expected the header \"# block-length,cells,rays,spacing,angles,rays-from\""},
      {replaced("# 30,3,7,30,3,nominal", "# 30,3,7,30,nominal"),
       "line 3: expected the geometry: \"# \", five numbers and the beam"},
      {replaced("# 30,3,7,30,3,nominal", "# 30,3,7,30,3"),
       "line 3: expected the geometry: \"# \", five numbers and the beam"},
      {replaced("spacing,angles,rays-from\n# 30,3,7,30,3,nominal", "spacing,angles\n# 30,3,7,30"),
       "line 3: expected the geometry: \"# \" and five numbers"},
      {replaced("3,nominal\n", "3,parallel\n"),
       "line 3: rays-from must be \"nominal\" or \"pass\" (it is 'parallel')"},
      {replaced("3,nominal\n", "3,\n"),
       "line 3: rays-from must be \"nominal\" or \"pass\" (it is '')"},
      {replaced("# 30,3,7,30,3,", "# 30,3,0,30,3,"),
       "line 3: The ray count must be from 1 to 4194304 (it is 0)"},
      {replaced("# 30,3,7,30,3,", "# 30,3,7,30,0,"),
       "line 3: the angle count must be from 1 to 1048576 with at most 268435456 values"},
      {replaced("# 30,3,7,30,3,", "# 30,3,9,30,3,"),
       "line 4: expected \"angle\" and the offsets of the 9 rays of the geometry in line 3"},
      {replaced("# 30,3,7,30,3,", "# 30,3,7,30,4,"),
       "line 7: the file ends after 3 of the 4 angles of line 3"},
      {replaced("# 30,3,7,30,3,", "# 30,3,7,30,2,"),
       "line 7: more rows than the 2 angles of line 3"},
      {replaced("\n0.1,", "\n0.1,1,"), "line 6: expected 8 fields, found 9"},
      {replaced("\n0.1,", "\n0.1,nan,"), "line 6: expected 8 fields, found 9"},
      {replaced("\n0.1,0,", "\n0.1,inf,"), "line 6: field 2 ('inf') is not a finite number"},
      {replaced("\n0.1,0,", "\n0.1, 0,"), "line 6: field 2 (' 0') is not a finite number"},
  };
  for (const auto& c : cases) {
    try {
      ParseSinogramCsv(c.text);
      // Reached only if the parser accepts the text; the loop then goes on to the next case.
      ADD_FAILURE() << "no error for the message " << c.message;
    } catch (const SinogramFileError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace pelimor
