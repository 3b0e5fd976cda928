/*
 * Turns a number into Qt text through FormatReal's standard string.
 */
#include "shown_number.h"

#include "number_text.h"

namespace pelimor::ui {

QString ShownReal(long double value) {
  return QString::fromStdString(FormatReal(value));
}

}  // namespace pelimor::ui
