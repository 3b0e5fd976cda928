// The geometry file's reader on any bytes: it returns a geometry or throws GeometryFileError
// or GeometryError, never anything else, and what it returns is written and read back as the
// same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tomography/files/geometry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  BeamGeometry geometry;
  try {
    geometry = ParseGeometryJson(input);
  } catch (const GeometryFileError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("the geometry"),
                "a message that names no geometry: " + fuzz::Shown(e.what()));
    return 0;
  } catch (const GeometryError&) {
    return 0;
  }
  const std::string text = FormatGeometryJson(geometry);
  fuzz::Check(FormatGeometryJson(ParseGeometryJson(text)) == text,
              "a geometry that does not read back: " + fuzz::Shown(text));
  return 0;
}
