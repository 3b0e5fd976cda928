/*
 * Checks the conversions between text and numbers: integers and reals read from text, reals
 * written back with 15 significant digits, and the messages of texts that are refused. The decimal
 * separator comes from the NumberFormat handed to each call, so most tests run with a dot and a
 * comma, and one runs under a German process locale to show that it has no influence. The last
 * tests compare the quicker path for doubles with the general conversion over random and boundary
 * values.
 */
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <random>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "text/decimal_digits.h"

namespace pelimor {
namespace {

constexpr NumberFormat kDot{'.'};
constexpr NumberFormat kComma{','};

// Appends rather than prepends: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
std::string Concat(std::string head, const std::string& tail) {
  return head.append(tail);
}

// The exact message of a failed parse, or "" when it succeeds.
template <typename F>
std::string FailureOf(F&& f) {
  // Only NumberTextError is turned into text; another exception type escapes and fails the test.
  // The expected messages are not empty, so a parse that wrongly succeeds cannot match one.
  try {
    f();
  } catch (const NumberTextError& e) {
    return e.Message();
  }
  return "";
}

// Leading blanks are skipped. Decimal forms must fit the signed 32-bit range, while hex forms give
// the 32 bits themselves: $FFFFFFFF is -1 and X80000000 is INT32_MIN.
TEST(ParseIntegerTest, ReadsDecimalAndHexForms) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"30", 30},
      {"   30", 30},
      {"+30", 30},
      {"-30", -30},
      {"007", 7},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"$FF", 255},
      {"$FFFFFFFF", -1},
      {"0x10", 16},
      {"0X7fffffff", INT32_MAX},
      {"x1A", 26},
      {"X80000000", INT32_MIN},
      {"  $a", 10},
      {"0", 0},
      {"-0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInteger(c.text), c.value);
  }
}

TEST(ParseIntegerTest, RejectsEverythingElseWithTheWholeText) {
  // Blanks are accepted in front but not behind, and a tab is no blank. A sign cannot precede a
  // hex prefix, a prefix needs digits, and $123456789 has more than 32 bits.
  const char* cases[] = {"",
                         " ",
                         "30 ",
                         "\t30",
                         "30.0",
                         "2147483648",
                         "-2147483649",
                         "+",
                         "-",
                         "$",
                         "0x",
                         "-$10",
                         "$123456789",
                         "$G",
                         "3,5",
                         "1e3",
                         "abc",
                         "- 3",
                         "99999999999999999999999999999"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FailureOf([&] { ParseInteger(text); }),
              Concat("'", text) + "' is not a valid integer value");
  }
}

// Blanks may stand on both sides, and digits may be absent on either side of the separator. An
// exponent mark without digits counts as exponent 0, so "2E-" is 2.
TEST(ParseRealTest, ReadsWithEitherSeparator) {
  const struct {
    const char* dot_text;
    long double value;
  } cases[] = {
      {"2.5", 2.5L},
      {"  2.5  ", 2.5L},
      {"-2.5", -2.5L},
      {".5", 0.5L},
      {"2.", 2.0L},
      {"1e3", 1000.0L},
      {"1E-3", 0.001L},
      {"2E", 2.0L},
      {".", 0.0L},
      {"+7", 7.0L},
      {"0.1", 0.1L},
      {"1e+2", 100.0L},
      {"2E-", 2.0L},
      // The separator alone is a mantissa, with or without a sign or an exponent.
      {"-.", -0.0L},
      {".E5", 0.0L},
      {"1e0499", 1e499L},
      {"1.18973149535723176502e4932", std::numeric_limits<long double>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dot_text);
    // The comparison is exact, but -0.0 equals 0.0, so the sign of "-." is not covered here.
    EXPECT_EQ(ParseReal(c.dot_text, kDot), c.value);
    // The same text with its dot turned into a comma must give the same value under the comma
    // format; texts without a dot are simply read again.
    std::string comma_text = c.dot_text;
    for (char& ch : comma_text) {
      if (ch == '.')
        ch = ',';
    }
    EXPECT_EQ(ParseReal(comma_text, kComma), c.value);
  }
}

TEST(ParseRealTest, RejectsEverythingElseWithTheWholeText) {
  // The other separator is refused rather than skipped as a thousands mark, and so are the words
  // inf and nan. 1e4933 fails because the largest long double is about 1.19e4932.
  const struct {
    const char* text;
    char separator;
  } cases[] = {
      {"", '.'},       {" ", '.'},       {"-", '.'},    {"+", '.'},        {"2,5", '.'},
      {"2.5", ','},    {"1,000.5", '.'}, {"abc", '.'},  {"\t1", '.'},      {"1e5000", '.'},
      {"1e4933", '.'}, {"2.5x", '.'},    {"1..2", '.'}, {"--1", '.'},      {"1e3.5", '.'},
      {"inf", '.'},    {"nan", '.'},     {"1 2", '.'},  {"\xc3\xa9", '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FailureOf([&] { ParseReal(c.text, NumberFormat{c.separator}); }),
              Concat("'", c.text) + "' is not a valid floating point value");
  }
  // No digit and no separator before the exponent: not a number, with either separator.
  for (const char* text : {"e", "E", "E5", "E-5", "+e", "-E3", "- ", "+ ", "  e  ", "-e+"}) {
    for (const char separator : {'.', ','}) {
      SCOPED_TRACE(Concat(text, " with ") + separator);
      EXPECT_EQ(FailureOf([&] { ParseReal(text, NumberFormat{separator}); }),
                Concat("'", text) + "' is not a valid floating point value");
    }
  }
}

TEST(ParseRealTest, HugeTextsAreReadOrRejectedWithoutTrouble) {
  const std::string million_digits(1'000'000, '7');
  EXPECT_THROW(ParseReal(million_digits, kDot), NumberTextError);  // 7.7E999999
  // Digits beyond the precision of long double only take part in rounding, and a value too small
  // to represent becomes 0 instead of an error. Leading zeros, in the mantissa or the exponent,
  // cost no range: the last text below is 1e3.
  EXPECT_EQ(ParseReal(Concat("0.", million_digits), kDot), 0.7777777777777777777777L);
  EXPECT_EQ(ParseReal(Concat("0.", std::string(1'000'000, '0')) + "1", kDot), 0.0L);
  EXPECT_EQ(ParseReal(std::string(1'000'000, '0') + "12", kDot), 12.0L);
  EXPECT_EQ(ParseReal(Concat("1e", std::string(1000, '0')) + "3", kDot), 1000.0L);
  // A NUL byte ends neither the text nor its message.
  const std::string bytes = std::string("1") + '\0' + "\xff";
  EXPECT_EQ(FailureOf([&] { ParseReal(bytes, kDot); }),
            Concat("'", bytes) + "' is not a valid floating point value");
  EXPECT_EQ(FailureOf([&] { ParseInteger(bytes); }),
            Concat("'", bytes) + "' is not a valid integer value");
  // Caught as std::exception, the error must still yield its whole message through MessageOf; a C
  // string would end at the NUL.
  try {
    ParseInteger(bytes);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(MessageOf(e), Concat("'", bytes) + "' is not a valid integer value");
  }
  EXPECT_THROW(ParseInteger(std::string(1'000'000, '9')), NumberTextError);
}

// 1e-4999 lies below the smallest subnormal and gives 0, while 1e-4940 is still representable
// below min(). signbit is needed for "-0", since == cannot tell the two zeros apart.
TEST(ParseRealTest, TinyValuesUnderflowInsteadOfFailing) {
  EXPECT_EQ(ParseReal("1e-4999", kDot), 0.0L);
  const long double subnormal = ParseReal("1e-4940", kDot);
  EXPECT_GT(subnormal, 0.0L);
  EXPECT_LT(subnormal, std::numeric_limits<long double>::min());
  EXPECT_TRUE(std::signbit(ParseReal("-0", kDot)));
}

// Plain notation serves from 0.0001 up to below 1E15, the E form outside that. Rounding to 15
// digits comes before the choice: 999999999999999.7 rounds up to 1E15 and loses its plain form.
// Negative zero and NaN are written without a sign.
TEST(FormatRealTest, ValuesAndTheirTexts) {
  const long double fifteen_nines = 999999999999999.0L;
  const struct {
    long double value;
    const char* text;
  } cases[] = {
      {90, "90"},
      {1500, "1500"},
      {0.000125L, "0.000125"},
      {0.0001L, "0.0001"},
      {0.00009L, "9E-5"},
      {0.00001L, "1E-5"},
      {1.5e20L, "1.5E20"},
      {1e15L, "1E15"},
      {fifteen_nines, "999999999999999"},
      {fifteen_nines + 0.7L, "1E15"},
      {0.1234567890123455L, "0.123456789012346"},
      {30 * std::sqrt(2.0L), "42.4264068711929"},
      {90.00274654012301L, "90.002746540123"},
      {3.14159265358979323846L, "3.14159265358979"},
      {0.1L + 0.2L, "0.3"},
      {666, "666"},
      {-2.5L, "-2.5"},
      {0.0L, "0"},
      {-0.0L, "0"},
      {std::numeric_limits<long double>::infinity(), "INF"},
      {-std::numeric_limits<long double>::infinity(), "-INF"},
      {-std::numeric_limits<long double>::quiet_NaN(), "NAN"},
      {1e-300L, "1E-300"},
      {-1.25e-7L, "-1.25E-7"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {0.00099999999999999995L, "0.001"},
      {std::numeric_limits<long double>::max(), "1.18973149535723E4932"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatReal(c.value, kDot), c.text);
  }
  EXPECT_EQ(FormatReal(-2.5L, kComma), "-2,5");
  EXPECT_EQ(FormatReal(0.00009L, kComma), "9E-5");
  EXPECT_EQ(FormatReal(0.000125L, kComma), "0,000125");
}

// The value itself may change, as 1/3 is cut to 0.333333333333333, but writing what was read from
// that text must give the text again.
TEST(FormatRealTest, FormattedTextReadsBackToTheSameText) {
  const long double values[] = {
      0.1L,     1.0L / 3,  2.0L / 3,          1e15L - 1, 0.0001L, 9.99999999999999e-5L,
      1e-4000L, 1.5e4000L, 42.4264068711929L, -361.0L};
  for (const char sep : {'.', ','}) {
    for (const long double v : values) {
      const NumberFormat format{sep};
      const std::string once = FormatReal(v, format);
      SCOPED_TRACE(once);
      EXPECT_EQ(FormatReal(ParseReal(once, format), format), once);
    }
  }
}

// Go by the last character: 'e' and '/' get a stop, while '.', '!', ')' and a blank do not. An
// empty message stays empty.
TEST(WithFullStopTest, AddsAStopAfterLettersOnly) {
  EXPECT_EQ(WithFullStop("'abc' is not a valid integer value"),
            "'abc' is not a valid integer value.");
  EXPECT_EQ(WithFullStop(""), "");
  EXPECT_EQ(WithFullStop("Done."), "Done.");
  EXPECT_EQ(WithFullStop("Hi!"), "Hi!");
  EXPECT_EQ(WithFullStop("(x)"), "(x)");
  EXPECT_EQ(WithFullStop("a "), "a ");
  EXPECT_EQ(WithFullStop("5/"), "5/.");
}

// Qt's application object calls setlocale(LC_ALL, ""); nothing here may follow it.
class GermanProcessLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running on machines without this locale.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/install-deps.sh does it)";
    }
    // Proves that the locale really changed number output; otherwise the test could pass without
    // testing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");  // the C library now writes commas
  }
  // The locale belongs to the whole process, so it goes back to "C", the one a C program starts
  // with, before other tests run.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(GermanProcessLocale, ConversionsIgnoreTheProcessLocale) {
  EXPECT_EQ(ParseReal("2.5", kDot), 2.5L);
  EXPECT_THROW(ParseReal("2,5", kDot), NumberTextError);
  EXPECT_EQ(FormatReal(1234.5L, kDot), "1234.5");
  EXPECT_EQ(FormatReal(1e20L, kDot), "1E20");
  EXPECT_EQ(ParseReal("2,5", kComma), 2.5L);
  EXPECT_EQ(FormatReal(-2.5L, kComma), "-2,5");
}

TEST(DecimalSeparatorTest, FollowsTheUserLocale) {
  const char* saved_all = std::getenv("LC_ALL");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  // Afterwards the pointer only tells whether the variable was set.
  const std::string saved = saved_all ? saved_all : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const char german = DecimalSeparatorFromLocale();
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(DecimalSeparatorFromLocale(), '.');
  // A locale name the system does not know falls back to the dot.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(DecimalSeparatorFromLocale(), '.');
  // An unset variable is removed again rather than left empty. The checks above are EXPECTs, which
  // do not leave the function, so a failure still reaches this restoration.
  if (saved_all) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  // The comma can be demanded only where the German locale is installed, so the answer taken
  // earlier is judged here.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(german, ',');
  }
}

// Reals that are exactly doubles take an integer path to their 18 digits; it must give the
// digits of the general conversion, ties and carries included.
TEST(FormatRealTest, DoublesGetTheDigitsOfTheGeneralConversion) {
  // Precision 17 in scientific form gives one digit, a point and 17 more: 18 digits, read from
  // text[0] and from text + 2 on.
  const auto check = [](double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 17);
    const auto fast = detail::DecimalDigitsOf(v);
    // The integer path may decline a value only outside 1e-15 up to but excluding 1e18; declining
    // inside that range is a failure.
    if (!fast)
      return v < 1e-15 || v >= 1e18;
    std::string digits(text, 1);
    digits.append(text + 2, 17);
    const int exponent = std::atoi(std::find(text, end.ptr, 'e') + 1);
    return digits == std::to_string(fast->digits) && exponent == fast->exponent;
  };
  std::mt19937_64 rng(9);
  // The exponents run from -52 to 60, that is from about 2.2e-16 to 2.3e18, so values just beyond
  // both ends of the range are drawn too.
  for (int k = 0; k < 300000; ++k) {
    // Uniform over the bits of the range, where each binade counts the same.
    const double v = std::ldexp(1.0 + static_cast<double>(rng() >> 11) * 0x1p-53,
                                static_cast<int>(rng() % 113) - 52);
    ASSERT_TRUE(check(v)) << std::hexfloat << v;
  }
  // Around a power of ten the decimal exponent changes, and a value just below one can round up to
  // it, so both neighbours are tried.
  for (int p = -15; p <= 18; ++p) {
    const double power = std::pow(10.0, p);
    for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)})
      ASSERT_TRUE(check(v)) << std::hexfloat << v;
  }
  // Exact ties of the 18th digit, which round to even, and 18 nines that carry.
  for (const double v : {0.5, 1.5, 2.5, 0x1p-50, 3 * 0x1p-54, 123456789012345678.0,
                         999999999999999999.0, 0.999999999999999999, 1e-15, 1e18})
    ASSERT_TRUE(check(v)) << std::hexfloat << v;
  EXPECT_EQ(FormatReal(0.1, {}), "0.1");
  EXPECT_EQ(FormatReal(30 * std::sqrt(2.0), {}), "42.4264068711929");
}

// A double written on its own path must read as the same value written as extended.
TEST(FormatRealTest, WritingADoubleGivesItsExtendedText) {
  // Each double converts to long double exactly, so both ways have the same value to write and
  // must agree character for character.
  const auto same = [](double v, char separator) {
    char text[kMaxRealLength];
    const std::string alone(text, WriteReal(text, v, {separator}));
    return alone == FormatReal(v, {separator});
  };
  std::mt19937_64 rng(33);
  for (int k = 0; k < 200000; ++k) {
    // Every bit pattern: subnormals, infinities and NaNs included.
    const auto v = std::bit_cast<double>(rng());
    // Alternating the separator covers both formats, and hexfloat prints a failing value without
    // rounding.
    ASSERT_TRUE(same(v, k % 2 == 0 ? '.' : ',')) << std::hexfloat << v;
  }
  // These sit at the limits of the integer path, 1e-15 and 1e18, and of plain notation, 0.0001 and
  // 1e15; 999999999999999.9 crosses the latter only by rounding to 15 digits.
  for (const double v : {0.0, -0.0, 1e-15, std::nextafter(1e-15, 0.0), 1e18,
                         std::nextafter(1e18, 0.0), 0.0001, 1e15, 999999999999999.9, -42.5})
    ASSERT_TRUE(same(v, '.')) << std::hexfloat << v;
}

}  // namespace
}  // namespace pelimor
