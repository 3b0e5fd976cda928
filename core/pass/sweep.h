// The step and stop rule of an angle sweep, on texts, as the user's fields hold them.
#pragma once

#include <string>
#include <string_view>

#include "text/number_text.h"

namespace pelimor {

// FormatReal(ParseReal(angle) + ParseReal(step)): every step passes through 15-digit
// rounding, so 0.1 + 0.2 gives "0.3". Throws NumberTextError.
std::string NextSweepAngle(std::string_view angle_text, std::string_view step_text,
                           const NumberFormat& format);

// ParseReal(angle) > ParseReal(end): an angle equal to the end is still swept.
bool SweepPassedEnd(std::string_view angle_text, std::string_view end_text,
                    const NumberFormat& format);

}  // namespace pelimor
