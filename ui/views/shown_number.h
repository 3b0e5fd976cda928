// Numbers in the added views, written as the window writes them in its log.
#pragma once

#include <QString>

#include "text/number_text.h"

namespace pelimor::ui {

// FormatReal as a QString: the digits the log shows for the value.
QString ShownReal(long double value, const NumberFormat& format);

}  // namespace pelimor::ui
