/*
 * Builds a pass's result one met cell at a time: the constructor reserves room, Add folds each
 * cell into the running sum, and Finish closes the line and moves the result out, so it must be
 * the last call. The line and the term list are independent options, while the sum is kept either
 * way.
 */
#include "result_line.h"

#include <algorithm>
#include <stdexcept>

namespace pelimor {
namespace {

// " ( 1 * 1.41421356237310 ) +"
constexpr std::size_t kTypicalTermLength = 28;

}  // namespace

ResultLine::ResultLine(const ProjectionRequest& request, std::size_t expected_terms)
    : request_(request), result_{{}, 0.0, {}} {
  // Growing by doubling would copy the terms and touch fresh memory several times over.
  if (request_.withTerms)
    result_.terms.reserve(std::min(expected_terms, kMaxTermCount));
  if (request_.withLine) {
    result_.line.reserve(std::min(expected_terms * kTypicalTermLength, kMaxLineLength));
    result_.line = "DEG = " + request_.angleText + " ; X = ";
  }
}

void ResultLine::Add(const MetCell& cell, const ValueSource& values) {
  using ld = long double;
  std::string text = values.CellText(cell.column + 1, cell.row + 1);
  if (request_.withLine) {
    std::string& line = result_.line;
    if (line.size() + text.size() > kMaxLineLength) {
      // Many met cells or a few long texts: the numbers tell which.
      throw std::length_error("The result line would pass " + std::to_string(kMaxLineLength >> 20) +
                              " MiB: at row " + std::to_string(cell.row + 1) + ", column " +
                              std::to_string(cell.column + 1) + ", whose text is " +
                              std::to_string(text.size()) + " bytes long, it would be at least " +
                              std::to_string(line.size() + text.size()) + " bytes long");
    }
    line += " ( ";
    line += text;
    line += " * ";
    AppendReal(line, cell.chord, request_.format);
    line += " ) +";
  } else if (request_.withTerms && result_.terms.size() >= kMaxTermCount) {
    // Checked only without the line: with it, every term adds at least ten characters, so the
    // length limit already bounds the count.
    throw std::length_error("The ray meets too many cells: more than " +
                            std::to_string(kMaxTermCount) + " terms");
  }
  // The cache changes only after ParseReal returns, so a text that throws is never taken for a
  // parsed one.
  if (!has_parsed_ || text != parsed_text_) {
    parsed_value_ = ParseReal(text, request_.format);
    parsed_text_ = text;
    has_parsed_ = true;
  }
  const ld product = parsed_value_ * ld{cell.chord};
  // Rounded to double after each term, so the order of the cells can affect the last digits.
  result_.sum = static_cast<double>(ld{result_.sum} + product);
  if (request_.withTerms) {
    result_.terms.push_back({cell.row, cell.column, cell.entry, cell.exit, cell.chord,
                             std::move(text), static_cast<double>(product), result_.sum});
  }
}

ProjectionResult ResultLine::Finish() {
  // Callers keep the terms of many passes; room reserved beyond them would stay with them.
  if (result_.terms.capacity() > 2 * result_.terms.size() + 16)
    result_.terms.shrink_to_fit();
  if (request_.withLine) {
    // Overwrites the last term's "+"; with no terms it overwrites the opening's trailing blank,
    // giving "X == ".
    result_.line.back() = '=';
    result_.line += ' ';
    AppendReal(result_.line, result_.sum, request_.format);
  }
  return std::move(result_);
}

}  // namespace pelimor
