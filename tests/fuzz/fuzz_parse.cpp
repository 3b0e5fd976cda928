// ParseInteger and ParseReal on any bytes, with both separators: each returns a value or
// throws NumberTextError with the fixed message around the whole text, and nothing else.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "number_text.h"

namespace pelimor::fuzz {
namespace {

template <typename T, typename ParseFn>
std::optional<T> Outcome(const std::string& text, const char* kind, const char* what,
                         ParseFn parse) {
  try {
    return parse();
  } catch (const NumberTextError& e) {
    const std::string expected = "'" + text + "' is not a valid " + kind + " value";
    // what() is a C string: a NUL in the text ends the message there, on both sides.
    Check(std::strcmp(e.what(), expected.c_str()) == 0,
          std::string(what) + " of " + Shown(text) + " failed with the message " + Shown(e.what()));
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

}  // namespace
}  // namespace pelimor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  using namespace pelimor::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto integer =
      Outcome<std::int32_t>(text, "integer", "ParseInteger", [&] { return ParseInteger(text); });
  const auto dot = Outcome<long double>(text, "floating point", "ParseReal(.)",
                                        [&] { return ParseReal(text, '.'); });
  const auto comma = Outcome<long double>(text, "floating point", "ParseReal(,)",
                                          [&] { return ParseReal(text, ','); });

  // Swapping the two characters in the text swaps the separators' roles exactly.
  std::string swapped = text;
  for (char& c : swapped) {
    if (c == '.')
      c = ',';
    else if (c == ',')
      c = '.';
  }
  const auto swapped_comma = Outcome<long double>(swapped, "floating point", "ParseReal(,)",
                                                  [&] { return ParseReal(swapped, ','); });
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
  if (dot) {
    Check(!std::isnan(*dot), "ParseReal gave NaN for " + Shown(text));
    Check(std::isfinite(*dot), "ParseReal gave an infinity for " + Shown(text));
  }
  return 0;
}
