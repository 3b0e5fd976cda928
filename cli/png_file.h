// The picture as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "bitmap.h"

namespace pelimor::cli {

// Whether a file could be created at path: its folder exists and is writable and the path is
// not a folder. Checked before the passes so that a long sweep does not end in this failure.
// Returns an empty text, or the reason.
std::string CheckWritable(const std::string& path);

// Writes to a temporary file beside path and renames it over path, so a failure leaves any
// earlier file untouched. Returns an empty text, or the reason.
std::string WritePng(const Bitmap& bitmap, const std::string& path);

}  // namespace pelimor::cli
