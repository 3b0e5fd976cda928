// The command line of pelimor-cli, read into texts: numbers stay text until a pass reads them,
// exactly as the window's fields do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pass/pass_fields.h"

namespace pelimor::cli {

struct CliOptions {
  // The window's initial field values.
  std::string blockLength = PassFields{}.blockLength;
  std::string cellCount = PassFields{}.cellCount;
  std::string angle = PassFields{}.angle;
  std::string start = PassFields{}.start;
  std::string step = PassFields{}.step;
  std::string end = PassFields{}.end;

  bool sweep = false;
  bool sums = false;
  bool help = false;
  bool version = false;

  std::optional<std::string> valuesPath;        // "-" is standard input
  std::optional<std::string> fill;              // without it a file must give every cell
  std::optional<std::string> decimalSeparator;  // as given; checked by DecimalSeparatorOption
  std::optional<std::string> pngPath;
  std::optional<std::string> sumsFormat;     // as given; checked by SumsFormatOption
  std::optional<std::string> cellTablePath;  // "-" is standard output
};

struct ParsedCommandLine {
  CliOptions options;
  std::string error;  // empty when the command line is good
};

// args excludes the program name; the conventions are ParseOptions' (option_parser.h). A later
// option overrides an earlier.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

// The separator character, or nullopt when the text is not a single character that can stand
// between digits (a digit, sign, exponent letter, blank or control character cannot).
std::optional<char> DecimalSeparatorOption(std::string_view text);

// The synopsis, shown after a usage error and at the top of the help.
std::string_view UsageText();
// The whole --help text; no line is wider than 80 columns.
std::string HelpText();
// The --version text: the program's version and its licence.
std::string VersionText();

}  // namespace pelimor::cli
