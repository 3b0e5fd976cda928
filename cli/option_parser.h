// Command-line options read by glibc's getopt_long, as Unix tools read them: "--" ends the
// options, a long option may be shortened to any unambiguous prefix ("--ang 60"), and a value is
// given as "--name=VALUE", "--name VALUE", "-xVALUE" or "-x VALUE", also when it starts with
// '-' ("-a -30"). Short flags may be grouped ("-hv").
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelimor::cli {

struct OptionRule {
  char shortName;  // '\0' for a long-only option
  std::string_view longName;
  bool takesValue;
  std::function<void(std::string_view value)> apply;  // value is empty for a flag
};

// A value option stores its text (a later one overrides an earlier); a flag sets its bool.
OptionRule ValueOption(char short_name, std::string_view long_name, std::string& target);
OptionRule ValueOption(char short_name, std::string_view long_name,
                       std::optional<std::string>& target);
OptionRule FlagOption(char short_name, std::string_view long_name, bool& target);

// Applies the rules to args (without the program name) in the order given and returns the
// usage error ("unknown option '--bogus'", "option '-a' needs a value", ...), or an empty
// text. No operands are taken: an argument that is not an option, also one after "--", is an
// error. Options after the first error are not applied.
std::string ParseOptions(std::span<const std::string_view> args, std::span<const OptionRule> rules);

}  // namespace pelimor::cli
