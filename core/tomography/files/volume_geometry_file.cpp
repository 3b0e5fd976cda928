/*
 * Turns the JSON text of a volume geometry into a VolumeGeometry. The text is parsed whole, then
 * each field is looked up, checked for type and shape, and copied into plain vectors, which
 * MakeVectorGeometry receives at the end. The first thing found wrong ends the work with a
 * GeometryError that names the field and quotes what it held.
 */
#include "tomography/files/volume_geometry_file.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pelimor {
namespace {

using nlohmann::json;

[[noreturn]] void Refuse(const std::string& why) {
  throw GeometryError("The geometry file " + why);
}

const json& Field(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end())
    Refuse(std::string("has no \"") + name + "\"");
  return *it;
}

// A number written as 3.0 is refused, because the JSON library stores it as a float and not an
// integer. The range is tested in 64 bits before narrowing, so the cast to 32 bits cannot change
// the value.
std::int32_t Count(const json& value, const std::string& what) {
  if (!value.is_number_integer())
    Refuse("gives " + what + " as " + value.dump() + ", not a whole number");
  const auto count = value.get<std::int64_t>();
  if (count < 1 || count > INT32_MAX)
    Refuse("gives " + what + " as " + std::to_string(count) + ", which is not a count");
  return static_cast<std::int32_t>(count);
}

std::vector<std::int32_t> Counts(const json& value, const char* name, std::size_t size) {
  if (!value.is_array() || value.size() != size)
    Refuse(std::string("needs \"") + name + "\" as a list of " + std::to_string(size) + " counts");
  std::vector<std::int32_t> out;
  for (std::size_t j = 0; j < size; ++j)
    out.push_back(Count(value[j], std::string("\"") + name + "\"[" + std::to_string(j) + "]"));
  return out;
}

}  // namespace

VolumeGeometry ParseVolumeGeometryJson(std::string_view text) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    Refuse(std::string("is not JSON: ") + e.what());
  }
  if (!root.is_object())
    Refuse("must hold one object");
  // Unlike the detector and the block length, the kind has no default: a text without it is
  // refused.
  const json& kind = Field(root, "kind");
  const std::optional<VolumeBeam> beam =
      kind.is_string() ? VolumeBeamFromName(kind.get<std::string>()) : std::nullopt;
  if (!beam)
    Refuse("gives \"kind\" as " + kind.dump() + ", not \"cone\" or \"parallel\"");
  VolumeDetector detector = VolumeDetector::kFlat;
  // A missing detector means flat, but one that is present and unknown is refused rather than
  // defaulted. Testing contains first also keeps operator[] from inserting a null field.
  if (root.contains("detector")) {
    const json& d = root["detector"];
    const std::optional<VolumeDetector> named =
        d.is_string() ? VolumeDetectorFromName(d.get<std::string>()) : std::nullopt;
    if (!named)
      Refuse("gives \"detector\" as " + d.dump() + ", not \"flat\" or \"cylindrical\"");
    detector = *named;
  }
  const std::vector<std::int32_t> shape = Counts(Field(root, "volume_shape"), "volume_shape", 3);
  const std::vector<std::int32_t> detector_shape =
      Counts(Field(root, "detector_shape"), "detector_shape", 2);
  const std::int32_t block_length =
      root.contains("block_length") ? Count(root["block_length"], "\"block_length\"") : 1;
  const json& vectors = Field(root, "vectors");
  if (!vectors.is_array() || vectors.empty())
    Refuse("needs \"vectors\" as a list of views, 12 numbers each");
  std::vector<ViewVector> views;
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    const json& row = vectors[v];
    if (!row.is_array() || row.size() != 12)
      Refuse("gives view " + std::to_string(v) + " of \"vectors\" " +
             std::to_string(row.is_array() ? row.size() : 1) + " numbers, not 12");
    ViewVector view{};
    for (std::size_t i = 0; i < 12; ++i) {
      if (!row[i].is_number())
        Refuse("gives number " + std::to_string(i) + " of view " + std::to_string(v) +
               " of \"vectors\" as " + row[i].dump());
      // Whole numbers are accepted here and become doubles, so [0, 1, 0, ...] needs no decimal
      // points.
      view[i] = row[i].get<double>();
    }
    views.push_back(view);
  }
  // Only type, shape and the 1 to INT32_MAX range of the counts have been checked up to here.
  return MakeVectorGeometry({shape[0], shape[1], shape[2]}, block_length, std::move(views),
                            detector_shape[0], detector_shape[1], *beam, detector);
}

}  // namespace pelimor
