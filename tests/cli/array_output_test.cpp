// Pictures and float TIFFs of values near the ends of the double range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_files.h"
#include "files/png_file.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// hi - lo would overflow: the picture must still be graded, not all black.
TEST(ArrayOutputTest, APictureSpanningTheWholeDoubleRangeIsGraded) {
  const std::vector<std::uint8_t> grades = {0, 128, 255};
  const std::string expected = files::EncodeGreyPng(grades, 3, 1);
  const std::vector<double> values = {-1e308, 0.0, 1e308};
  double lo = 0, hi = 0;
  EXPECT_EQ(GreyPicture(values, 3, 1, lo, hi), expected);
  EXPECT_EQ(lo, -1e308);
  EXPECT_EQ(hi, 1e308);
  const std::vector<double> middle = {-5e307, 0.0, 5e307};
  const std::vector<std::uint8_t> middle_grades = {64, 128, 191};
  EXPECT_EQ(GreyPicture(middle, 3, 1, lo, hi, GreyRange{-1e308, 1e308}),
            files::EncodeGreyPng(middle_grades, 3, 1));
}

TEST(ArrayOutputTest, AFloatTiffRefusesValuesPastTheFloatRange) {
  const std::vector<double> fits = {3.4e38, -3.4e38};
  EXPECT_NO_THROW(TiffBytes("x.tif", fits, 1, 2));
  const std::vector<double> past = {1, 2, 3, -1e39};
  try {
    TiffBytes("x.tif", past, 2, 2);
    ADD_FAILURE() << "no refusal";
  } catch (const UsageFailure& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write 'x.tif': the value of row 2, column 2 (-1E39) is beyond the range of "
              "a 32-bit float; a .npy file keeps it");
  }
}

}  // namespace
}  // namespace pelimor::cli
