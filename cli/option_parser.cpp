/*
 * Turns a table of option rules into the tables getopt_long wants, runs it over a private copy of
 * the arguments, and calls each rule's function as its option is met. One numbering ties the steps
 * together: a long option returns 256 plus its rule's index, a short one its own character, and
 * the same lookup serves both normal options and error messages. Parsing stops at the first error,
 * whose text is returned; an empty text means success.
 */
#include "option_parser.h"

#include <getopt.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace pelimor::cli {
namespace {

// getopt_long returns this plus the rule's index for a long option, so that no long option
// is mistaken for a short one.
constexpr int kLongBase = 256;

// Texts are joined by appending: GCC 12 at -O3 reports a false overlap in "literal" + string
// (GCC bug 105651).
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text += part;
  return text;
}

std::string Quoted(std::string_view text) {
  return Joined({"'", text, "'"});
}

std::string LongName(const OptionRule& rule) {
  return Joined({"--", rule.longName});
}

// Takes what getopt_long returned or what it left in optopt: 258 gives rules[2], while 'h' (104)
// is searched among the short names. The test for '\0' keeps an optopt of 0 from matching a
// long-only rule.
const OptionRule* RuleOfReturn(std::span<const OptionRule> rules, int code) {
  if (code >= kLongBase && code - kLongBase < static_cast<int>(rules.size()))
    return &rules[static_cast<std::size_t>(code - kLongBase)];
  for (const OptionRule& rule : rules) {
    if (rule.shortName != '\0' && rule.shortName == code)
      return &rule;
  }
  return nullptr;
}

// getopt_long reports an unknown and an ambiguous long option alike; tell them apart.
std::string UnknownLongOption(std::string_view arg, std::span<const OptionRule> rules) {
  // From "--ang=60" this takes "ang": '=' is at 5, less 2 leaves 3 characters. Without '=' the
  // count is huge and substr stops at the end.
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  std::string candidates;
  int count = 0;
  for (const OptionRule& rule : rules) {
    if (!name.empty() && rule.longName.starts_with(name)) {
      candidates += Joined({" ", Quoted(LongName(rule))});
      ++count;
    }
  }
  const std::string shown = Quoted(Joined({"--", name}));
  if (count > 1)
    return Joined({"option ", shown, " is ambiguous; possibilities:", candidates});
  return Joined({"unknown option ", shown});
}

std::string OptionError(int code, const std::vector<char*>& argv,
                        std::span<const OptionRule> rules) {
  // Used for long options alone: within a group of short flags optind may not have moved past the
  // argument yet. For a long option that matches no single rule glibc leaves optopt at 0.
  const std::string_view arg = argv[static_cast<std::size_t>(optind - 1)];
  const OptionRule* rule = RuleOfReturn(rules, optopt);
  const bool long_form = optopt >= kLongBase || (optopt == 0 && arg.starts_with("--"));
  std::string shown;
  if (rule != nullptr)
    shown = Quoted(long_form ? LongName(*rule) : std::string{'-', rule->shortName});
  if (code == ':')
    return Joined({"option ", shown, " needs a value"});
  if (rule != nullptr && long_form)
    return Joined({"option ", shown, " takes no value"});
  if (long_form)
    return UnknownLongOption(arg, rules);
  // Not a terminated string, so its length of 2 is passed along.
  const char option[] = {'-', static_cast<char>(optopt)};
  return Joined({"unknown option ", Quoted(std::string_view(option, 2))});
}

}  // namespace

// The rule keeps a reference to target, which must outlive the rule.
OptionRule ValueOption(char short_name, std::string_view long_name, std::string& target) {
  return {short_name, long_name, true, [&target](std::string_view value) { target = value; }};
}

OptionRule ValueOption(char short_name, std::string_view long_name,
                       std::optional<std::string>& target) {
  return {short_name, long_name, true,
          [&target](std::string_view value) { target = std::string(value); }};
}

OptionRule FlagOption(char short_name, std::string_view long_name, bool& target) {
  return {short_name, long_name, false, [&target](std::string_view) { target = true; }};
}

std::string ParseOptions(std::span<const std::string_view> args,
                         std::span<const OptionRule> rules) {
  std::vector<std::string> texts{"pelimor-cli"};
  texts.insert(texts.end(), args.begin(), args.end());
  // These pointers lead into texts, which must not change from here on. getopt skips the first
  // entry as the program's name.
  std::vector<char*> argv;
  for (std::string& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  // '+': stop at the first operand rather than permute; ':': tell a missing value apart.
  std::string short_options = "+:";
  std::vector<std::string> names;  // getopt needs them terminated
  for (const OptionRule& rule : rules)
    names.emplace_back(rule.longName);
  // Filled once names is complete: growing names would move its strings and leave the c_str()
  // pointers dangling.
  std::vector<option> long_options;
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const OptionRule& rule = rules[k];
    if (rule.shortName != '\0') {
      short_options += rule.shortName;
      if (rule.takesValue)
        short_options += ':';
    }
    long_options.push_back({names[k].c_str(), rule.takesValue ? required_argument : no_argument,
                            nullptr, kLongBase + static_cast<int>(k)});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // getopt_long keeps its state in globals.
  static std::mutex getopt_mutex;
  // Held until the return, so OptionError still reads this parse's optind and optopt. A rule's
  // function must not call ParseOptions itself.
  const std::lock_guard lock(getopt_mutex);
  optind = 0;  // glibc: start afresh, also after an earlier parse
  opterr = 0;
  const int argc = static_cast<int>(texts.size());
  for (;;) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1)
      break;
    if (code == '?' || code == ':')
      return OptionError(code, argv, rules);
    const OptionRule* rule = RuleOfReturn(rules, code);
    // The value points into texts, which end with this call; a function that keeps it must copy
    // it.
    rule->apply(rule->takesValue ? std::string_view(optarg) : std::string_view());
  }
  // Parsing ended at an operand or after "--"; whatever remains is refused, starting with the
  // first.
  if (optind < argc)
    return Joined({"unexpected argument ", Quoted(argv[static_cast<std::size_t>(optind)])});
  return {};
}

}  // namespace pelimor::cli
