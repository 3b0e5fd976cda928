// The sinogram CSV reader on any bytes: it returns a sinogram or throws SinogramFileError
// naming a line, and what it returns is written and read back to the same bits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sinogram_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Sinogram sinogram;
  try {
    sinogram = ParseSinogramCsv(text);
  } catch (const SinogramFileError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("line "),
                "a message that names no line: " + fuzz::Shown(e.what()));
    return 0;
  }
  const auto& g = sinogram.geometry;
  fuzz::Check(sinogram.values.size() == g.angles.size() * std::size_t(g.rayCount),
              "values that do not fill angles x rays");
  const Sinogram back = ParseSinogramCsv(FormatSinogramCsv(sinogram));
  fuzz::Check(back.values.size() == sinogram.values.size() &&
                  std::memcmp(back.values.data(), sinogram.values.data(),
                              sinogram.values.size() * sizeof(double)) == 0,
              "values that do not read back");
  return 0;
}
