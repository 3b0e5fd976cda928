// The angle-file reader on any bytes: finite angles, each with its text, or a refusal naming
// the file; no line is kept longer than the reader's cap.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_reader_source.h"
#include "input_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the decimal separator, so that the comma takes its turn.
  const char separator = size > 0 && data[0] % 2 == 1 ? ',' : '.';
  std::size_t at = 0;
  const ByteSource source = fuzz::PieceSource(input, at);
  cli::ByteReader reader(source);
  std::vector<Angle> angles;
  try {
    angles = cli::ReadAngles(reader, "'a'", NumberFormat{separator});
  } catch (const cli::InputError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("'a'"),
                "a message that names no file: " + fuzz::Shown(e.what()));
    return 0;
  }
  fuzz::Check(!angles.empty() && angles.size() <= std::size_t{kMaxAngleCount},
              "a count of angles out of bounds");
  for (const Angle& angle : angles) {
    fuzz::Check(std::isfinite(angle.degrees), "an angle that is not finite");
    fuzz::Check(!angle.text.empty() && angle.text.size() <= 4096 &&
                    angle.text.find('\n') == std::string::npos,
                "an angle's text that is no line: " + fuzz::Shown(angle.text));
  }
  return 0;
}
