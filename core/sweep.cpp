/*
 * Advances and ends a sweep whose angles are held as text, parsing them afresh on each call; an
 * angle equal to the end has not passed it.
 */
#include "sweep.h"

#include "number_text.h"

namespace pelimor {

std::string NextSweepAngle(std::string_view angle_text, std::string_view step_text) {
  const long double angle = ParseReal(angle_text);
  const long double step = ParseReal(step_text);
  return FormatReal(angle + step);
}

bool SweepPassedEnd(std::string_view angle_text, std::string_view end_text) {
  const long double angle = ParseReal(angle_text);
  const long double end = ParseReal(end_text);
  return angle > end;
}

}  // namespace pelimor
