// ParseInteger and ParseReal on any bytes, with both separators: each returns a value or
// throws NumberTextError with the fixed message around the whole text, and nothing else.
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "text/number_text.h"

namespace pelimor::fuzz {
namespace {

template <typename T, typename ParseFn>
std::optional<T> Outcome(const std::string& text, const char* kind, const char* what,
                         ParseFn parse) {
  try {
    return parse();
  } catch (const NumberTextError& e) {
    const std::string expected = "'" + text + "' is not a valid " + kind + " value";
    Check(e.Message() == expected, std::string(what) + " of " + Shown(text) +
                                       " failed with the message " + Shown(e.Message()));
    return std::nullopt;
  } catch (const std::exception& e) {
    Fail(std::string(what) + " of " + Shown(text) + " threw something else: " + e.what());
  } catch (...) {
    Fail(std::string(what) + " of " + Shown(text) + " threw a non-standard exception");
  }
}

bool SameReal(const std::optional<long double>& a, const std::optional<long double>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || std::memcmp(&*a, &*b, 10) == 0;  // the 80 value bits; the rest is padding
}

// True when the text is a sign and decimal digits after blanks (no hex prefix).
bool IsDecimalForm(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos)
    return false;
  if (text[i] == '+' || text[i] == '-')
    ++i;
  return i < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The integer grammar, written out once more: blanks, then "$", "x", "X", "0x" or "0X" and
// one to eight hex digits, or a sign and decimal digits in range; always to the end.
std::optional<std::int32_t> ExpectedInteger(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos)
    return std::nullopt;
  std::size_t hex = std::string::npos;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X')
    hex = i + 1;
  else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0)
    hex = i + 2;
  if (hex != std::string::npos) {
    const std::size_t count = text.size() - hex;
    if (count < 1 || count > 8 ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(hex), text.end(), IsHex))
      return std::nullopt;
    return static_cast<std::int32_t>(std::stoul(text.substr(hex), nullptr, 16));
  }
  if (!IsDecimalForm(text))
    return std::nullopt;
  const std::size_t digits = text.find_first_of("0123456789");
  const std::size_t lead = text.find_first_not_of('0', digits);
  if (lead != std::string::npos && text.size() - lead > 10)
    return std::nullopt;
  const long long v = std::stoll(text.substr(i));
  if (v < INT32_MIN || v > INT32_MAX)
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A real's mantissa starts, after blanks and a sign, with a digit or the separator: "e",
// "-E3" and "+ " are no numbers.
bool StartsWithMantissa(const std::string& text, char separator) {
  std::size_t i = text.find_first_not_of(' ');
  if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
    ++i;
  return i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == separator);
}

// For a plain decimal text, "[-+]digits[.digits][e[-+]ddd]" between blanks, whose exponent
// cannot hit the 500 rule: the C library's correctly rounded reading of the same text.
std::optional<long double> PlainReading(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos)
    return std::nullopt;
  const std::string core = text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
  std::size_t i = core[0] == '-' || core[0] == '+' ? 1 : 0;
  std::size_t mantissa_digits = 0;
  for (; i < core.size() && core[i] >= '0' && core[i] <= '9'; ++i)
    ++mantissa_digits;
  if (i < core.size() && core[i] == '.') {
    for (++i; i < core.size() && core[i] >= '0' && core[i] <= '9'; ++i)
      ++mantissa_digits;
  }
  if (mantissa_digits == 0)
    return std::nullopt;
  if (i < core.size() && (core[i] == 'e' || core[i] == 'E')) {
    ++i;
    if (i < core.size() && (core[i] == '-' || core[i] == '+'))
      ++i;
    std::size_t exp_digits = 0;
    for (; i < core.size() && core[i] >= '0' && core[i] <= '9'; ++i)
      ++exp_digits;
    if (exp_digits == 0 || exp_digits > 3)
      return std::nullopt;
  }
  if (i != core.size())
    return std::nullopt;
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtold_l(core.c_str(), nullptr, classic);
}

}  // namespace
}  // namespace pelimor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  using namespace pelimor::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto integer =
      Outcome<std::int32_t>(text, "integer", "ParseInteger", [&] { return ParseInteger(text); });
  const auto dot = Outcome<long double>(text, "floating point", "ParseReal(.)",
                                        [&] { return ParseReal(text, NumberFormat{'.'}); });
  const auto comma = Outcome<long double>(text, "floating point", "ParseReal(,)",
                                          [&] { return ParseReal(text, NumberFormat{','}); });

  // Swapping the two characters in the text swaps the separators' roles exactly.
  std::string swapped = text;
  for (char& c : swapped) {
    if (c == '.')
      c = ',';
    else if (c == ',')
      c = '.';
  }
  const auto swapped_comma = Outcome<long double>(swapped, "floating point", "ParseReal(,)", [&] {
    return ParseReal(swapped, NumberFormat{','});
  });
  Check(SameReal(dot, swapped_comma),
        "ParseReal(" + Shown(text) + ", '.') and ParseReal(" + Shown(swapped) + ", ',') differ");
  // Without either character the separator cannot matter.
  if (text.find_first_of(".,") == std::string::npos)
    Check(SameReal(dot, comma), "ParseReal of " + Shown(text) + " depends on the separator");

  // A decimal integer is also a real text of the same value.
  if (integer && IsDecimalForm(text)) {
    Check(dot && *dot == static_cast<long double>(*integer),
          "ParseInteger and ParseReal disagree on " + Shown(text));
  }
  const std::optional<std::int32_t> expected_integer = ExpectedInteger(text);
  Check(integer == expected_integer,
        "ParseInteger of " + Shown(text) + " gave " +
            (integer ? std::to_string(*integer) : "an error") + ", expected " +
            (expected_integer ? std::to_string(*expected_integer) : "an error"));
  Check(!dot || StartsWithMantissa(text, '.'),
        "ParseReal(.) read " + Shown(text) + ", which has no mantissa");
  Check(!comma || StartsWithMantissa(text, ','),
        "ParseReal(,) read " + Shown(text) + ", which has no mantissa");
  if (dot) {
    const std::optional<long double> plain = PlainReading(text);
    Check(!plain || SameReal(dot, plain),
          "ParseReal of " + Shown(text) + " is not " + "the correctly rounded value");
    Check(!std::isnan(*dot), "ParseReal gave NaN for " + Shown(text));
    Check(std::isfinite(*dot), "ParseReal gave an infinity for " + Shown(text));
  }
  return 0;
}
