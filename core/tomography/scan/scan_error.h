// A measured scan that cannot be used as given: what() names the dataset, option or pixel,
// e.g. "every flat pixel of row 12 is at or below its dark".
#pragma once

#include <stdexcept>

namespace pelimor {

class ScanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pelimor
