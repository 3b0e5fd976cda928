#include "npy_file.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <optional>

namespace pelimor::files {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
// The whole preamble (magic, version, header length, header) is a multiple of this.
constexpr std::size_t kAlignment = 64;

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

  std::string_view ValueOf(std::string_view key) const {
    for (const char quote : {'\'', '"'}) {
      const std::string quoted = std::string(1, quote) + std::string(key) + quote;
      const std::size_t at = header_.find(quoted);
      if (at == std::string_view::npos)
        continue;
      std::size_t start = header_.find(':', at + quoted.size());
      if (start == std::string_view::npos)
        break;
      ++start;
      while (start < header_.size() && header_[start] == ' ')
        ++start;
      const char open = start < header_.size() ? header_[start] : '\0';
      const std::size_t end = open == '('                   ? header_.find(')', start)
                              : open == '\'' || open == '"' ? header_.find(open, start + 1)
                                                            : header_.find_first_of(",}", start);
      if (end == std::string_view::npos)
        break;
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

std::vector<std::int64_t> ParseShape(std::string_view text) {
  // "(3, 4)", "(3,)", "()"
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    throw NpyError("the shape is not a tuple: " + std::string(text));
  std::vector<std::int64_t> shape;
  std::size_t j = 1;
  while (j < text.size() - 1) {
    while (j < text.size() - 1 && (text[j] == ' ' || text[j] == ','))
      ++j;
    if (j == text.size() - 1)
      break;
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (j < text.size() - 1 && std::isdigit(static_cast<unsigned char>(text[j]))) {
      if (value > (INT64_MAX - 9) / 10)
        throw NpyError("the shape is too large: " + std::string(text));
      value = value * 10 + (text[j] - '0');
      ++digits;
      ++j;
    }
    if (digits == 0 || (j < text.size() - 1 && text[j] != ',' && text[j] != ' '))
      throw NpyError("the shape is not a tuple of counts: " + std::string(text));
    shape.push_back(value);
  }
  return shape;
}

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

std::string EncodeNpy(std::span<const double> values, std::int64_t rows, std::int64_t columns) {
  const std::int64_t shape[] = {rows, columns};
  return EncodeNpyArray(values, shape);
}

std::string EncodeNpyArray(std::span<const double> values, std::span<const std::int64_t> shape) {
  std::string shape_text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i)
    shape_text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  shape_text += shape.size() == 1 ? ",)" : ")";
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': " + shape_text + ", }";
  // Spaces, then a newline, up to the alignment.
  const std::size_t preamble = kMagic.size() + 2 + 2;
  const std::size_t padded =
      (preamble + header.size() + 1 + kAlignment - 1) / kAlignment * kAlignment;
  header.append(padded - preamble - header.size() - 1, ' ');
  header += '\n';
  std::string bytes(kMagic);
  bytes += '\x01';
  bytes += '\x00';
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  const std::size_t start = bytes.size();
  bytes.resize(start + values.size() * sizeof(double));
  char* out = bytes.data() + start;
  for (const double value : values) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (int j = 0; j < 8; ++j, bits >>= 8)
      *out++ = static_cast<char>(bits & 0xff);
  }
  return bytes;
}

namespace {
NpyArray ParseNpyOf(std::string_view bytes, std::optional<std::size_t> matrix_dims);
}  // namespace

NpyMatrix ParseNpy(std::string_view bytes) {
  NpyArray array = ParseNpyOf(bytes, 2);
  return {array.shape[0], array.shape[1], std::move(array.values)};
}

NpyArray ParseNpyArray(std::string_view bytes) {
  return ParseNpyOf(bytes, std::nullopt);
}

namespace {

NpyArray ParseNpyOf(std::string_view bytes, std::optional<std::size_t> matrix_dims) {
  if (!LooksLikeNpy(bytes))
    throw NpyError("not a NumPy .npy file");
  if (bytes.size() < kMagic.size() + 4)
    throw NpyError("the file ends inside its header");
  const int major = static_cast<unsigned char>(bytes[kMagic.size()]);
  if (major < 1 || major > 3)
    throw NpyError("the .npy version " + std::to_string(major) + " is not known");
  const std::size_t length_size = major == 1 ? 2 : 4;
  const std::size_t length_at = kMagic.size() + 2;
  if (bytes.size() < length_at + length_size)
    throw NpyError("the file ends inside its header");
  const std::uint64_t header_length = LittleEndian(bytes.substr(length_at, length_size));
  const std::size_t header_at = length_at + length_size;
  if (header_length > bytes.size() - header_at)
    throw NpyError("the file ends inside its header");
  const HeaderReader header(bytes.substr(header_at, header_length));

  std::string_view descr = header.ValueOf("descr");
  if (descr.size() >= 2 && (descr.front() == '\'' || descr.front() == '"'))
    descr = descr.substr(1, descr.size() - 2);
  const bool little = descr == "<f8";
  if (!little && descr != ">f8")
    throw NpyError("the array holds " + TypeName(descr) + ", not float64");
  const std::string_view order = header.ValueOf("fortran_order");
  if (order != "False" && order != "True")
    throw NpyError("fortran_order is neither True nor False");
  NpyArray array;
  array.shape = ParseShape(header.ValueOf("shape"));
  if (matrix_dims && array.shape.size() != *matrix_dims)
    throw NpyError("the array has " + std::to_string(array.shape.size()) +
                   " dimensions; a matrix has " + std::to_string(*matrix_dims));
  std::string shape_text = "(";
  for (std::size_t i = 0; i < array.shape.size(); ++i)
    shape_text += (i > 0 ? ", " : "") + std::to_string(array.shape[i]);
  shape_text += array.shape.size() == 1 ? ",)" : ")";
  const std::size_t data_at = header_at + header_length;
  const std::uint64_t available = (bytes.size() - data_at) / sizeof(double);
  std::uint64_t count = 1;
  for (const std::int64_t side : array.shape) {
    if (side != 0 && count > available / static_cast<std::uint64_t>(side))
      throw NpyError("the file ends before the " + shape_text + " values its header states");
    count *= static_cast<std::uint64_t>(side);
  }
  array.values.resize(static_cast<std::size_t>(count));
  const char* in = bytes.data() + data_at;
  const bool fortran = order == "True";
  const std::size_t dims = array.shape.size();
  std::vector<std::size_t> index(dims, 0);
  for (std::size_t j = 0; j < count; ++j, in += sizeof(double)) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(in[b]));
      bits |= little ? byte << (8 * b) : byte << (8 * (7 - b));
    }
    std::size_t at = j;
    if (fortran) {
      // Fortran order runs the first index fastest: count it up as the values come.
      at = 0;
      for (std::size_t d = 0; d < dims; ++d)
        at = at * static_cast<std::size_t>(array.shape[d]) + index[d];
      for (std::size_t d = 0; d < dims; ++d) {
        if (++index[d] < static_cast<std::size_t>(array.shape[d]))
          break;
        index[d] = 0;
      }
    }
    array.values[at] = std::bit_cast<double>(bits);
  }
  return array;
}

}  // namespace

}  // namespace pelimor::files
