#include "number_text.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "decimal_digits.h"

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

// The decimal digits of |v| rounded to 15 significant digits, v finite and non-zero.
struct Digits15 {
  std::array<char, 15> d;
  int count;     // without trailing zeros, >= 1
  int exponent;  // v = 0.d1 d2 ... x 10^exponent
};

// Digits15 of 18 correctly rounded digits d1 d2 ... d18 (as characters), v = d1.d2... x 10^e.
Digits15 CutTo15(const std::array<char, 18>& all, int exp10) {
  Digits15 out{};
  for (std::size_t k = 0; k < 15; ++k)
    out.d[k] = all[k];
  // The 16th digit alone decides, so a tie of the 16 digits rounds away from zero.
  if (all[15] >= '5') {
    int k = 14;
    while (k >= 0 && out.d[static_cast<std::size_t>(k)] == '9')
      out.d[static_cast<std::size_t>(k--)] = '0';
    if (k >= 0) {
      ++out.d[static_cast<std::size_t>(k)];
    } else {
      out.d[0] = '1';
      ++exp10;
    }
  }
  out.count = 15;
  while (out.count > 1 && out.d[static_cast<std::size_t>(out.count - 1)] == '0')
    --out.count;
  out.exponent = exp10 + 1;
  return out;
}

// The same cut on the 18 digits as one integer.
Digits15 CutTo15(detail::EighteenDigits eighteen) {
  constexpr std::uint64_t kFifteenDigits = 1'000'000'000'000'000;  // 10^15
  std::uint64_t kept = eighteen.digits / 1000;
  int exp10 = eighteen.exponent;
  if ((eighteen.digits / 100) % 10 >= 5 && ++kept == kFifteenDigits) {
    kept /= 10;
    ++exp10;
  }
  Digits15 out{};
  // Two halves, two digits a step: short chains of divisions.
  static constexpr std::array<char, 200> kPairs = [] {
    std::array<char, 200> p{};
    for (std::size_t k = 0; k < 100; ++k) {
      p[2 * k] = static_cast<char>('0' + k / 10);
      p[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
    return p;
  }();
  auto high = static_cast<std::uint32_t>(kept / 100'000'000);  // 7 digits
  auto low = static_cast<std::uint32_t>(kept % 100'000'000);   // 8 digits
  for (std::size_t k = 15; k > 7; k -= 2, low /= 100) {
    out.d[k - 2] = kPairs[2 * (low % 100)];
    out.d[k - 1] = kPairs[2 * (low % 100) + 1];
  }
  for (std::size_t k = 7; k > 1; k -= 2, high /= 100) {
    out.d[k - 2] = kPairs[2 * (high % 100)];
    out.d[k - 1] = kPairs[2 * (high % 100) + 1];
  }
  out.d[0] = static_cast<char>('0' + high);
  out.count = 15;
  while (out.count > 1 && out.d[static_cast<std::size_t>(out.count - 1)] == '0')
    --out.count;
  out.exponent = exp10 + 1;
  return out;
}

Digits15 RoundTo15(long double magnitude) {
  assert(magnitude > 0 && std::isfinite(magnitude));
  // A value that is exactly a double (every chord and sum) takes an exact integer path,
  // several times faster: correctly rounded digits of the same value are the same digits.
  if (magnitude <= std::numeric_limits<double>::max()) {
    const auto as_double = static_cast<double>(magnitude);
    if (static_cast<long double>(as_double) == magnitude) {
      if (const auto digits = detail::DecimalDigitsOf(as_double))
        return CutTo15(*digits);
    }
  }
  // 18 significant digits, correctly rounded: "d.ddddddddddddddddde+XX".
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                 std::chars_format::scientific, 17);
  assert(res.ec == std::errc());
  std::array<char, 18> all{};
  all[0] = buf[0];
  for (std::size_t k = 1; k < 18; ++k)
    all[k] = buf[k + 1];                   // skip the point
  const char* exp_text = buf.data() + 20;  // after "e"
  int exp10 = 0;
  std::from_chars(exp_text + (*exp_text == '+' ? 1 : 0), res.ptr, exp10);
  return CutTo15(all, exp10);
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

NumberTextError::NumberTextError(std::string message)
    : std::runtime_error(message), message_(std::move(message)) {}

std::string MessageOf(const std::exception& failure) {
  if (const auto* number = dynamic_cast<const NumberTextError*>(&failure))
    return number->Message();
  return failure.what();
}

char DecimalSeparatorFromLocale() {
  // newlocale(…, "", …) resolves LC_ALL, LC_NUMERIC and LANG without touching the
  // process locale.
  const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr))
    return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, user);
  const char separator =
      (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  freelocale(user);
  return separator;
}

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

void AppendReal(std::string& out, long double value, const NumberFormat& format) {
  const char separator = format.decimalSeparator;
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0.0L) {
    out += '0';
    return;
  }

  const Digits15 digits = RoundTo15(std::fabs(value));
  const std::string_view d(digits.d.data(), static_cast<std::size_t>(digits.count));
  const int e = digits.exponent;

  if (value < 0)
    out += '-';
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      out += '0';
      out += separator;
      out.append(static_cast<std::size_t>(-e), '0');
      out += d;
    } else if (static_cast<int>(d.size()) <= e) {
      out += d;
      out.append(static_cast<std::size_t>(e) - d.size(), '0');
    } else {
      out += d.substr(0, static_cast<std::size_t>(e));
      out += separator;
      out += d.substr(static_cast<std::size_t>(e));
    }
  } else {
    out += d[0];
    if (d.size() > 1) {
      out += separator;
      out += d.substr(1);
    }
    out += 'E';
    char power[8];
    const auto end = std::to_chars(power, power + sizeof power, e - 1);
    out.append(power, end.ptr);
  }
}

std::string FormatReal(long double value, const NumberFormat& format) {
  std::string out;
  AppendReal(out, value, format);
  return out;
}

std::string WithFullStop(std::string_view message) {
  std::string out(message);
  if (!out.empty() && static_cast<unsigned char>(out.back()) > static_cast<unsigned char>('.')) {
    out += '.';
  }
  return out;
}

}  // namespace pelimor
