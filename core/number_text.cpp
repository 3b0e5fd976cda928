#include "number_text.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

__extension__ typedef unsigned __int128 u128;
static_assert(std::endian::native == std::endian::little);

// The decimal digits of |v| rounded to 15 significant digits, v finite and non-zero.
struct Digits15 {
  // Digit k (from 0, the most significant) as a character in byte k; bytes 15 on are 0. Kept
  // in a register rather than an array so that a writer moves them without a stalled load.
  u128 chars;
  int count;     // without trailing zeros, >= 1
  int exponent;  // v = 0.d1 d2 ... x 10^exponent
};

// The digits of `chars` (15, the first not '0') as Digits15 of v = 0.d1 d2 ... x 10^exponent.
Digits15 WithoutTrailingZeros(u128 chars, int exponent) {
  static constexpr u128 kZeros = [] {
    u128 zeros = 0;
    for (int k = 0; k < 15; ++k)
      zeros = (zeros << 8) | '0';
    return zeros;
  }();
  // The last byte that is not '0' ends the digits.
  const u128 differ = chars ^ kZeros;
  const auto high = static_cast<std::uint64_t>(differ >> 64);
  const int top_bit = high != 0 ? 127 - std::countl_zero(high)
                                : 63 - std::countl_zero(static_cast<std::uint64_t>(differ));
  return {chars, top_bit / 8 + 1, exponent};
}

// Digits15 of 18 correctly rounded digits d1 d2 ... d18 (as characters), v = d1.d2... x 10^e.
Digits15 CutTo15(const std::array<char, 18>& all, int exp10) {
  std::array<char, 16> d{};
  for (std::size_t k = 0; k < 15; ++k)
    d[k] = all[k];
  // The 16th digit alone decides, so a tie of the 16 digits rounds away from zero.
  if (all[15] >= '5') {
    int k = 14;
    while (k >= 0 && d[static_cast<std::size_t>(k)] == '9')
      d[static_cast<std::size_t>(k--)] = '0';
    if (k >= 0) {
      ++d[static_cast<std::size_t>(k)];
    } else {
      d[0] = '1';
      ++exp10;
    }
  }
  u128 chars = 0;
  std::memcpy(&chars, d.data(), d.size());
  return WithoutTrailingZeros(chars, exp10 + 1);
}

// The characters of the 8 digits of v < 10^8, the most significant in the lowest byte.
std::uint64_t EightDigitChars(std::uint32_t v) {
  // Two digits a step, the halves side by side: short chains of divisions.
  static constexpr std::array<std::uint16_t, 100> kPairs = [] {
    std::array<std::uint16_t, 100> p{};
    for (std::size_t k = 0; k < 100; ++k)
      p[k] = static_cast<std::uint16_t>(('0' + k / 10) | (('0' + k % 10) << 8));
    return p;
  }();
  const std::uint32_t upper = v / 10000, lower = v % 10000;
  return std::uint64_t{kPairs[upper / 100]} | std::uint64_t{kPairs[upper % 100]} << 16 |
         std::uint64_t{kPairs[lower / 100]} << 32 | std::uint64_t{kPairs[lower % 100]} << 48;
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
  // 7 digits and 8; the first half's leading zero is shifted out.
  const std::uint64_t high = EightDigitChars(static_cast<std::uint32_t>(kept / 100'000'000));
  const std::uint64_t low = EightDigitChars(static_cast<std::uint32_t>(kept % 100'000'000));
  return WithoutTrailingZeros(u128{high >> 8} | (u128{low} << 56), exp10 + 1);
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

// The text of a finite non-zero value from its digits.
std::size_t WriteDigits(char* out, bool negative, const Digits15& digits, char separator) {
  const auto count = static_cast<std::size_t>(digits.count);
  const int e = digits.exponent;
  // Pieces are written 16 bytes at a time into the room to spare, each over the last one's
  // excess: stores of fixed size cost a few instructions, calls to memcpy dozens. The widest
  // reach is 32 bytes (16 digits after a sign and 15 more).
  char* p = out;
  const auto put_digits = [&p, &digits](std::size_t from, std::size_t to) {
    const u128 piece = digits.chars >> (8 * from);
    std::memcpy(p, &piece, 16);
    p += to - from;
  };
  if (negative)
    *p++ = '-';
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      std::memcpy(p, "0.000", 5);
      p[1] = separator;
      p += 2 - e;
      put_digits(0, count);
    } else if (static_cast<int>(count) <= e) {
      put_digits(0, count);
      std::memset(p, '0', 16);
      p += static_cast<std::size_t>(e) - count;
    } else {
      put_digits(0, static_cast<std::size_t>(e));
      *p++ = separator;
      put_digits(static_cast<std::size_t>(e), count);
    }
  } else {
    *p++ = static_cast<char>(digits.chars & 0xFF);
    if (count > 1) {
      *p++ = separator;
      put_digits(1, count);
    }
    *p++ = 'E';
    p = std::to_chars(p, out + kMaxRealLength, e - 1).ptr;
  }
  return static_cast<std::size_t>(p - out);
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

std::size_t WriteReal(char* out, long double value, const NumberFormat& format) {
  const char separator = format.decimalSeparator;
  if (std::isnan(value) || std::isinf(value) || value == 0.0L) {
    const std::string_view special = std::isnan(value) ? "NAN"
                                     : value == 0.0L   ? "0"
                                     : value < 0       ? "-INF"
                                                       : "INF";
    std::memcpy(out, special.data(), special.size());
    return special.size();
  }
  return WriteDigits(out, value < 0, RoundTo15(std::fabs(value)), separator);
}

std::size_t WriteReal(char* out, double value, const NumberFormat& format) {
  // Most doubles take the integer path without an extended step; the rest as extended.
  if (const auto digits = detail::DecimalDigitsOf(std::fabs(value)))
    return WriteDigits(out, value < 0, CutTo15(*digits), format.decimalSeparator);
  return WriteReal(out, static_cast<long double>(value), format);
}

void AppendReal(std::string& out, long double value, const NumberFormat& format) {
  char text[kMaxRealLength];
  out.append(text, WriteReal(text, value, format));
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
