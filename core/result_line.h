// The third stage of a pass: the met cells listed as terms, the line and the sum.
#pragma once

#include <string>

#include "projection.h"

namespace pelimor {

class ResultLine {
 public:
  // Starts the line as "DEG = <angle text> ; X = ", with room for about `expected_terms`.
  ResultLine(const ProjectionRequest& request, std::size_t expected_terms);

  // Reads the cell's text, appends " ( text * chord ) +" and adds value x chord in extended
  // precision. Throws NumberTextError for a text that is not a number and std::length_error
  // when the line (or, without it, the terms) would pass its limit.
  void Add(const MetCell& cell, const ValueSource& values);

  // The last blank becomes "=" (after the last term, or the frame's own), then the sum.
  ProjectionResult Finish();

 private:
  const ProjectionRequest& request_;
  ProjectionResult result_;
  // Neighbouring cells mostly hold the same text; parsing is a pure function of it.
  std::string parsed_text_;
  long double parsed_value_ = 0.0L;
  bool has_parsed_ = false;
};

}  // namespace pelimor
