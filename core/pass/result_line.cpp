#include "pass/result_line.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "tracing/extended_sum.h"

namespace pelimor {
namespace {

// " ( 1 * 1.41421356237310 ) +"
constexpr std::size_t kTypicalTermLength = 28;
// Enough to keep most repeats of a long ray's chords; small enough to stay in the L1 cache.
constexpr std::size_t kMaxChordSlots = 1024;

// Byte by byte: cell texts are mostly a character or two, for which a call to memcmp costs
// more than the comparison.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k])
      return false;
  }
  return true;
}

}  // namespace

ResultLine::ResultLine(const ProjectionRequest& request, std::size_t expected_terms)
    : request_(request), result_{{}, 0.0, {}} {
  // Growing by doubling would copy the terms and touch fresh memory several times over.
  if (request_.withTerms)
    result_.terms.reserve(std::min(expected_terms, kMaxTermCount));
  if (request_.withLine) {
    result_.line.reserve(std::min(expected_terms * kTypicalTermLength, kMaxLineLength));
    result_.line = "DEG = " + request_.angleText + " ; X = ";
    chord_texts_.resize(std::bit_ceil(std::clamp<std::size_t>(expected_terms, 16, kMaxChordSlots)));
  }
}

std::string_view ResultLine::ChordText(double chord) {
  assert(std::has_single_bit(chord_texts_.size()));
  const auto bits = std::bit_cast<std::uint64_t>(chord);
  // Fibonacci hashing: chords differ mostly in their low mantissa bits.
  const std::size_t slot =
      static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & (chord_texts_.size() - 1);
  CachedChord& cached = chord_texts_[slot];
  if (cached.length == 0 || cached.bits != bits) {
    cached.bits = bits;
    cached.length =
        static_cast<std::uint8_t>(WriteReal(cached.text.data(), chord, request_.format));
  }
  return {cached.text.data(), cached.length};
}

void ResultLine::AppendTerm(std::string_view text, double chord) {
  assert(has_parsed_ && SameText(text, parsed_text_));
  const std::string_view chord_text = ChordText(chord);
  std::string& line = result_.line;
  if (text.size() > kShortText) {
    line += " ( ";
    line += text;
    line += " * ";
    line += chord_text;
    line += " ) +";
    return;
  }
  // One append instead of five: each costs a call and a capacity check.
  char term[kShortText + kMaxRealLength + 16];
  char* p = term;
  std::memcpy(p, " ( ", 3);
  p += 3;
  // The text was parsed last, so its padded copy holds it: a copy of fixed size.
  std::memcpy(p, parsed_padded_.data(), kShortText);
  p += text.size();
  std::memcpy(p, " * ", 3);
  p += 3;
  std::memcpy(p, chord_text.data(), kMaxRealLength);  // the cached text has that much room
  p += chord_text.size();
  std::memcpy(p, " ) +", 4);
  p += 4;
  line.append(term, static_cast<std::size_t>(p - term));
}

void ResultLine::Add(const MetCell& cell, const ValueSource& values) {
  using ld = long double;
  std::string text = values.CellText(cell.column + 1, cell.row + 1);
  if (request_.withLine) {
    const std::size_t length = result_.line.size() + text.size();
    if (length > kMaxLineLength) {
      // Many met cells or a few long texts: the numbers tell which.
      throw std::length_error("The result line would pass " + std::to_string(kMaxLineLength >> 20) +
                              " MiB: at row " + std::to_string(cell.row + 1) + ", column " +
                              std::to_string(cell.column + 1) + ", whose text is " +
                              std::to_string(text.size()) + " bytes long, it would be at least " +
                              std::to_string(length) + " bytes long");
    }
  } else if (request_.withTerms && result_.terms.size() >= kMaxTermCount) {
    throw std::length_error("The ray meets too many cells: more than " +
                            std::to_string(kMaxTermCount) + " terms");
  }
  if (!has_parsed_ || !SameText(text, parsed_text_)) {
    parsed_value_ = ParseReal(text, request_.format);
    parsed_text_ = text;
    has_parsed_ = true;
    if (text.size() <= kShortText)
      std::memcpy(parsed_padded_.data(), text.data(), text.size());
  }
  if (request_.withLine)
    AppendTerm(text, cell.chord);
  const ld product = parsed_value_ * ld{cell.chord};
  result_.sum = AddRounded(result_.sum, product);
  if (request_.withTerms) {
    // Made in place with every member given: a term made empty first would be cleared with
    // a costly fill, a term made aside would be moved.
    result_.terms.emplace_back(cell.row, cell.column, cell.entry, cell.exit, cell.chord,
                               std::move(text), static_cast<double>(product), result_.sum);
  }
}

ProjectionResult ResultLine::Finish() {
  // Callers keep the terms of many passes; room reserved beyond them would stay with them.
  if (result_.terms.capacity() > 2 * result_.terms.size() + 16)
    result_.terms.shrink_to_fit();
  if (request_.withLine) {
    // The last term's "+", or the space after "X =" when no cell was met.
    assert(result_.line.ends_with('+') || result_.line.ends_with(' '));
    result_.line.back() = '=';
    result_.line += ' ';
    AppendReal(result_.line, result_.sum, request_.format);
  }
  return std::move(result_);
}

}  // namespace pelimor
