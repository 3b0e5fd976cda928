#include "pass/sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/number_text.h"

namespace pelimor {
namespace {

// The angle texts a sweep visits, as the tick computes them, at most `limit` of them.
std::vector<std::string> Visited(std::string start, const char* step, const char* end,
                                 int limit = 1000) {
  std::vector<std::string> angles;
  std::string angle = std::move(start);
  while (static_cast<int>(angles.size()) < limit) {
    angles.push_back(angle);
    angle = NextSweepAngle(angle, step, {});
    if (SweepPassedEnd(angle, end, {}))
      break;
  }
  return angles;
}

TEST(SweepTest, StepsThroughFifteenDigitText) {
  const auto defaults = Visited("0", "1", "360");
  ASSERT_EQ(defaults.size(), 361u);
  EXPECT_EQ(defaults.back(), "360");
  EXPECT_EQ(NextSweepAngle("360", "1", {}), "361");

  EXPECT_EQ(Visited("0", "0.1", "1"),
            (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8",
                                      "0.9", "1"}));
  EXPECT_EQ(NextSweepAngle("1", "0.1", {}), "1.1");
  EXPECT_EQ(Visited("5", "1", "1").size(), 1u);        // a start above the end: one pass
  EXPECT_EQ(Visited("0", "0", "1", 50).size(), 50u);   // never moves
  EXPECT_EQ(Visited("0", "-1", "1", 50).size(), 50u);  // falls, never passes the end
  // Only a 16th digit lifts the start above the end: rewritten as 1, then it never stops.
  EXPECT_EQ(NextSweepAngle("1.0000000000000001", "0", {}), "1");
  EXPECT_EQ(Visited("1.0000000000000001", "0", "1", 50).size(), 50u);
  EXPECT_FALSE(SweepPassedEnd("1", "1", {}));
  EXPECT_THROW(NextSweepAngle("x", "1", {}), NumberTextError);
  EXPECT_THROW(SweepPassedEnd("1", "", {}), NumberTextError);
  EXPECT_EQ(NextSweepAngle("0,1", "0,2", {','}), "0,3");
  EXPECT_THROW(NextSweepAngle("0.1", "1", {','}), NumberTextError);
}

}  // namespace
}  // namespace pelimor
