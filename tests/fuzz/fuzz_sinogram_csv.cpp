// The sinogram CSV reader on any bytes, as a file is read (the capped text reader, then the
// parser): it returns a sinogram or throws SinogramFileError naming a line, keeps no more text
// than it was given, and what it returns is written and read back to the same bits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/files/sinogram_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Pieces of odd sizes, as a pipe hands them over.
  std::size_t at = 0;
  const ByteSource source = [&](std::span<char> buffer) {
    const std::size_t count =
        std::min({buffer.size(), input.size() - at, std::size_t{7} + at % 13});
    std::copy_n(input.data() + at, count, buffer.data());
    at += count;
    return count;
  };
  Sinogram sinogram;
  try {
    const std::string text = ReadSinogramText(source);
    fuzz::Check(text.size() <= input.size(), "a text longer than the input");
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
