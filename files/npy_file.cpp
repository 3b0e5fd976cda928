/*
 * Turns arrays of doubles or floats into NumPy .npy bytes and back, working in memory only.
 * Encoding builds a padded text preamble and appends the values to it, low byte first. Decoding
 * starts in ReadHeaderFields, which measures the preamble and cuts out its dict; the two header
 * parsers check the fields and fill a layout, which then tells the value decoders the byte order
 * and the item size or axis order. Until a layout is returned, the header's fields are views into
 * the caller's bytes, which must stay alive that long. Input the parsers refuse ends in NpyError.
 */
#include "files/npy_file.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <optional>

namespace pelimor::files {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
// The whole preamble (magic, version, header length, header) is a multiple of this.
constexpr std::size_t kAlignment = 64;

// Starts at the last byte, the most significant one, and shifts it up as the earlier ones follow:
// 76 00 (hex) gives 118. More than eight bytes would push the top ones out.
std::uint64_t LittleEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t j = bytes.size(); j-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[j]);
  return value;
}

// The header is a Python dict literal, e.g. {'descr': '<f8', 'fortran_order': False,
// 'shape': (3, 4), }; the three keys are looked up and their values read.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view header) : header_(header) {}

  // Searches the text for the quoted key rather than parsing the dict. The result is a view into
  // the header that keeps its quotes or parentheses, so callers strip or check them.
  std::string_view ValueOf(std::string_view key) const {
    // A key given twice counts with its last value, as in the dict NumPy reads.
    std::size_t at = std::string_view::npos;
    std::size_t quoted_size = 0;
    // Python allows either quote, so both are tried and the match further right wins.
    for (const char quote : {'\'', '"'}) {
      std::string quoted;
      quoted += quote;
      quoted += key;
      quoted += quote;
      const std::size_t found = header_.rfind(quoted);
      if (found != std::string_view::npos && (at == std::string_view::npos || found > at)) {
        at = found;
        quoted_size = quoted.size();
      }
    }
    if (at != std::string_view::npos) {
      std::size_t start = header_.find(':', at + quoted_size);
      if (start == std::string_view::npos)
        throw NpyError("the header has no '" + std::string(key) + "'");
      ++start;
      while (start < header_.size() && header_[start] == ' ')
        ++start;
      // A header that ends after the colon gives '\0' here; the search for an end then finds
      // nothing and throws.
      const char open = start < header_.size() ? header_[start] : '\0';
      // The closing mark depends on how the value opens: a shape has commas of its own and must
      // run to its ')', a string runs to the same quote, and a bare word such as False stops at
      // the next ',' or '}'.
      const std::size_t end = open == '('                   ? header_.find(')', start)
                              : open == '\'' || open == '"' ? header_.find(open, start + 1)
                                                            : header_.find_first_of(",}", start);
      if (end == std::string_view::npos)
        throw NpyError("the header has no '" + std::string(key) + "'");
      // A closing parenthesis or quote belongs to the value; the ',' or '}' after a bare word does
      // not.
      const std::size_t last = open == '(' || open == '\'' || open == '"' ? end + 1 : end;
      std::string_view value = header_.substr(start, last - start);
      while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
      return value;
    }
    throw NpyError("the header has no '" + std::string(key) + "'");
  }

 private:
  std::string_view header_;
};

// Gives one count per dimension, none of them negative, since a minus sign is no digit and is
// refused. "()" gives an empty shape, that of a single value.
std::vector<std::int64_t> ParseShape(std::string_view text) {
  // "(3, 4)", "(3,)", "()"
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    throw NpyError("the shape is not a tuple: " + std::string(text));
  std::vector<std::int64_t> shape;
  std::size_t j = 1;
  while (j < text.size() - 1) {
    // Also takes the comma that ends a one-element tuple: in "(3,)" it leads to the ')' and the
    // loop ends with one count.
    while (j < text.size() - 1 && (text[j] == ' ' || text[j] == ','))
      ++j;
    if (j == text.size() - 1)
      break;
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (j < text.size() - 1 && std::isdigit(static_cast<unsigned char>(text[j]))) {
      // Checked before the multiplication, as signed overflow is undefined: a value that passes
      // still fits after times ten plus nine.
      if (value > (INT64_MAX - 9) / 10)
        throw NpyError("the shape is too large: " + std::string(text));
      value = value * 10 + (text[j] - '0');
      ++digits;
      ++j;
    }
    // Refuses a count without digits, as in "(-3, 4)", and one with something stuck to it, as in
    // "(3x, 4)".
    if (digits == 0 || (j < text.size() - 1 && text[j] != ',' && text[j] != ' '))
      throw NpyError("the shape is not a tuple of counts: " + std::string(text));
    shape.push_back(value);
  }
  return shape;
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "(" + a temporary string.
std::string ShapeText(std::int64_t rows, std::int64_t columns) {
  std::string text = "(";
  text += std::to_string(rows);
  text += ", ";
  text += std::to_string(columns);
  text += ')';
  return text;
}

// Only for error messages. The first character, the byte order, is dropped, so "<i8" and ">i8"
// both give int64; an unlisted type is shown as the file spells it.
std::string TypeName(std::string_view descr) {
  const std::string_view code = descr.size() >= 2 ? descr.substr(1) : descr;
  if (code == "f4")
    return "float32";
  if (code == "i8")
    return "int64";
  if (code == "i4")
    return "int32";
  if (code == "u1")
    return "uint8";
  if (code == "b1")
    return "bool";
  return std::string(descr);
}

}  // namespace

bool LooksLikeNpy(std::string_view bytes) {
  return bytes.substr(0, kMagic.size()) == kMagic;
}

namespace {

// The preamble of an array of descr and shape ("(3, 4)"), padded to the alignment.
std::string Preamble(std::string_view descr, const std::string& shape) {
  std::string header =
      "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': " + shape + ", }";
  // Spaces, then a newline, up to the alignment.
  const std::size_t preamble = kMagic.size() + 2 + 2;
  // The 1 is for the newline. For '<f8' and (3, 4) the dict has 59 characters: 10 + 59 + 1 = 70 is
  // rounded up to 128, which takes 58 spaces and makes the header 118 bytes long.
  const std::size_t padded =
      (preamble + header.size() + 1 + kAlignment - 1) / kAlignment * kAlignment;
  header.append(padded - preamble - header.size() - 1, ' ');
  header += '\n';
  std::string bytes(kMagic);
  bytes += '\x01';
  bytes += '\x00';
  // The length counts the padding and the newline, so it can only be written once both are in
  // place.
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  return bytes;
}

// Bits is the unsigned integer of T's size, which bit_cast insists on. Shifting it out byte by
// byte gives little-endian output whatever the machine's own order.
template <typename Bits, typename T>
std::string WithValues(std::string bytes, std::span<const T> values) {
  const std::size_t start = bytes.size();
  bytes.resize(start + values.size() * sizeof(T));
  char* out = bytes.data() + start;
  for (const T value : values) {
    auto bits = std::bit_cast<Bits>(value);
    for (std::size_t j = 0; j < sizeof(T); ++j, bits >>= 8)
      *out++ = static_cast<char>(bits & 0xff);
  }
  return bytes;
}

// A single dimension needs the trailing comma, "(3,)", because Python reads "(3)" as a plain
// number.
std::string ShapeText(std::span<const std::int64_t> shape) {
  std::string text = "(";
  for (std::size_t j = 0; j < shape.size(); ++j)
    text += (j > 0 ? ", " : "") + std::to_string(shape[j]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

}  // namespace

std::string EncodeNpy(std::span<const double> values, std::int64_t rows, std::int64_t columns) {
  return WithValues<std::uint64_t>(Preamble("<f8", ShapeText(rows, columns)), values);
}

// The values are not counted against the shape, so the caller must see that they match: {2, 3, 4}
// needs 24.
std::string EncodeNpyArray(std::span<const double> values, std::span<const std::int64_t> shape) {
  return WithValues<std::uint64_t>(Preamble("<f8", ShapeText(shape)), values);
}

std::string EncodeNpyArray(std::span<const float> values, std::span<const std::int64_t> shape) {
  return WithValues<std::uint32_t>(Preamble("<f4", ShapeText(shape)), values);
}

// Needs only the first kNpyLengthEnd bytes, and its result may exceed what was passed. Version 1
// has a two-byte length, versions 2 and 3 a four-byte one: a version 1 header of 118 bytes gives 8
// + 2 + 118 = 128.
std::size_t NpyPreambleLength(std::string_view start) {
  if (!LooksLikeNpy(start))
    throw NpyError("not a NumPy .npy file");
  if (start.size() < kMagic.size() + 4)
    throw NpyError("the file ends inside its header");
  const int major = static_cast<unsigned char>(start[kMagic.size()]);
  if (major < 1 || major > 3)
    throw NpyError("the .npy version " + std::to_string(major) + " is not known");
  const std::size_t length_size = major == 1 ? 2 : 4;
  const std::size_t length_at = kMagic.size() + 2;
  if (start.size() < length_at + length_size)
    throw NpyError("the file ends inside its header");
  const std::uint64_t header_length = LittleEndian(start.substr(length_at, length_size));
  // Refused before the length is used, so a reader that trusts the result never fetches more than
  // 12 + 65536 bytes for the preamble.
  if (header_length > kNpyMaxHeaderLength)
    throw NpyError("the header takes " + std::to_string(header_length) + " bytes, more than " +
                   std::to_string(kNpyMaxHeaderLength));
  return length_at + length_size + static_cast<std::size_t>(header_length);
}

namespace {

// The header's dict past the preamble, the whole header's length and its descr unquoted.
struct HeaderFields {
  std::size_t length;
  HeaderReader header;
  std::string_view descr;

  bool FortranOrder() const {
    const std::string_view order = header.ValueOf("fortran_order");
    if (order != "False" && order != "True")
      throw NpyError("fortran_order is neither True nor False");
    return order == "True";
  }
};

// Bytes past the preamble are ignored, so a whole file may be passed. The length check must come
// before the header is cut out, or the cut would silently be shorter than stated.
HeaderFields ReadHeaderFields(std::string_view preamble) {
  const std::size_t length = NpyPreambleLength(preamble.substr(0, kNpyLengthEnd));
  if (length > preamble.size())
    throw NpyError("the file ends inside its header");
  const std::size_t header_at = static_cast<unsigned char>(preamble[kMagic.size()]) == 1 ? 10 : 12;
  const HeaderReader header(preamble.substr(header_at, length - header_at));
  std::string_view descr = header.ValueOf("descr");
  // Turns '<f8' with its quotes into <f8. The list that describes a structured type starts with
  // '[', stays as it is and fails the callers' type check.
  if (descr.size() >= 2 && (descr.front() == '\'' || descr.front() == '"'))
    descr = descr.substr(1, descr.size() - 2);
  return {length, header, descr};
}

}  // namespace

NpyLayout ParseNpyHeader(std::string_view preamble) {
  const HeaderFields fields = ReadHeaderFields(preamble);
  const std::string_view descr = fields.descr;
  const std::size_t length = fields.length;
  NpyLayout layout;
  layout.little = descr == "<f8";
  if (!layout.little && descr != ">f8")
    throw NpyError("the array holds " + TypeName(descr) + ", not float64");
  layout.fortran = fields.FortranOrder();
  const std::vector<std::int64_t> shape = ParseShape(fields.header.ValueOf("shape"));
  if (shape.size() != 2)
    throw NpyError("the array has " + std::to_string(shape.size()) + " dimensions; a matrix has 2");
  layout.rows = shape[0];
  layout.columns = shape[1];
  layout.dataOffset = length;
  return layout;
}

NpyArrayLayout ParseNpyArrayHeader(std::string_view preamble) {
  const HeaderFields fields = ReadHeaderFields(preamble);
  const std::string_view descr = fields.descr;
  NpyArrayLayout layout;
  if (descr != "<f8" && descr != ">f8" && descr != "<f4" && descr != ">f4")
    throw NpyError("the array holds " + TypeName(descr) + ", not float64 or float32");
  layout.little = descr.front() == '<';
  layout.single = descr.substr(1) == "f4";
  const bool fortran = fields.FortranOrder();
  layout.shape = ParseShape(fields.header.ValueOf("shape"));
  // With one dimension or none both orders list the values alike, so the flag matters only beyond
  // that.
  if (fortran && layout.shape.size() > 1)
    throw NpyError("the array is in Fortran order; save it in C order (numpy.ascontiguousarray)");
  layout.dataOffset = fields.length;
  return layout;
}

void DecodeNpyArrayValues(const NpyArrayLayout& layout, std::string_view data,
                          std::span<double> values) {
  const std::size_t size = layout.ItemSize();
  const char* in = data.data();
  // Stops at the shorter of the two sides; a cut-off item at the end of data is left out.
  for (std::size_t j = 0; j < data.size() / size && j < values.size(); ++j, in += size) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < size; ++b) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(in[b]));
      bits |= layout.little ? byte << (8 * b) : byte << (8 * (size - 1 - b));
    }
    // A float's pattern fills only the low 32 bits, and widening it to double is exact.
    values[j] = layout.single ? double(std::bit_cast<float>(std::uint32_t(bits)))
                              : std::bit_cast<double>(bits);
  }
}

// The index j counts values in the file, not bytes, so pieces can be decoded one by one. In
// Fortran order with 3 rows and 4 columns, value 5 is row 5 % 3 = 2, column 5 / 3 = 1, and goes to
// 2 * 4 + 1 = 9. The caller must keep first plus the values in data within rows x columns, as the
// place is not checked.
void DecodeNpyValues(const NpyLayout& layout, std::string_view data, std::size_t first,
                     std::span<double> values) {
  const auto rows = static_cast<std::size_t>(layout.rows);
  const auto columns = static_cast<std::size_t>(layout.columns);
  const char* in = data.data();
  for (std::size_t j = first; j < first + data.size() / sizeof(double); ++j, in += sizeof(double)) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(in[b]));
      bits |= layout.little ? byte << (8 * b) : byte << (8 * (7 - b));
    }
    // Fortran order lists the columns one after the other.
    const std::size_t at = layout.fortran ? (j % rows) * columns + j / rows : j;
    values[at] = std::bit_cast<double>(bits);
  }
}

NpyMatrix ParseNpy(std::string_view bytes) {
  const NpyLayout layout = ParseNpyHeader(bytes);
  NpyMatrix matrix;
  matrix.rows = layout.rows;
  matrix.columns = layout.columns;
  // Cannot wrap below zero: the header parser has already refused bytes shorter than the preamble.
  const std::size_t available = (bytes.size() - layout.dataOffset) / sizeof(double);
  // Divides instead of multiplying, since rows x columns from the header might overflow. With (3,
  // 4) and 88 bytes, 11 values are available, 11 / 4 = 2 is less than 3 and it throws. Passing
  // this also bounds the allocation below by the file's real size.
  if (matrix.columns != 0 && static_cast<std::uint64_t>(matrix.rows) >
                                 available / static_cast<std::uint64_t>(matrix.columns))
    throw NpyError("the file ends before the " + ShapeText(matrix.rows, matrix.columns) +
                   " values its header states");
  const auto count = static_cast<std::size_t>(matrix.rows * matrix.columns);
  matrix.values.resize(count);
  // Cut to the stated count, so bytes after the last value are ignored and no value lands outside
  // the matrix.
  DecodeNpyValues(layout, bytes.substr(layout.dataOffset, count * sizeof(double)), 0,
                  matrix.values);
  return matrix;
}

}  // namespace pelimor::files
