#include "tomography_common.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "beam.h"
#include "cli_options.h"
#include "file_output.h"
#include "png_file.h"
#include "terminal_text.h"
#include "values_file.h"

namespace pelimor::cli {

int RunTomographyCommand(std::string_view command, const CliStreams& streams,
                         const std::function<int()>& body) {
  const std::string prefix = "pelimor-cli " + std::string(command) + ": ";
  auto fail = [&](const std::string& message, int status) {
    std::fflush(streams.out);
    PutMessage(streams.err, message);
    return status;
  };
  try {
    return body();
  } catch (const UsageFailure& e) {
    return fail(prefix + e.what(), kExitUsage);
  } catch (const GeometryError& e) {
    return fail(prefix + e.what(), kExitUsage);
  } catch (const NumberTextError& e) {
    return fail(WithFullStop(e.what()), kExitNumberText);
  } catch (const WorkCancelled&) {
    return fail(prefix + "interrupted", kExitInterrupted);
  } catch (const std::bad_alloc&) {
    return fail(prefix + "out of memory", kExitUsage);
  }
}

ProgressLine::ProgressLine(const CliStreams& streams, const volatile std::sig_atomic_t& interrupted)
    : streams_(streams), interrupted_(interrupted), terminal_(isatty(fileno(streams.err)) != 0) {}

ProgressLine::~ProgressLine() {
  Clear();
}

WorkOptions ProgressLine::Work(int threads, std::string label) {
  Clear();
  label_ = std::move(label);
  shown_percent_ = -1;
  WorkOptions work;
  work.threads = threads;
  work.cancel = &cancel_;
  work.progress = [this](std::int64_t done, std::int64_t total) { Show(done, total); };
  if (interrupted_ != 0)
    cancel_ = true;
  return work;
}

void ProgressLine::Show(std::int64_t done, std::int64_t total) {
  if (interrupted_ != 0)
    cancel_ = true;
  if (!terminal_ || total <= 0)
    return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shown_percent_)
    return;
  shown_percent_ = percent;
  std::fprintf(streams_.err, "\r%s %lld/%lld (%d%%)", label_.c_str(), static_cast<long long>(done),
               static_cast<long long>(total), percent);
  std::fflush(streams_.err);
}

void ProgressLine::Clear() {
  if (terminal_ && shown_percent_ >= 0) {
    std::fputs("\r\033[K", streams_.err);
    std::fflush(streams_.err);
  }
  shown_percent_ = -1;
}

std::string ReadWholeFile(const std::string& path, const CliStreams& streams) {
  const std::string name = path == "-" ? "standard input" : "'" + path + "'";
  std::FILE* file = path == "-" ? streams.in : std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw UsageFailure("cannot read " + name + ": " + std::strerror(errno));
  std::string content;
  try {
    const ByteSource source = StreamSource(file);
    std::vector<char> buffer(1 << 16);
    while (const std::size_t count = source(buffer))
      content.append(buffer.data(), count);
  } catch (const ValuesFileError& error) {
    if (file != streams.in)
      std::fclose(file);
    throw UsageFailure("cannot read " + name + ": " + error.what());
  }
  if (file != streams.in)
    std::fclose(file);
  return content;
}

std::vector<std::vector<std::string>> ReadValueTexts(const std::string& path, std::int32_t n,
                                                     const std::optional<std::string>& fill,
                                                     const CliStreams& streams) {
  const std::string name = path == "-" ? "standard input" : "'" + path + "'";
  std::FILE* file = path == "-" ? streams.in : std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw UsageFailure("cannot read " + name + ": " + std::strerror(errno));
  std::vector<std::vector<std::string>> rows;
  std::string failure;
  try {
    rows = ReadValueRows(StreamSource(file), n, n);
  } catch (const ValuesFileError& error) {
    failure = "cannot read " + name + ": " + error.what();
  }
  if (file != streams.in)
    std::fclose(file);
  if (!failure.empty())
    throw UsageFailure(failure);
  // As for the pass: a file whose cells are separated by blanks would otherwise give wrong
  // sums without a word.
  if (!fill) {
    const std::string missing = MissingValues(rows, n, n);
    if (!missing.empty())
      throw UsageFailure(name + ": " + missing + "; --fill TEXT fills what is missing");
  }
  return rows;
}

void CheckOutput(const std::string& path) {
  const std::string problem = files::CheckWritable(path);
  if (!problem.empty())
    throw UsageFailure(problem);
}

void WriteWholeFile(const std::string& path, std::string_view bytes, const CliStreams& streams) {
  std::fflush(streams.out);
  try {
    files::WriteFile(path, bytes);
  } catch (const files::FileError& e) {
    throw UsageFailure(e.what());
  }
}

void WriteStreamedFile(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce,
    const CliStreams& streams) {
  std::fflush(streams.out);
  try {
    files::WriteFileFrom(path, produce);
  } catch (const files::FileError& e) {
    throw UsageFailure(e.what());
  }
}

void WriteGreyPicture(const std::string& path, std::span<const double> values, std::int32_t width,
                      std::int32_t height, double& lo, double& hi) {
  // The range of the finite values; an infinite sum (of values beyond the double range) is
  // drawn at its end of the scale, a NaN black.
  lo = 0;
  hi = 0;
  bool any = false;
  for (const double v : values) {
    if (!std::isfinite(v))
      continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  const double range = hi - lo;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(values.size());
  for (const double v : values) {
    double level = 0;
    if (std::isfinite(v) && range > 0)
      level = std::round((v - lo) / range * 255.0);
    else if (v == HUGE_VAL)
      level = 255;
    pixels.push_back(static_cast<std::uint8_t>(level));
  }
  try {
    files::WriteGreyPng(pixels, width, height, path);
  } catch (const files::FileError& e) {
    throw UsageFailure(e.what());
  }
}

void WriteReportedPicture(const std::string& path, std::span<const double> values,
                          std::int32_t width, std::int32_t height, const NumberFormat& format,
                          const CliStreams& streams) {
  double lo = 0;
  double hi = 0;
  WriteGreyPicture(path, values, width, height, lo, hi);
  Report(streams, path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                      ", black " + FormatReal(lo, format) + " to white " + FormatReal(hi, format));
}

void WriteValuesFile(const std::string& path, std::span<const double> values, std::int32_t n,
                     const NumberFormat& format, const CliStreams& streams) {
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(n));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows.size(); ++c)
      rows[r].push_back(FormatReal(values[r * rows.size() + c], format));
  }
  WriteWholeFile(path, FormatValueRows(rows), streams);
}

std::string Extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::int32_t IntegerOption(std::string_view name, const std::string& text) {
  try {
    return ParseInteger(text);
  } catch (const NumberTextError&) {
    throw UsageFailure("--" + std::string(name) + " needs a whole number, not '" + text + "'");
  }
}

long double RealOption(std::string_view name, const std::string& text, const NumberFormat& format) {
  try {
    return ParseReal(text, format);
  } catch (const NumberTextError&) {
    throw UsageFailure("--" + std::string(name) + " needs a number, not '" + text + "'");
  }
}

int ThreadsOption(const std::optional<std::string>& text) {
  const int threads = text ? IntegerOption("threads", *text) : 0;
  if (threads < 0 || threads > 1024)
    throw UsageFailure("--threads needs a count from 0 (every core) to 1024");
  return threads;
}

void Report(const CliStreams& streams, const std::string& text) {
  PutMessage(streams.err, text);
}

NumberFormat FormatOption(const std::optional<std::string>& separator) {
  NumberFormat format{DecimalSeparatorFromLocale()};
  if (separator) {
    const std::optional<char> c = DecimalSeparatorOption(*separator);
    if (!c)
      throw UsageFailure(
          "--decimal-separator needs one character other than a digit, a sign, E or a blank, "
          "not '" +
          *separator + "'");
    format.decimalSeparator = *c;
  }
  return format;
}

}  // namespace pelimor::cli
