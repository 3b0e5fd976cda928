// The plain-matrix reader on any bytes: a full matrix of finite values, or a refusal naming
// the file and the line; what it returns, written with 17 digits, reads back to the same bits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_reader_source.h"
#include "input_readers.h"

// Reads the input as a plain matrix, checks its shape and values, then prints it as text and reads
// that again under a second name. Both reads share the same limits and go through a ByteReader fed
// by PieceSource.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // An odd first byte selects the comma, so "1" (49) does and "2" (50) does not. The byte remains
  // part of the matrix text.
  const char separator = size > 0 && data[0] % 2 == 1 ? ',' : '.';
  cli::MatrixLimits limits;
  limits.bytes = std::uint64_t{64} << 20;
  std::size_t at = 0;
  const ByteSource source = fuzz::PieceSource(input, at);
  cli::ByteReader reader(source);
  cli::Matrix m;
  try {
    m = cli::ReadPlainMatrix(reader, "'m'", NumberFormat{separator}, limits);
  } catch (const cli::InputError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("'m'"),
                "a message that names no file: " + fuzz::Shown(e.what()));
    return 0;
  }
  fuzz::Check(m.rows >= 1 && m.columns >= 1 &&
                  m.values.size() == std::size_t(m.rows) * std::size_t(m.columns),
              "values that do not fill rows x columns");
  std::string text;
  for (std::size_t j = 0; j < m.values.size(); ++j) {
    fuzz::Check(std::isfinite(m.values[j]), "a value that is not finite");
    char digits[32];
    // 17 significant digits identify a double uniquely, and the longest such text, 24 characters,
    // fits the buffer.
    std::snprintf(digits, sizeof digits, "%.17g", m.values[j]);
    text += digits;
    text += (j + 1) % std::size_t(m.columns) == 0 ? '\n' : '\t';
  }
  std::size_t again_at = 0;
  const ByteSource again = fuzz::PieceSource(text, again_at);
  cli::ByteReader again_reader(again);
  // Outside the try block on purpose: a refusal of the text written here escapes and counts as a
  // crash.
  const cli::Matrix back = cli::ReadPlainMatrix(again_reader, "'n'", NumberFormat{'.'}, limits);
  fuzz::Check(
      back.rows == m.rows && back.columns == m.columns &&
          std::memcmp(back.values.data(), m.values.data(), m.values.size() * sizeof(double)) == 0,
      "values that do not read back");
  return 0;
}
