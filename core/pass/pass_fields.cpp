/*
 * Turns a pass's texts into a request, field by field, with a parse error leaving by exception
 * before any request is returned.
 */
#include "pass/pass_fields.h"

#include <limits>

namespace pelimor {
namespace {

// Explicitly rather than through an out-of-range conversion, which is undefined.
double ToDouble(long double value) {
  constexpr long double kMax = std::numeric_limits<double>::max();
  // Where long double can hold 1e400, it becomes infinity here; kMax itself reaches the cast.
  if (value > kMax)
    return std::numeric_limits<double>::infinity();
  if (value < -kMax)
    return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value);
}

}  // namespace

ProjectionRequest ReadPassFields(const PassFields& fields, const NumberFormat& format) {
  ProjectionRequest request;
  request.blockLength = ParseInteger(fields.blockLength);
  request.cellCount = ParseInteger(fields.cellCount);
  // Parsed only for the exception; the values are dropped.
  ParseReal(fields.start, format);
  ParseReal(fields.step, format);
  ParseReal(fields.end, format);
  request.angleText = fields.angle;
  request.angle = ToDouble(ParseReal(fields.angle, format));
  request.format = format;
  return request;
}

}  // namespace pelimor
