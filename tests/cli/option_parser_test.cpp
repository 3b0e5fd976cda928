// ParseOptions in one process, as the benchmark and the window's tests call it: each parse
// starts afresh, also after one that stopped inside a group of short flags.
#include "option_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelimor::cli {
namespace {

struct Parsed {
  std::string name = "-";
  std::optional<std::string> file;
  bool quiet = false;
  bool verbose = false;
  std::string error;
};

Parsed Parse(const std::vector<std::string_view>& args) {
  Parsed parsed;
  const OptionRule rules[] = {
      ValueOption('n', "name", parsed.name),
      ValueOption('\0', "file", parsed.file),
      FlagOption('q', "quiet", parsed.quiet),
      FlagOption('v', "verbose", parsed.verbose),
      // Shares a prefix with --file, so that "--fi" is ambiguous.
      FlagOption('\0', "fix", parsed.verbose),
  };
  parsed.error = ParseOptions(args, rules);
  return parsed;
}

TEST(OptionParserTest, EachParseStartsAfresh) {
  struct Case {
    std::vector<std::string_view> args;
    std::string name;
    bool quiet;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-qn", "x"}, "x", true, ""},
      {{"-q", "-z", "-n", "y"}, "-", true, "unknown option '-z'"},
      // Stops in the middle of "-qzv"; the next parse must not read on from there.
      {{"-qzv"}, "-", true, "unknown option '-z'"},
      {{"-n-v"}, "-v", false, ""},
      {{"--na=a", "--name", "b"}, "b", false, ""},
      {{"--fi", "f"}, "-", false, "option '--fi' is ambiguous; possibilities: '--file' '--fix'"},
      {{"--quiet", "--", "-n"}, "-", true, "unexpected argument '-n'"},
      {{"-n"}, "-", false, "option '-n' needs a value"},
      {{"--quiet=no"}, "-", false, "option '--quiet' takes no value"},
      {{}, "-", false, ""},
  };
  // Twice through, so that every case also follows every other.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const Parsed parsed = Parse(c.args);
      EXPECT_EQ(parsed.error, c.error);
      EXPECT_EQ(parsed.name, c.name);
      EXPECT_EQ(parsed.quiet, c.quiet);
    }
  }
}

TEST(OptionParserTest, OptionalValueIsSetOnlyWhenGiven) {
  EXPECT_EQ(Parse({}).file, std::nullopt);
  EXPECT_EQ(Parse({"--file", ""}).file, "");
  EXPECT_EQ(Parse({"--file=-"}).file, "-");
}

}  // namespace
}  // namespace pelimor::cli
