/*
 * Supplies the user-facing side of number handling: error messages, their closing full stop, and
 * the user's decimal symbol. NumberTextError keeps its own copy of the text, which MessageOf finds
 * by the exception's dynamic type.
 */
#include <langinfo.h>
#include <locale.h>

#include <utility>

#include "text/number_text.h"

namespace pelimor {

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
  // The string belongs to the locale object, so its byte is copied out before freelocale.
  const char* radix = nl_langinfo_l(RADIXCHAR, user);
  const char separator =
      (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  freelocale(user);
  return separator;
}

std::string WithFullStop(std::string_view message) {
  std::string out(message);
  if (!out.empty() && static_cast<unsigned char>(out.back()) > static_cast<unsigned char>('.')) {
    out += '.';
  }
  return out;
}

}  // namespace pelimor
