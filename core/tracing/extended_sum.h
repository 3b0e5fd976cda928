#pragma once

// The ray sum X grows term by term: each term value x chord is formed in extended precision,
// added to the sum in extended precision, and the sum rounded to double after every term.
// Every place that forms an X uses this one step, so that they agree to the last bit.

namespace pelimor {

inline double AddRounded(double sum, long double term) {
  return static_cast<double>(static_cast<long double>(sum) + term);
}

}  // namespace pelimor
