// The chord-overflow path of pelimor-cli, which no scene of usable size reaches: a pass that
// reports overflows at chosen angles stands in for ComputeProjection.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli_run.h"

namespace pelimor::cli {
namespace {

std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;)
    text += static_cast<char>(c);
  return text;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Each pass at an angle text in `overflow_at` reports `count` overflows, then goes on.
Outcome RunWithOverflows(std::vector<std::string_view> args, std::vector<std::string> overflow_at,
                         int count = 1) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const CliStreams streams{stdin, out, err};
  const volatile std::sig_atomic_t not_interrupted = 0;
  const auto pass = [&](const ProjectionRequest& request, const ValueSource& values,
                        DrawingSurface& surface, const ChordOverflow& on_overflow) {
    ProjectionResult result = ComputeProjection(request, values, surface, on_overflow);
    for (const std::string& angle : overflow_at) {
      if (request.angleText != angle)
        continue;
      for (int k = 0; k < count; ++k)
        on_overflow();
    }
    return result;
  };
  Outcome outcome;
  outcome.status = RunCli(args, streams, not_interrupted, pass);
  outcome.out = Contents(out);
  outcome.err = Contents(err);
  std::fclose(out);
  std::fclose(err);
  return outcome;
}

TEST(RunCliTest, AnOverflowEndsTheSweepAfterItsPass) {
  const Outcome outcome = RunWithOverflows(
      {"--sweep", "--start", "0", "--step", "60", "--end", "360", "--sums"}, {"60", "120"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "0\t90.002746540123\n60\t103.48563593278\n");
  EXPECT_EQ(outcome.err, "Count>3\n");
}

TEST(RunCliTest, EveryOverflowOfASinglePassIsReportedAndItsLineKept) {
  const Outcome outcome = RunWithOverflows({"-a", "180", "--sums"}, {"180"}, 2);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "180\t90\n");
  EXPECT_EQ(outcome.err, "Count>3\nCount>3\n");
}

}  // namespace
}  // namespace pelimor::cli
