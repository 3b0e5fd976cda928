/*
 * Passes the value on at full long double width, without rounding here.
 */
#include "views/shown_number.h"

namespace pelimor::ui {

QString ShownReal(long double value, const NumberFormat& format) {
  return QString::fromStdString(FormatReal(value, format));
}

}  // namespace pelimor::ui
