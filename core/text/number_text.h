// Reading and writing numbers as the user sees them.
//
// The conversions never consult the C library's current locale: the decimal separator
// comes with each call in a NumberFormat, which callers build from the user's locale with
// DecimalSeparatorFromLocale() or leave at ".".
//
//   ParseInteger("  30")   -> 30          ParseInteger("30 ")   -> throws
//   ParseInteger("$FFFFFFFF") -> -1       ParseInteger("30.0")  -> throws
//   ParseReal(" 2.5 ", {}) -> 2.5         ParseReal("2E", {})   -> 2
//   ParseReal(".", {})     -> 0           ParseReal("-", {})    -> throws
//   ParseReal("2,5", {','}) -> 2.5        ParseReal("2.5", {','}) -> throws
//   FormatReal(0.0001L, {}) -> "0.0001"   FormatReal(0.00009L, {}) -> "9E-5"
//   FormatReal(1e15L, {})  -> "1E15"      FormatReal(-2.5L, {','}) -> "-2,5"
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelimor {

// How reals are written: the decimal separator, which parsing and formatting share.
struct NumberFormat {
  char decimalSeparator = '.';
};

// ---- Messages and the locale (number_locale.cpp)

// A text that is not a number of the asked kind, e.g. "'abc' is not a valid integer value".
// Message() holds the whole text; what() ends at the text's first NUL byte, if any.
class NumberTextError : public std::runtime_error {
 public:
  explicit NumberTextError(std::string message);
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The user-facing message of a failure: Message() for a NumberTextError, what() otherwise.
std::string MessageOf(const std::exception& failure);

// The text an error box shows for a message: a full stop is added unless the message
// is empty or already ends in a character that sorts at or before '.'.
std::string WithFullStop(std::string_view message);

// The decimal symbol of the user's locale (LC_ALL, LC_NUMERIC, LANG, as the C library
// resolves them), or '.' when the locale is unknown or its symbol is not one byte.
char DecimalSeparatorFromLocale();

// ---- Parsing (number_parsing.cpp)

// Blanks (spaces only) may lead; decimal digits with an optional sign, or 1 to 8 hex
// digits after "$", "x", "X", "0x" or "0X", must run to the end of the text.
std::int32_t ParseInteger(std::string_view text);

// Leading blanks, optional sign, digits with an optional separator (at least one digit or
// the separator), an optional exponent, trailing blanks. Fails on anything else ("e",
// "-E3", "+ ") and beyond the extended range.
long double ParseReal(std::string_view text, const NumberFormat& format);

// ---- Formatting (number_formatting.cpp)

// General format with 15 significant digits: fixed for 0.0001 <= |v| < 1E15 after
// rounding, scientific otherwise; "0", "INF", "-INF", "NAN" for the special values.
std::string FormatReal(long double value, const NumberFormat& format);
// Appends the same text to `out`.
void AppendReal(std::string& out, long double value, const NumberFormat& format);
// Writes the same text to `out`, which has room for kMaxRealLength characters (the longest
// text, "-1.23456789012345E-4951", is 23); returns its length.
inline constexpr std::size_t kMaxRealLength = 32;
std::size_t WriteReal(char* out, long double value, const NumberFormat& format);
// The same for a double, with fewer steps in extended precision.
std::size_t WriteReal(char* out, double value, const NumberFormat& format);

}  // namespace pelimor
