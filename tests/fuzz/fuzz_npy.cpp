// The .npy reader on any bytes: it returns a matrix of finite values as ParseNpy reads the same
// bytes, or refuses them naming the file; it never takes more than the header states.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_reader_source.h"
#include "input_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  const ByteSource source = fuzz::PieceSource(input, at);
  cli::ByteReader reader(source);
  cli::MatrixLimits limits;
  limits.bytes = std::uint64_t{64} << 20;
  cli::Matrix m;
  try {
    m = cli::ReadNpyMatrix(reader, "'f'", limits);
  } catch (const cli::InputError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("'f'"),
                "a message that names no file: " + fuzz::Shown(e.what()));
    return 0;
  }
  fuzz::Check(m.rows >= 1 && m.columns >= 1 &&
                  m.values.size() == std::size_t(m.rows) * std::size_t(m.columns),
              "values that do not fill rows x columns");
  for (const double v : m.values)
    fuzz::Check(std::isfinite(v), "a value that is not finite");
  // The whole-file parser agrees, bit for bit.
  const files::NpyMatrix whole = files::ParseNpy(input);
  fuzz::Check(
      whole.rows == m.rows && whole.columns == m.columns &&
          std::memcmp(whole.values.data(), m.values.data(), m.values.size() * sizeof(double)) == 0,
      "values other than ParseNpy's");
  // What is written reads back.
  const std::string bytes = files::EncodeNpy(m.values, m.rows, m.columns);
  std::size_t again_at = 0;
  const ByteSource again = fuzz::PieceSource(bytes, again_at);
  cli::ByteReader again_reader(again);
  const cli::Matrix back = cli::ReadNpyMatrix(again_reader, "'g'", limits);
  fuzz::Check(back.values == m.values, "values that do not read back");
  return 0;
}
