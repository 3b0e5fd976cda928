#include "cli_options.h"

#include <array>
#include <cctype>

namespace pelimor::cli {
namespace {

enum class Kind { kText, kFlag };

struct OptionSpec {
  char shortName;  // '\0' when there is none
  std::string_view longName;
  Kind kind;
  // Where the option writes into CliOptions.
  std::string CliOptions::*text;
  bool CliOptions::*flag;
  std::optional<std::string> CliOptions::*optionalText;
};

constexpr OptionSpec Text(char short_name, std::string_view long_name,
                          std::string CliOptions::*member) {
  return {short_name, long_name, Kind::kText, member, nullptr, nullptr};
}
constexpr OptionSpec OptionalText(std::string_view long_name,
                                  std::optional<std::string> CliOptions::*member) {
  return {'\0', long_name, Kind::kText, nullptr, nullptr, member};
}
constexpr OptionSpec Flag(char short_name, std::string_view long_name, bool CliOptions::*member) {
  return {short_name, long_name, Kind::kFlag, nullptr, member, nullptr};
}

const std::array kOptions = {
    Text('L', "block-length", &CliOptions::blockLength),
    Text('N', "cells", &CliOptions::cellCount),
    Text('a', "angle", &CliOptions::angle),
    Flag('\0', "sweep", &CliOptions::sweep),
    Text('\0', "start", &CliOptions::start),
    Text('\0', "step", &CliOptions::step),
    Text('\0', "end", &CliOptions::end),
    OptionalText("values", &CliOptions::valuesPath),
    Text('\0', "fill", &CliOptions::fill),
    OptionalText("decimal-separator", &CliOptions::decimalSeparator),
    Flag('\0', "sums", &CliOptions::sums),
    OptionalText("png", &CliOptions::pngPath),
    Flag('h', "help", &CliOptions::help),
    Flag('\0', "version", &CliOptions::version),
};

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.longName == name)
      return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.shortName != '\0' && spec.shortName == name)
      return &spec;
  }
  return nullptr;
}

void Store(const OptionSpec& spec, CliOptions& options, std::string_view value) {
  if (spec.text != nullptr) {
    options.*spec.text = std::string(value);
  } else {
    options.*spec.optionalText = std::string(value);
  }
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  ParsedCommandLine parsed;
  CliOptions& options = parsed.options;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    const OptionSpec* spec = nullptr;
    std::string shown;  // the option as the user wrote it, for messages
    std::optional<std::string_view> attached;

    if (arg.starts_with("--") && arg.size() > 2) {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      shown = "--" + std::string(name);
      if (equals != std::string_view::npos)
        attached = body.substr(equals + 1);
      spec = FindLong(name);
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      shown = std::string(arg.substr(0, 2));
      spec = FindShort(arg[1]);
      if (spec != nullptr && arg.size() > 2) {
        if (spec->kind == Kind::kFlag) {
          spec = nullptr;
          shown = std::string(arg);
        } else {
          attached = arg.substr(2);
        }
      }
    } else {
      parsed.error = "unexpected argument " + Quoted(arg);
      return parsed;
    }

    if (spec == nullptr) {
      parsed.error = "unknown option " + Quoted(shown);
      return parsed;
    }
    if (spec->kind == Kind::kFlag) {
      if (attached) {
        parsed.error = "option " + Quoted(shown) + " takes no value";
        return parsed;
      }
      options.*spec->flag = true;
      continue;
    }
    if (attached) {
      Store(*spec, options, *attached);
    } else if (k + 1 < args.size()) {
      Store(*spec, options, args[++k]);
    } else {
      parsed.error = "option " + Quoted(shown) + " needs a value";
      return parsed;
    }
  }
  return parsed;
}

std::optional<char> DecimalSeparatorOption(std::string_view text) {
  if (text.size() != 1)
    return std::nullopt;
  const char c = text[0];
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII only, and nothing that a number text could already contain.
  if (byte <= 0x20 || byte >= 0x7f)
    return std::nullopt;
  if (std::isdigit(byte) != 0 || c == '+' || c == '-' || c == 'e' || c == 'E') {
    return std::nullopt;
  }
  return c;
}

std::string_view UsageText() {
  return "usage: pelimor-cli [-L|--block-length TEXT] [-N|--cells TEXT] [-a|--angle TEXT]\n"
         "                   [--sweep] [--start TEXT] [--step TEXT] [--end TEXT]\n"
         "                   [--values FILE] [--fill TEXT] [--decimal-separator C]\n"
         "                   [--sums] [--png FILE] [-h|--help] [--version]\n";
}

std::string HelpText() {
  std::string text(UsageText());
  text +=
      "\n"
      "Lays a ray through the centre of an N x N grid of cells at an angle and prints the\n"
      "ray sum X = sum of value x chord length, one line per pass.\n"
      "\n"
      "  -L, --block-length TEXT    cell side in pixels (default 30)\n"
      "  -N, --cells TEXT           cells per side (default 3)\n"
      "  -a, --angle TEXT           angle in degrees, written into the line as given (default 0)\n"
      "      --sweep                one pass per angle from --start by --step until the\n"
      "                             angle passes --end; Ctrl-C stops after the current line\n"
      "      --start TEXT           first angle of a sweep (default 0)\n"
      "      --step TEXT            angle step of a sweep (default 1)\n"
      "      --end TEXT             last angle of a sweep (default 360)\n"
      "      --values FILE          cell texts: one row per line, cells separated by tabs;\n"
      "                             - reads standard input\n"
      "      --fill TEXT            text of every cell the file does not give (default 1)\n"
      "      --decimal-separator C  decimal separator (default: the locale's)\n"
      "      --sums                 print the angle, a tab and the sum instead of the line\n"
      "      --png FILE             write the 417 x 337 picture of the last pass as PNG\n"
      "  -h, --help                 show this help\n"
      "      --version              show the version\n"
      "\n"
      "Start, step and end are read on every pass, also without --sweep.\n"
      "Exit status: 0 done, 1 a number was not valid, 2 bad usage or a file that cannot be\n"
      "read or written, 130 interrupted.\n";
  return text;
}

}  // namespace pelimor::cli
