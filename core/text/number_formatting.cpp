#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "text/decimal_digits.h"
#include "text/number_text.h"

namespace pelimor {
namespace {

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
  assert((chars & 0xFF) > '0' && (chars & 0xFF) <= '9');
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

// The characters of the 8 digits of v < 10^8, the most significant in the lowest byte.
std::uint64_t EightDigitChars(std::uint32_t v) {
  assert(v < 100'000'000);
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

// Digits15 of 18 correctly rounded digits. The 16th digit alone decides, so a tie of the 16
// digits rounds away from zero.
Digits15 CutTo15(detail::EighteenDigits eighteen) {
  constexpr std::uint64_t kFifteenDigits = 1'000'000'000'000'000;  // 10^15
  assert(eighteen.digits >= kFifteenDigits * 100 && eighteen.digits < kFifteenDigits * 1000);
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

// The 18 correctly rounded digits of an extended value, through the library's conversion.
detail::EighteenDigits EighteenDigitsOf(long double magnitude) {
  // "d.ddddddddddddddddde+XX"
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                 std::chars_format::scientific, 17);
  assert(res.ec == std::errc());
  std::uint64_t digits = static_cast<std::uint64_t>(buf[0] - '0');
  for (std::size_t k = 2; k < 19; ++k)  // past the point
    digits = digits * 10 + static_cast<std::uint64_t>(buf[k] - '0');
  const char* exp_text = buf.data() + 20;  // after "e"
  int exp10 = 0;
  std::from_chars(exp_text + (*exp_text == '+' ? 1 : 0), res.ptr, exp10);
  return {digits, exp10};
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
  return CutTo15(EighteenDigitsOf(magnitude));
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

}  // namespace pelimor
