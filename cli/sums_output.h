// The lines of --sums: the angle and the ray sum of each pass, as tab-separated text (the
// default), CSV or JSON.
//   tsv:  0<TAB>90.002746540123           (the angle as given, the locale's separator)
//   csv:  angle,sum / 0,90.002746540123   (RFC 4180, CRLF, "." whatever the locale)
//   json: [{"angle": 0, "sum": 90.002746540123}, ...]   (non-finite numbers are null)
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "text/number_text.h"

namespace pelimor::cli {

enum class SumsFormat { kTsv, kCsv, kJson };

// "tsv", "csv" or "json"; nullopt for anything else.
std::optional<SumsFormat> SumsFormatOption(std::string_view text);

// Writes to out as the passes come, so that a long sweep is seen while it runs.
class SumsWriter {
 public:
  SumsWriter(SumsFormat format, const NumberFormat& number_format, std::FILE* out)
      : format_(format), number_format_(number_format), out_(out) {}

  // angle is the pass's reading of angle_text.
  void Pass(const std::string& angle_text, double angle, double sum);
  // Ends a JSON array, also after a failed pass, so that what came before stays readable.
  void Finish();

 private:
  void Put(std::string_view text);

  SumsFormat format_;
  NumberFormat number_format_;
  std::FILE* out_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace pelimor::cli
