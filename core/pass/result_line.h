// The third stage of a pass: the met cells listed as terms, the line and the sum.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pass/projection.h"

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
  // A chord's text as the line writes it, from a small cache by the chord's bits: a grid's
  // cells repeat a few chords over and over, and finding the digits is the costly part.
  std::string_view ChordText(double chord);
  // " ( text * chord ) +", for the text parsed last.
  void AppendTerm(std::string_view text, double chord);

  struct CachedChord {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0 for a slot not yet filled
    std::array<char, kMaxRealLength> text{};
  };
  const ProjectionRequest& request_;
  ProjectionResult result_;
  // Neighbouring cells mostly hold the same text; parsing is a pure function of it.
  std::string parsed_text_;
  long double parsed_value_ = 0.0L;
  bool has_parsed_ = false;
  // Texts up to this long are written with their term in one piece, from a copy padded to
  // a fixed length.
  static constexpr std::size_t kShortText = 32;
  std::array<char, kShortText> parsed_padded_{};
  std::vector<CachedChord> chord_texts_;  // a power of two of slots, when there is a line
};

}  // namespace pelimor
