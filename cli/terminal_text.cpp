/*
 * Rewrites a message so that a terminal shows its control characters instead of obeying them.
 * EscapeControls walks the bytes, lets SequenceLength judge whatever is not ASCII, and copies or
 * escapes accordingly; PutMessage uses it for terminals only.
 */
#include "terminal_text.h"

#include <unistd.h>

namespace pelimor::cli {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  // Highest digit first: 0x1B with two digits is shifted by 4, then by 0, giving "1B".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHex[(value >> shift) & 0xF];
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (!IsContinuation(byte))
      return 0;
    code = (code << 6) | (byte & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, and is refused as
  // overlong.
  if (code < minimum || code > 0x10FFFF || surrogate)
    return 0;
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, "\\x", byte, 2);
    } else if (byte < 0x80) {
      out += text[at];
    } else if (const std::size_t length = SequenceLength(text, at); length == 0) {
      // Only this byte is escaped and the scan resumes at the next one, so a good character after
      // a broken one survives.
      AppendHex(out, "\\x", byte, 2);
    } else {
      const auto second = static_cast<unsigned char>(text[at + 1]);
      // After the lead C2 the code point equals the second byte: C2 9B is U+009B.
      if (byte == 0xC2 && second <= 0x9F) {
        AppendHex(out, "\\u", second, 4);  // U+0080 ... U+009F
      } else if (text.substr(at, length) == "\xEF\xBB\xBF") {
        AppendHex(out, "\\u", 0xFEFF, 4);  // the byte-order mark, invisible
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
      continue;
    }
    ++at;
  }
  return out;
}

void PutMessage(std::FILE* stream, std::string_view message) {
  const std::string shown =
      isatty(fileno(stream)) != 0 ? EscapeControls(message) : std::string(message);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fputc('\n', stream);
}

}  // namespace pelimor::cli
