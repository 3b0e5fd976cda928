// Numbers in the added views, written as the window writes them in its log.
#pragma once

#include <QString>

namespace pelimor::ui {

// FormatReal with the decimal separator the window uses.
QString ShownReal(long double value);

}  // namespace pelimor::ui
