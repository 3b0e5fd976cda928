// The fields of one pass as the window holds them, read once for the window and the tool.
#pragma once

#include <string>

#include "pass/projection.h"
#include "text/number_text.h"

namespace pelimor {

// The window's picture, on which the tool also draws.
inline constexpr int kPictureWidth = 417, kPictureHeight = 337;

// The texts of a pass; the defaults are the window's initial field texts.
struct PassFields {
  std::string blockLength = "30";
  std::string cellCount = "3";
  std::string start = "0";  // of a sweep
  std::string step = "1";
  std::string end = "360";
  std::string angle = "0";
};

// Parses the fields in the window's order, block length, cell count, start, step, end, then
// the angle, so that the first bad one names the error. The sweep fields are not part of the
// request, but a bad one stops the pass. An angle beyond the double range becomes an
// infinity, for which the pass then fails. Throws NumberTextError.
ProjectionRequest ReadPassFields(const PassFields& fields, const NumberFormat& format);

}  // namespace pelimor
