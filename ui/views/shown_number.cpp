#include "views/shown_number.h"

#include <charconv>
#include <cmath>

namespace pelimor::ui {

QString ShownReal(long double value, const NumberFormat& format) {
  return QString::fromStdString(FormatReal(value, format));
}

QString ShortReal(double value, const NumberFormat& format) {
  if (!std::isfinite(value))
    return ShownReal(value, format);
  // As %g, without the C locale's separator; its exponent is then written as the log writes
  // one (E6, E-5).
  char digits[32];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
  QString text = QString::fromLatin1(digits, end.ptr - digits);
  const qsizetype e = text.indexOf(u'e');
  if (e >= 0) {
    const int exponent = text.mid(e + 1).toInt();
    text = text.left(e) + QStringLiteral("E") + QString::number(exponent);
  }
  text.replace(u'.', QChar::fromLatin1(format.decimalSeparator));
  return text;
}

}  // namespace pelimor::ui
