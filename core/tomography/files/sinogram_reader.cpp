#include "tomography/files/sinogram_reader.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "tomography/files/sinogram_file.h"
#include "tomography/geometry/beam.h"

namespace pelimor {
namespace {

constexpr std::size_t kMaxHeaderLineLength = 4096;
// Blank lines after the last row: a file may end in a few, an endless input in any number.
constexpr std::size_t kMaxTrailingBlankBytes = 1 << 16;

class LineReader {
 public:
  explicit LineReader(const ByteSource& source) : source_(source) {}

  // The next line with its "\n" appended to text; false at the end of the input. A line
  // longer than cap bytes (without its "\n") throws.
  bool Next(std::string& text, std::size_t cap) {
    std::size_t length = 0;
    bool any = false;
    for (;;) {
      if (at_ == size_) {
        if (ended_ || !Fill())
          return any;
      }
      any = true;
      const char* begin = buffer_.data() + at_;
      const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', size_ - at_));
      const std::size_t piece =
          newline != nullptr ? static_cast<std::size_t>(newline - begin) : size_ - at_;
      if (length + piece > cap)
        throw SinogramFileError("line " + std::to_string(number_ + 1) + ": longer than " +
                                std::to_string(cap) + " bytes, the most such a line can take");
      text.append(begin, piece);
      length += piece;
      at_ += piece;
      if (newline != nullptr) {
        text += '\n';
        ++at_;
        ++number_;
        return true;
      }
    }
  }
  std::size_t Number() const { return number_; }

 private:
  bool Fill() {
    if (buffer_.empty())
      buffer_.resize(1 << 16);
    size_ = source_(buffer_);
    at_ = 0;
    if (size_ == 0)
      ended_ = true;
    // A UTF-8 byte-order mark says nothing a reader needs.
    if (first_ && size_ >= 3 && std::string_view(buffer_.data(), 3) == "\xEF\xBB\xBF")
      at_ = 3;
    first_ = false;
    return size_ > at_ || (!ended_ && Fill());
  }

  const ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::size_t number_ = 0;
  bool ended_ = false;
  bool first_ = true;
};

template <typename T>
bool ReadNumber(std::string_view field, T& value) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc{} && end == field.data() + field.size();
}

// The geometry line's first five numbers (the beam's fields follow), or false.
bool ReadHeader(std::string_view line, SinogramHeader& h) {
  if (line.ends_with('\n'))
    line.remove_suffix(1);
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  if (!line.starts_with("# "))
    return false;
  line.remove_prefix(2);
  std::vector<std::string_view> f;
  for (;;) {
    const std::size_t comma = line.find(',');
    f.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos || f.size() > 16)
      break;
    line.remove_prefix(comma + 1);
  }
  return f.size() >= 5 && f.size() <= 16 && ReadNumber(f[0], h.blockLength) &&
         ReadNumber(f[1], h.cellCount) && ReadNumber(f[2], h.rayCount) &&
         ReadNumber(f[3], h.spacing) && ReadNumber(f[4], h.angleCount) && h.rayCount >= 1 &&
         h.rayCount <= kMaxRayCount && h.angleCount >= 1 && h.angleCount <= kMaxAngleCount &&
         std::int64_t{h.angleCount} * h.rayCount <= kMaxSinogramSize;
}

bool IsBlank(std::string_view line) {
  return line == "\n" || line == "\r\n" || line.empty();
}

}  // namespace

std::string ReadSinogramText(const ByteSource& source,
                             const std::function<void(const SinogramHeader&)>& check) {
  LineReader lines(source);
  std::string text;
  for (int i = 0; i < 3; ++i) {
    if (!lines.Next(text, kMaxHeaderLineLength))
      return text;
  }
  const std::size_t geometry_start = text.rfind('\n', text.size() - 2);
  SinogramHeader header{};
  if (!ReadHeader(std::string_view(text).substr(geometry_start + 1), header))
    return text;
  if (check)
    check(header);
  // A vector beam's views, a header line each, come before the offsets.
  if (text.find(kSinogramVectorNames) != std::string::npos) {
    for (std::int64_t view = 0; view < header.angleCount; ++view) {
      if (!lines.Next(text, kMaxHeaderLineLength))
        return text;
    }
  }
  const std::size_t cap =
      (static_cast<std::size_t>(header.rayCount) + 1) * (kMaxSinogramFieldLength + 1);
  // The offsets, then the rows.
  for (std::int64_t row = 0; row <= header.angleCount; ++row) {
    if (!lines.Next(text, cap))
      return text;
  }
  // Blank lines may follow; the first other line is kept for the parser to refuse.
  std::size_t blank = 0;
  std::string line;
  while (blank <= kMaxTrailingBlankBytes) {
    line.clear();
    if (!lines.Next(line, cap))
      break;
    text += line;
    if (!IsBlank(line))
      break;
    blank += line.size();
  }
  return text;
}

}  // namespace pelimor
