/*
 * Parses the options of the command without a subcommand and holds its usage, help and version
 * texts. ParseCommandLine stores the option values as text and returns them together with the
 * parser's error. DecimalSeparatorOption is a separate step that checks one of those texts.
 * HelpText starts with UsageText, so a change to the usage lines shows in both.
 */
#include "cli_options.h"

#include <cctype>

#include "option_parser.h"
#include "version.h"

namespace pelimor::cli {

// An error is not thrown here but returned beside the options, so a caller has to look at it
// before using them.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  ParsedCommandLine parsed;
  // A reference into the result, so what the rules write is already in the object that is
  // returned.
  CliOptions& o = parsed.options;
  // The texts are not converted here; a bad number passes this stage. Since long names may be
  // shortened, a new name can make a short form ambiguous: --sta means --start only while no other
  // name begins with it. A new option also needs its lines in UsageText and HelpText, which are
  // kept by hand.
  const OptionRule rules[] = {
      ValueOption('L', "block-length", o.blockLength),
      ValueOption('N', "cells", o.cellCount),
      ValueOption('a', "angle", o.angle),
      FlagOption('\0', "sweep", o.sweep),
      ValueOption('\0', "start", o.start),
      ValueOption('\0', "step", o.step),
      ValueOption('\0', "end", o.end),
      ValueOption('\0', "values", o.valuesPath),
      ValueOption('\0', "fill", o.fill),
      ValueOption('\0', "decimal-separator", o.decimalSeparator),
      FlagOption('\0', "sums", o.sums),
      ValueOption('\0', "format", o.sumsFormat),
      ValueOption('\0', "png", o.pngPath),
      ValueOption('\0', "cell-table", o.cellTablePath),
      FlagOption('h', "help", o.help),
      FlagOption('\0', "version", o.version),
  };
  parsed.error = ParseOptions(args, rules);
  return parsed;
}

// Gives the separator, or nullopt for a text that cannot serve as one; the message is left to the
// caller. A comma, a point or a semicolon passes, and so does a letter other than e and E.
std::optional<char> DecimalSeparatorOption(std::string_view text) {
  // Counts bytes, not characters: an empty text fails, and so does a single non-ASCII character in
  // UTF-8, which takes two bytes or more.
  if (text.size() != 1)
    return std::nullopt;
  const char c = text[0];
  // char may be signed, and a negative value would be undefined behaviour in std::isdigit and
  // would slip under the lower bound of the range test. As an unsigned byte the range that passes
  // is 0x21 to 0x7e, '!' to '~'.
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII only, and nothing that a number text could already contain.
  if (byte <= 0x20 || byte >= 0x7f)
    return std::nullopt;
  // With 'e' as the separator, 1e5 could be read as a decimal fraction or as an exponent; a sign
  // or a digit would be just as ambiguous.
  if (std::isdigit(byte) != 0 || c == '+' || c == '-' || c == 'e' || c == 'E') {
    return std::nullopt;
  }
  return c;
}

// The view points to a string literal, which lives as long as the program, so callers may keep it.
std::string_view UsageText() {
  return "usage: pelimor-cli [-L|--block-length TEXT] [-N|--cells TEXT] [-a|--angle TEXT]\n"
         "                   [--sweep] [--start TEXT] [--step TEXT] [--end TEXT]\n"
         "                   [--values FILE] [--fill TEXT] [--decimal-separator C]\n"
         "                   [--sums [--format tsv|csv|json]] [--png FILE]\n"
         "                   [--cell-table FILE] [-h|--help] [--version]\n"
         "       pelimor-cli sinogram|reconstruct|project [OPTION]...  (each has --help)\n";
}

// Returns a new string on each call, because the usage lines have to be joined to the longer text.
std::string HelpText() {
  std::string text(UsageText());
  // The defaults written here are plain text and do not follow the code. When a default changes
  // where the options are read, its line here must be changed as well.
  text +=
      "\n"
      "Lays a ray through the centre of an N x N grid of cells at an angle and prints\n"
      "the ray sum X = sum of value x chord length, one line per pass.\n"
      "\n"
      "  -L, --block-length TEXT    cell side in pixels (default 30)\n"
      "  -N, --cells TEXT           cells per side (default 3)\n"
      "  -a, --angle TEXT           angle in degrees, copied into the line (default 0)\n"
      "      --sweep                one pass per angle from --start by --step until the\n"
      "                             angle passes --end; Ctrl-C stops after the line\n"
      "      --start TEXT           first angle of a sweep (default 0)\n"
      "      --step TEXT            angle step of a sweep (default 1)\n"
      "      --end TEXT             last angle of a sweep (default 360)\n"
      "      --values FILE          cell texts: one row per line, cells separated by\n"
      "                             tabs; - reads standard input\n"
      "      --fill TEXT            text of the cells the file leaves out; without it\n"
      "                             the file must give N rows of N cells (no file: 1)\n"
      "      --decimal-separator C  decimal separator (default: the locale's)\n"
      "      --sums                 print the angle, a tab and the sum, not the line\n"
      "      --format F             how --sums writes: tsv (default), csv (with a\n"
      "                             header row) or json (an array); csv and json\n"
      "                             write \".\" whatever the decimal separator\n"
      "      --png FILE             write the 417 x 337 picture of the last pass as PNG\n"
      "                             (- writes it to standard output, after the lines)\n"
      "      --cell-table FILE      write the met cells of the last pass as CSV: row,\n"
      "                             column, entry, exit, chord, text, value x chord,\n"
      "                             running sum (- writes it to standard output)\n"
      "  -h, --help                 show this help\n"
      "      --version              show the version and the licence\n"
      "\n"
      "Commands, each with its own --help:\n"
      "  sinogram     the sums of a parallel beam of rays through the grid, per angle\n"
      "  reconstruct  the cell values back from a sinogram\n"
      "  project      the projections of a volume along a cone, helical, parallel or\n"
      "               vector 3D geometry\n"
      "\n"
      "Long options may be shortened while they stay unambiguous (--ang 60); \"--\"\n"
      "ends the options. Start, step and end are read on every pass, also without\n"
      "--sweep.\n"
      "Exit status: 0 done, 1 the pass failed (the message says why), 2 bad usage,\n"
      "a file that cannot be read or written, or no memory left, 130 interrupted.\n";
  return text;
}

// The conversion of kVersion is made on the spot so that the text can be joined with +, which two
// string literals do not allow.
std::string VersionText() {
  return "pelimor-cli " + std::string(kVersion) +
         "\n"
         "Copyright (c) 2026 the Pelimor developers\n"
         "License: MIT <https://opensource.org/license/mit>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace pelimor::cli
