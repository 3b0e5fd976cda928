// FormatReal -> ParseReal -> FormatReal gives the same text for any finite extended value,
// with both separators; the text has the general format's shape and stays close to the value.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fuzz_check.h"
#include "text/decimal_digits.h"
#include "text/number_text.h"

namespace pelimor::fuzz {
namespace {

// The 80-bit value from up to ten bytes, made canonical: the explicit integer bit follows
// the exponent, as for every value the FPU produces (unnormals are no numbers).
long double FromBits(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t raw[16] = {};
  std::memcpy(raw, bytes, size < 10 ? size : 10);
  std::uint64_t mantissa = 0;
  std::memcpy(&mantissa, raw, 8);
  const unsigned sign_exp = raw[8] | (unsigned{raw[9]} << 8);
  const unsigned exponent = sign_exp & 0x7fffu;
  if (exponent == 0)
    mantissa &= ~(std::uint64_t{1} << 63);
  else
    mantissa |= std::uint64_t{1} << 63;
  std::memcpy(raw, &mantissa, 8);
  long double v = 0;
  std::memcpy(&v, raw, 10);
  return v;
}

// Digits and an exponent from the bytes, then a few ulps either way: lands on and beside the
// ties of the 15-digit rounding and the fixed/scientific switch.
long double NearDecimal(const std::uint8_t* bytes, std::size_t size) {
  std::string digits;
  std::size_t k = 0;
  for (; k < size && digits.size() < 20; ++k) {
    if (bytes[k] == 0xff) {
      ++k;
      break;
    }
    digits += static_cast<char>('0' + bytes[k] % 10);
  }
  if (digits.empty())
    digits = "0";
  auto next = [&]() -> int {
    return k < size ? static_cast<int>(static_cast<std::int8_t>(bytes[k++])) : 0;
  };
  const int coarse = next();
  const int fine = next();
  const int exponent = coarse * 40 + fine % 40;  // about -5120 ... 5120
  const int nudge = next() % 4;
  long double v = 0;
  try {
    v = ParseReal("0." + digits + "E" + std::to_string(exponent), NumberFormat{});
  } catch (const NumberTextError&) {
    return LDBL_MAX;
  }
  for (int i = 0; i < nudge; ++i)
    v = std::nextafter(v, LDBL_MAX);
  for (int i = 0; i > nudge; --i)
    v = std::nextafter(v, -LDBL_MAX);
  return v;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Sign, fixed "ddd[.ddd]" or "0.000ddd", or scientific "d[.ddd]E[-]p"; at most 15
// significant digits, none trailing zero after the separator, fixed exactly for 1E-4 <= |v| < 1E15.
void CheckShape(const std::string& text, char separator, long double v) {
  const std::string where =
      "FormatReal(" + Shown(FormatReal(v, NumberFormat{})) + ") = " + Shown(text);
  Check(!text.empty(), where + ": empty");
  std::size_t i = text[0] == '-' ? 1 : 0;
  Check(std::signbit(v) == (i == 1), where + ": sign");
  const std::size_t e_at = text.find('E');
  const std::string mantissa = text.substr(i, e_at == std::string::npos ? e_at : e_at - i);
  Check(!mantissa.empty(), where + ": no digits");
  const std::size_t sep_at = mantissa.find(separator);
  std::string all_digits;
  for (std::size_t k = 0; k < mantissa.size(); ++k) {
    if (k == sep_at)
      continue;
    Check(IsDigit(mantissa[k]), where + ": stray character");
    all_digits += mantissa[k];
  }
  if (sep_at != std::string::npos) {
    Check(sep_at > 0 && sep_at + 1 < mantissa.size(), where + ": separator at an end");
    Check(mantissa.back() != '0', where + ": trailing zero");
  }
  const std::size_t first_significant = all_digits.find_first_not_of('0');
  Check(first_significant != std::string::npos, where + ": zero digits for a non-zero value");
  const std::size_t significant = all_digits.size() - first_significant;
  Check(significant <= 15, where + ": more than 15 significant digits");

  int power = 0;  // of the first significant digit
  if (e_at == std::string::npos) {
    const std::size_t int_len = sep_at == std::string::npos ? mantissa.size() : sep_at;
    Check(int_len == 1 || mantissa[0] != '0', where + ": leading zero");
    power = static_cast<int>(int_len) - 1 - static_cast<int>(first_significant);
    Check(power >= -4 && power <= 14, where + ": fixed notation out of its range");
  } else {
    Check(sep_at == std::string::npos || sep_at == 1, where + ": not one digit before the point");
    Check(mantissa[0] != '0', where + ": scientific mantissa starts with 0");
    std::size_t p = e_at + 1;
    const bool negative = p < text.size() && text[p] == '-';
    if (negative)
      ++p;
    Check(p < text.size() && text[p] != '0', where + ": exponent empty or with a leading zero");
    for (std::size_t k = p; k < text.size(); ++k)
      Check(IsDigit(text[k]), where + ": stray character in the exponent");
    power = std::stoi(text.substr(p)) * (negative ? -1 : 1);
    Check(power < -4 || power > 14, where + ": scientific notation inside the fixed range");
  }
}

}  // namespace
}  // namespace pelimor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  using namespace pelimor::fuzz;
  if (size < 1)
    return 0;
  const long double v =
      data[0] & 1 ? NearDecimal(data + 1, size - 1) : FromBits(data + 1, size - 1);
  if (!std::isfinite(v))
    return 0;

  // The integer path to the digits of a double against the general conversion.
  if (std::fabs(v) <= DBL_MAX) {
    const double near = std::fabs(static_cast<double>(v));
    if (const auto fast = detail::DecimalDigitsOf(near)) {
      char text[64];
      const auto end =
          std::to_chars(text, text + sizeof text, near, std::chars_format::scientific, 17);
      std::string digits(text, 1);
      digits.append(text + 2, 17);
      const int exponent = std::atoi(std::find(text, end.ptr, 'e') + 1);
      Check(digits == std::to_string(fast->digits) && exponent == fast->exponent,
            "the 18 digits of " + std::string(text, end.ptr) + " came out as " +
                std::to_string(fast->digits) + "E" + std::to_string(fast->exponent));
    }
  }

  const std::string dot = FormatReal(v, NumberFormat{});
  for (const char separator : {'.', ','}) {
    const std::string first = FormatReal(v, NumberFormat{separator});
    if (separator == ',') {
      std::string expected = dot;
      for (char& c : expected) {
        if (c == '.')
          c = ',';
      }
      Check(first == expected,
            "FormatReal with ',' is " + Shown(first) + ", with '.' " + Shown(dot));
    }
    if (v == 0) {
      Check(first == "0", "zero formats as " + Shown(first));
      continue;
    }
    CheckShape(first, separator, v);

    long double back = 0;
    try {
      back = ParseReal(first, NumberFormat{separator});
    } catch (const std::exception& e) {
      Fail("ParseReal rejects FormatReal's own " + Shown(first) + ": " + e.what());
    }
    const std::string second = FormatReal(back, NumberFormat{separator});
    Check(first == second, "round trip " + Shown(first) + " -> " + Shown(second));
    // 15 digits put the text within 5E-15 of the value, relative; parsing adds one rounding.
    const long double error = std::fabs(back - v);
    Check(error <= std::fabs(v) * 5.1e-15L + LDBL_TRUE_MIN,
          "FormatReal " + Shown(first) + " is too far from its value");
  }
  return 0;
}
