#include "text/number_text.h"

#include <locale.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pelimor {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (IsDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
  throw NumberTextError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void ThrowNotReal(std::string_view text) {
  throw NumberTextError("'" + std::string(text) + "' is not a valid floating point value");
}

std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == ' ')
    ++i;
  return i;
}

// A "C" locale of our own, so that strtold never sees the process locale.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

// Value of 0.<digits> x 10^exponent, digits non-empty without a leading zero.
// Returns false when the value lies beyond the extended range.
bool DecimalToExtended(std::string_view digits, long long exponent, long double& out) {
  assert(!digits.empty() && digits.front() != '0');
  // 0.1E4934 is already above the largest extended value, 0.9E-4951 below half the
  // smallest subnormal; outside these bounds the answer is known without converting.
  if (exponent > 4933)
    return false;
  if (exponent < -4951) {
    out = 0.0L;
    return true;
  }
  std::string buffer;
  buffer.reserve(digits.size() + 16);
  buffer += "0.";
  buffer += digits;
  buffer += 'e';
  buffer += std::to_string(exponent);
  errno = 0;
  char* end = nullptr;
  const long double value = strtold_l(buffer.c_str(), &end, ClassicLocale());
  assert(end == buffer.c_str() + buffer.size());
  // ERANGE also reports underflow, which yields 0 or a subnormal and is accepted.
  if (errno == ERANGE && std::isinf(value))
    return false;
  out = value;
  return true;
}

// A real's text as the grammar reads it; the digit runs are views into the text.
struct RealText {
  bool negative = false;
  std::string_view int_digits;
  std::string_view frac_digits;
  long long power = 0;  // of "E", with at most one digit past 500
};

// Blanks, sign, digits [separator digits], [E [sign] digits], blanks; throws otherwise.
RealText ScanReal(std::string_view text, char separator) {
  RealText parts;
  std::size_t i = SkipBlanks(text, 0);
  if (i == text.size())
    ThrowNotReal(text);
  if (text[i] == '+' || text[i] == '-') {
    parts.negative = text[i] == '-';
    ++i;
    if (i == text.size())
      ThrowNotReal(text);
  }
  const auto digits_from = [&](std::size_t begin) {
    while (i < text.size() && IsDigit(text[i]))
      ++i;
    return text.substr(begin, i - begin);
  };
  parts.int_digits = digits_from(i);
  const bool has_separator = i < text.size() && text[i] == separator;
  if (has_separator)
    parts.frac_digits = digits_from(++i);
  // "e", "-E3" or "+ " have no mantissa at all; "." and "2." do.
  if (parts.int_digits.empty() && !has_separator)
    ThrowNotReal(text);

  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool power_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      power_negative = text[i] == '-';
      ++i;
    }
    // Digits are taken only while the power is below 500; one left over makes the text fail.
    while (i < text.size() && IsDigit(text[i]) && parts.power < 500) {
      parts.power = parts.power * 10 + (text[i] - '0');
      ++i;
    }
    if (power_negative)
      parts.power = -parts.power;
  }
  if (SkipBlanks(text, i) != text.size())
    ThrowNotReal(text);
  return parts;
}

}  // namespace

std::int32_t ParseInteger(std::string_view text) {
  std::size_t i = SkipBlanks(text, 0);
  if (i == text.size())
    ThrowNotInteger(text);

  std::size_t hex_start = 0;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex_start = i + 1;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex_start = i + 2;
  }
  if (hex_start != 0) {
    const std::size_t count = text.size() - hex_start;
    if (count < 1 || count > 8)
      ThrowNotInteger(text);
    std::uint32_t bits = 0;
    for (std::size_t k = hex_start; k < text.size(); ++k) {
      const int digit = HexDigit(text[k]);
      if (digit < 0)
        ThrowNotInteger(text);
      bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(bits);  // two's-complement pattern: $FFFFFFFF is -1
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size())
    ThrowNotInteger(text);
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i]))
      ThrowNotInteger(text);
    // Saturate just past the range so that a megabyte of digits cannot overflow.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit + 1);
  }
  if (negative ? magnitude > kLimit : magnitude >= kLimit)
    ThrowNotInteger(text);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

long double ParseReal(std::string_view text, const NumberFormat& format) {
  const RealText parts = ScanReal(text, format.decimalSeparator);
  // Significant digits and the exponent of 0.<significant> x 10^exponent.
  std::string significant;
  long long exponent = 0;
  std::size_t lead = parts.int_digits.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    significant.append(parts.int_digits.substr(lead));
    significant.append(parts.frac_digits);
    exponent = static_cast<long long>(parts.int_digits.size() - lead);
  } else {
    lead = parts.frac_digits.find_first_not_of('0');
    if (lead != std::string_view::npos) {
      significant.append(parts.frac_digits.substr(lead));
      exponent = -static_cast<long long>(lead);
    }
  }
  const std::size_t last = significant.find_last_not_of('0');
  if (last == std::string::npos)
    return parts.negative ? -0.0L : 0.0L;
  significant.resize(last + 1);

  long double magnitude = 0.0L;
  if (!DecimalToExtended(significant, exponent + parts.power, magnitude))
    ThrowNotReal(text);
  return parts.negative ? -magnitude : magnitude;
}

}  // namespace pelimor
