/*
 * Turns the angle and sum of each pass into text and writes it at once, so no pass is held back in
 * the writer. Pass opens the format's frame on its first call and Finish closes it.
 */
#include "sums_output.h"

#include <cmath>

namespace pelimor::cli {

namespace {

std::string JsonNumber(double value) {
  // JSON has no infinities or NaN.
  return std::isfinite(value) ? FormatReal(value, NumberFormat{}) : "null";
}

}  // namespace

std::optional<SumsFormat> SumsFormatOption(std::string_view text) {
  if (text == "tsv")
    return SumsFormat::kTsv;
  if (text == "csv")
    return SumsFormat::kCsv;
  if (text == "json")
    return SumsFormat::kJson;
  return std::nullopt;
}

void SumsWriter::Put(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out_);
}

void SumsWriter::Pass(const std::string& angle_text, double angle, double sum) {
  const bool first = !started_;
  started_ = true;
  switch (format_) {
    case SumsFormat::kTsv:
      Put(angle_text + "\t" + FormatReal(sum, number_format_) + "\n");
      break;
    case SumsFormat::kCsv:
      if (first)
        Put("angle,sum\r\n");
      // Fixed and scientific reals hold no comma, quote or line break: no field needs quotes.
      Put(FormatReal(angle, NumberFormat{}) + "," + FormatReal(sum, NumberFormat{}) + "\r\n");
      break;
    case SumsFormat::kJson:
      // The separator goes before an object because the writer can't tell whether another pass
      // follows: two passes give "[", an object, a comma, an object, and Finish adds "]".
      Put(first ? "[\n" : ",\n");
      Put("{\"angle\": " + JsonNumber(angle) + ", \"sum\": " + JsonNumber(sum) + "}");
      break;
  }
}

void SumsWriter::Finish() {
  if (finished_)
    return;
  finished_ = true;
  // Without a single pass the reader still gets a valid result: a CSV header or an empty JSON
  // array.
  if (format_ == SumsFormat::kCsv && !started_)
    Put("angle,sum\r\n");
  if (format_ == SumsFormat::kJson)
    Put(started_ ? "\n]\n" : "[]\n");
}

}  // namespace pelimor::cli
