// Numbers in the added views, written as the window writes them in its log.
#pragma once

#include <QString>

#include "text/number_text.h"

namespace pelimor::ui {

// FormatReal as a QString: the digits the log shows for the value.
QString ShownReal(long double value, const NumberFormat& format);

// Six significant digits for a readout, in the log's style with its separator:
// ShortReal(0.0567422748234738, {}) -> "0.0567423", ShortReal(1234567, {}) -> "1.23457E6",
// ShortReal(-2.5, {','}) -> "-2,5". Not finite: "NAN", "INF", "-INF" as the log writes them.
QString ShortReal(double value, const NumberFormat& format);

}  // namespace pelimor::ui
