/*
 * Steps an angle sweep and tests for its end; both functions parse their texts afresh and keep
 * nothing between calls, so a step sees only the digits the angle text holds.
 */
#include "pass/sweep.h"

namespace pelimor {

std::string NextSweepAngle(std::string_view angle_text, std::string_view step_text,
                           const NumberFormat& format) {
  const long double angle = ParseReal(angle_text, format);
  const long double step = ParseReal(step_text, format);
  return FormatReal(angle + step, format);
}

bool SweepPassedEnd(std::string_view angle_text, std::string_view end_text,
                    const NumberFormat& format) {
  const long double angle = ParseReal(angle_text, format);
  const long double end = ParseReal(end_text, format);
  return angle > end;
}

}  // namespace pelimor
