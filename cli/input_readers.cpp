/*
 * Turns untrusted-size byte streams into matrices, shaped arrays and angle lists, and refuses bad
 * input with an InputError. Bytes go from the caller's source into ByteReader's buffer. The text
 * readers take them out line by line with NextLine, the .npy readers by a Peek at the header and
 * then bulk Reads. Sizes are held against the limits before the storage they describe is
 * allocated, and values are tested for being finite before anything is returned. A reader's
 * position only moves forward, so calls on one ByteReader must follow the order of the data.
 */
#include "input_readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "terminal_text.h"
#include "tomography/files/sinogram_reader.h"

namespace pelimor::cli {
namespace {

// Counts bytes in ByteReader::Fill but values in the .npy readers: there a full piece of float64
// is 65536 * 8 = 524288 bytes.
constexpr std::size_t kPiece = 1 << 16;
// An angle's text is a number; this is far beyond the longest one written by hand.
constexpr std::size_t kMaxAngleLineLength = 4096;
constexpr std::size_t kMaxQuotedLength = 64;

// The result is a view into the caller's text. A '\r' goes only from the end, where NextLine
// leaves one if the last line has no "\n".
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The separator is chosen for the whole line: a tab wins over a comma, a comma over blanks. So
// "1,5\t2" gives "1,5" and "2", while "1,5 2" gives "1" and "5 2". An empty field between tabs or
// commas is kept, so "1,,2" still counts as three columns. The fields are views into line and die
// with its next change.
std::vector<std::string_view> Fields(std::string_view line) {
  const char separator = line.find('\t') != std::string_view::npos  ? '\t'
                         : line.find(',') != std::string_view::npos ? ','
                                                                    : ' ';
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t end = line.find(separator);
    const std::string_view field = Trimmed(line.substr(0, end));
    // Blanks part fields however many there are.
    if (separator != ' ' || !field.empty())
      fields.push_back(field);
    if (end == std::string_view::npos)
      break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

std::string ShapeText(std::int64_t rows, std::int64_t columns) {
  return std::to_string(rows) + " x " + std::to_string(columns);
}

// Room for one more value: a vector that grows holds its old and its new buffer at once.
void CheckRoom(const std::vector<double>& values, const std::string& name,
               const MatrixLimits& limits) {
  if (values.size() < values.capacity())
    return;
  // The sum assumes that a full vector doubles: n old values and 2n new ones live together while
  // it grows, and the 1 covers the first value of an empty vector. With 1000 values held, (3000 +
  // 1) * 8 = 24008 bytes must fit.
  const std::uint64_t needed = (std::uint64_t(values.size()) * 3 + 1) * sizeof(double);
  if (needed > limits.bytes)
    throw InputError(name + " holds more values than fit in the memory available");
}

}  // namespace

std::string NameOf(const std::string& path) {
  if (path == "-")
    return "standard input";
  std::string name = "'";  // piece by piece: GCC 12 warns falsely (-Wrestrict) otherwise
  name += QuotedText(path);
  name += '\'';
  return name;
}

// The cut comes before the escaping, so 64 bounds the bytes taken from the text, and the escaped
// result may be longer.
std::string QuotedText(std::string_view text) {
  const bool cut = text.size() > kMaxQuotedLength;
  if (cut) {
    text = text.substr(0, kMaxQuotedLength);
    // Not inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.remove_suffix(1);
    // The loop above took the continuation bytes; this takes the lead byte they belonged to. A
    // three-byte character that starts at byte 63 loses both of its bytes inside the cut, which
    // leaves 62.
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
      text.remove_suffix(1);
  }
  return EscapeControls(text) + (cut ? "..." : "");
}

// Adds at most one piece behind the unread bytes, first dropping those already taken, so the
// buffer doesn't grow with the length of the input. This moves the bytes, so views from an earlier
// Peek are no longer valid. A source that gives 0 bytes has ended for good and isn't asked again.
bool ByteReader::Fill() {
  if (ended_)
    return false;
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  const std::size_t before = buffer_.size();
  buffer_.resize(before + kPiece);
  const std::size_t got = source_(std::span<char>(buffer_.data() + before, kPiece));
  buffer_.resize(before + got);
  if (got == 0)
    ended_ = true;
  return got > 0;
}

// Loops because a source may give fewer bytes than asked for. The view holds only until the next
// call that changes the buffer.
std::string_view ByteReader::Peek(std::size_t count) {
  while (buffer_.size() - at_ < count && Fill()) {
  }
  return std::string_view(buffer_).substr(at_, count);
}

// Only meaningful before anything else is taken. Input shorter than three bytes compares unequal
// and stays whole.
void ByteReader::SkipByteOrderMark() {
  if (Peek(3) == "\xEF\xBB\xBF")
    at_ += 3;
}

// Gathers a line from as many buffer pieces as it spans. Both caps are tested before a piece is
// appended, so line never grows past cap even when no "\n" ever comes.
bool ByteReader::NextLine(std::string& line, const std::string& name, std::size_t cap,
                          std::size_t field_cap) {
  line.clear();
  // Lives outside the loop so that a run split between two pieces is still counted as one.
  std::size_t field = 0;
  bool any = false;
  for (;;) {
    if (at_ == buffer_.size() && !Fill()) {
      // A last line without "\n" still counts and is returned; the call after it finds no byte and
      // gives false.
      if (any)
        ++line_;
      return any;
    }
    any = true;
    const std::string_view rest = std::string_view(buffer_).substr(at_);
    std::size_t piece = 0;
    bool ended = false;
    for (; piece < rest.size(); ++piece) {
      const char c = rest[piece];
      if (c == '\n') {
        ended = true;
        break;
      }
      field = c == ' ' || c == '\t' || c == ',' || c == '\r' ? 0 : field + 1;
      // line_ counts finished lines, so the one being read is line_ + 1 in the messages.
      if (field > field_cap)
        throw InputError(name + " line " + std::to_string(line_ + 1) + ": a field longer than " +
                         std::to_string(field_cap) + " bytes");
    }
    if (line.size() + piece > cap)
      throw InputError(name + " line " + std::to_string(line_ + 1) + ": longer than " +
                       std::to_string(cap) + " bytes");
    line.append(rest.substr(0, piece));
    at_ += piece;
    if (ended) {
      ++at_;
      ++line_;
      if (line.ends_with('\r'))
        line.pop_back();
      return true;
    }
  }
}

std::size_t ByteReader::Read(std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (at_ == buffer_.size()) {
      // Large reads go straight to their place.
      if (ended_)
        break;
      // Emptying the buffer and resetting at_ together keeps them in step for a later Peek or
      // NextLine, since the source's next bytes bypass the buffer.
      buffer_.clear();
      at_ = 0;
      const std::size_t got = source_(out.subspan(done));
      if (got == 0) {
        ended_ = true;
        break;
      }
      done += got;
      continue;
    }
    const std::size_t count = std::min(out.size() - done, buffer_.size() - at_);
    std::memcpy(out.data() + done, buffer_.data() + at_, count);
    at_ += count;
    done += count;
  }
  return done;
}

Matrix ReadNpyMatrix(ByteReader& reader, const std::string& name, const MatrixLimits& limits,
                     const std::function<void(std::int64_t, std::int64_t)>& check) {
  files::NpyLayout layout;
  try {
    // The first Peek only yields a length; the second may move the buffer, so no view of the first
    // is kept.
    const std::size_t length = files::NpyPreambleLength(reader.Peek(files::kNpyLengthEnd));
    layout = files::ParseNpyHeader(reader.Peek(length));
  } catch (const files::NpyError& e) {
    throw InputError(name + ": " + e.what());
  }
  // Peek left the header untaken; reading dataOffset bytes puts the reader on the first value.
  std::vector<char> skip(layout.dataOffset);
  reader.Read(skip);
  Matrix m{layout.rows, layout.columns, {}};
  // Must come before the limits, which divide by m.columns.
  if (m.rows == 0 || m.columns == 0)
    throw InputError(name + " holds no values");
  // Dividing avoids a product that could overflow. With room for 100 values and 30 columns, 100 /
  // 30 = 3, so 3 rows pass and 4 are refused. Past this test rows * columns is known to fit.
  if (m.rows > limits.rows || m.columns > limits.columns || m.rows > limits.values / m.columns)
    throw InputError(name + " holds " + ShapeText(m.rows, m.columns) + " values, more than " +
                     (m.rows > limits.rows         ? std::to_string(limits.rows) + " rows"
                      : m.columns > limits.columns ? std::to_string(limits.columns) + " columns"
                                                   : std::to_string(limits.values) + " values") +
                     " can take");
  if (check)
    check(m.rows, m.columns);
  const auto count = static_cast<std::size_t>(m.rows * m.columns);
  if (std::uint64_t(count) * sizeof(double) > limits.bytes)
    throw InputError(name + " holds " + ShapeText(m.rows, m.columns) +
                     " values, more than fit in the memory available");
  m.values.resize(count);
  // In pieces of whole values, so that the caller's source sees Ctrl-C between them.
  std::vector<char> piece(kPiece * sizeof(double));
  for (std::size_t first = 0; first < count;) {
    const std::size_t wanted = std::min(count - first, kPiece);
    const std::size_t got = reader.Read(std::span(piece).first(wanted * sizeof(double)));
    // Read gives less than asked only at the end of the input, so a short piece means a truncated
    // file.
    if (got < wanted * sizeof(double))
      throw InputError(name + ": the file ends before the (" + std::to_string(m.rows) + ", " +
                       std::to_string(m.columns) + ") values its header states");
    files::DecodeNpyValues(layout, std::string_view(piece.data(), got), first, m.values);
    first += wanted;
  }
  for (std::size_t j = 0; j < m.values.size(); ++j) {
    // With 5 columns, j = 7 is reported as row 7 / 5 + 1 = 2, column 7 % 5 + 1 = 3.
    if (!std::isfinite(m.values[j]))
      throw InputError(name + ": row " + std::to_string(j / std::size_t(m.columns) + 1) +
                       ", column " + std::to_string(j % std::size_t(m.columns) + 1) + " is " +
                       FormatReal(m.values[j], {}) + ", not a finite number");
  }
  return m;
}

// The header must state exactly the wanted shape, so the sizes below come from the caller's shape.
// Values pass through a piece of doubles and are narrowed to T, so the file's item type and T may
// differ.
template <typename T>
std::vector<T> ReadNpyArray(ByteReader& reader, const std::string& name,
                            std::span<const std::int64_t> shape, std::uint64_t bytes,
                            std::span<const std::string_view> axes) {
  files::NpyArrayLayout layout;
  try {
    const std::size_t length = files::NpyPreambleLength(reader.Peek(files::kNpyLengthEnd));
    layout = files::ParseNpyArrayHeader(reader.Peek(length));
  } catch (const files::NpyError& e) {
    throw InputError(name + ": " + e.what());
  }
  auto text = [](std::span<const std::int64_t> dims) {
    std::string t = "(";
    for (std::size_t j = 0; j < dims.size(); ++j)
      t += (j > 0 ? ", " : "") + std::to_string(dims[j]);
    // A single dimension is written "(5,)", the way Python prints a tuple of one.
    return t + (dims.size() == 1 ? ",)" : ")");
  };
  if (!std::equal(layout.shape.begin(), layout.shape.end(), shape.begin(), shape.end()))
    throw InputError(name + " has shape " + text(layout.shape) + "; the geometry's is " +
                     text(shape));
  std::uint64_t count = 1;
  for (const std::int64_t d : shape)
    count *= std::uint64_t(d);
  // Measured in T, what the result takes, not in the file's item size.
  if (count > bytes / sizeof(T))
    throw InputError(name + " holds " + text(shape) +
                     " values, more than fit in the memory available");
  std::vector<char> skip(layout.dataOffset);
  reader.Read(skip);
  std::vector<T> values(static_cast<std::size_t>(count));
  const std::size_t size = layout.ItemSize();
  std::vector<char> piece(kPiece * size);
  std::vector<double> decoded(kPiece);
  for (std::size_t first = 0; first < values.size();) {
    const std::size_t wanted = std::min(values.size() - first, kPiece);
    const std::size_t got = reader.Read(std::span(piece).first(wanted * size));
    if (got < wanted * size)
      throw InputError(name + ": the file ends before the " + text(shape) +
                       " values its header states");
    // decoded keeps its full size for the last, shorter piece, so only its first wanted entries
    // are copied.
    files::DecodeNpyArrayValues(layout, std::string_view(piece.data(), got), decoded);
    for (std::size_t j = 0; j < wanted; ++j)
      values[first + j] = static_cast<T>(decoded[j]);
    first += wanted;
  }
  for (std::size_t j = 0; j < values.size(); ++j) {
    // Tests the stored T rather than the decoded double, so a value that became infinite as a
    // float is caught too.
    if (std::isfinite(values[j]))
      continue;
    // Each index from 1, as the other readers count rows and columns.
    std::string where;
    std::size_t rest = j;
    // Peels off the last, fastest-running axis first and puts each in front of the text. For shape
    // (3, 4, 5), j = 24 gives column 24 % 5 + 1 = 5, then rest 4 gives row 1, then rest 1 gives
    // slice 2.
    for (std::size_t d = shape.size(); d-- > 0;) {
      const auto side = static_cast<std::size_t>(shape[d]);
      const std::string axis = d < axes.size() ? std::string(axes[d]) : "index";
      where = axis + " " + std::to_string(rest % side + 1) + (where.empty() ? "" : ", ") + where;
      rest /= side;
    }
    throw InputError(name + ": the value of " + where + " is " + FormatReal(double(values[j]), {}) +
                     ", not a finite number");
  }
  return values;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here; a new T needs its own line.
template std::vector<double> ReadNpyArray(ByteReader&, const std::string&,
                                          std::span<const std::int64_t>, std::uint64_t,
                                          std::span<const std::string_view>);
template std::vector<float> ReadNpyArray(ByteReader&, const std::string&,
                                         std::span<const std::int64_t>, std::uint64_t,
                                         std::span<const std::string_view>);

// The first line that isn't blank fixes the column count, and every later one must match it.
Matrix ReadPlainMatrix(ByteReader& reader, const std::string& name, const NumberFormat& format,
                       const MatrixLimits& limits) {
  reader.SkipByteOrderMark();
  Matrix m;
  std::string line;
  std::size_t blank = 0;
  // One byte more than the longest field, for its separator.
  const std::size_t field_bytes = kMaxSinogramFieldLength + 1;
  // The first line may take the most columns; each later one those of the first.
  const auto cap = [&] {
    // Worked out anew for each line, as m.rows and m.columns change. A matrix of 3 columns allows
    // 4 * field_bytes a line, one field to spare, unless a quarter of the memory limit is less.
    const auto columns = static_cast<std::uint64_t>(m.rows == 0 ? limits.columns : m.columns);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(columns * field_bytes + field_bytes, limits.bytes / 4));
  };
  while (reader.NextLine(line, name, cap(), kMaxSinogramFieldLength)) {
    const std::string where = name + " line " + std::to_string(reader.LineNumber());
    if (Trimmed(line).empty()) {
      // Counts blank lines over the whole input, not in a row, so an endless stream of them ends.
      if (++blank > kMaxBlankLines)
        throw InputError(where + ": more than " + std::to_string(kMaxBlankLines) + " blank lines");
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    if (m.rows == 0) {
      m.columns = static_cast<std::int64_t>(fields.size());
      if (m.columns > limits.columns)
        throw InputError(where + " has " + std::to_string(fields.size()) + " values, more than " +
                         std::to_string(limits.columns));
    } else if (static_cast<std::int64_t>(fields.size()) != m.columns) {
      throw InputError(where + " has " + std::to_string(fields.size()) + " values, not " +
                       std::to_string(m.columns) + " as the lines before");
    }
    // Counts the row about to be added, before its fields are parsed: with 30 columns and room for
    // 100 values, the fourth row would make 120 and is refused.
    if (m.rows == limits.rows || (m.rows + 1) * m.columns > limits.values)
      throw InputError(where + ": more than " +
                       (m.rows == limits.rows ? std::to_string(limits.rows) + " rows"
                                              : std::to_string(limits.values) + " values"));
    // Must agree with the choice in Fields: a comma beside a tab is no separator and may be the
    // decimal one, so "1,5\t2,5" is read with the caller's format.
    const bool commas = line.find(',') != std::string::npos && line.find('\t') == std::string::npos;
    const NumberFormat read{commas ? '.' : format.decimalSeparator};
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Stays NAN when ParseReal throws, so text that is no number and a number too large for a
      // double meet the same test and message.
      double value = NAN;
      try {
        value = static_cast<double>(ParseReal(fields[f], read));
      } catch (const NumberTextError&) {
      }
      if (!std::isfinite(value))
        throw InputError(where + ", field " + std::to_string(f + 1) + ": '" +
                         QuotedText(fields[f]) + "' is not a finite number");
      CheckRoom(m.values, name, limits);
      m.values.push_back(value);
    }
    ++m.rows;
  }
  if (m.rows == 0 || m.columns == 0)
    throw InputError(name + " holds no values");
  return m;
}

std::vector<Angle> ReadAngles(ByteReader& reader, const std::string& name,
                              const NumberFormat& format) {
  reader.SkipByteOrderMark();
  std::vector<Angle> angles;
  std::string line;
  std::size_t blank = 0;
  while (reader.NextLine(line, name, kMaxAngleLineLength)) {
    const std::string where = name + " line " + std::to_string(reader.LineNumber());
    const std::string_view text = Trimmed(line);
    if (text.empty()) {
      if (++blank > kMaxBlankLines)
        throw InputError(where + ": more than " + std::to_string(kMaxBlankLines) + " blank lines");
      continue;
    }
    // Tested only once a further angle turns up, so blank lines after the last one allowed do no
    // harm.
    if (angles.size() == std::size_t{kMaxAngleCount})
      throw InputError(name + " has more than " + std::to_string(kMaxAngleCount) + " angles");
    long double degrees = NAN;
    try {
      degrees = ParseReal(text, format);
    } catch (const NumberTextError&) {
    }
    // Tests the value as a double, since that is what is kept: 1e400 may be finite as a long
    // double but not here.
    if (!std::isfinite(static_cast<double>(degrees)))
      throw InputError(where + ": '" + QuotedText(text) + "' is not an angle in degrees");
    // The text is copied because it views line, which the next NextLine overwrites.
    angles.push_back({std::string(text), static_cast<double>(degrees)});
  }
  if (angles.empty())
    throw InputError(name + " holds no angles");
  return angles;
}

}  // namespace pelimor::cli
