/*
 * Turns a beam geometry into JSON text and back. Writing puts the fields together by hand in a
 * fixed order, and the comparison of two geometries rests on that order, because it compares two
 * such texts. Reading scans the raw text for depth, parses it, then takes the fields through small
 * helpers that throw GeometryFileError with the field's name. The beam and kind fields together
 * decide which further fields are read and which geometry maker gets them. Errors thrown by the
 * makers are not caught here.
 */
#include "tomography/files/geometry_json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/strip.h"

namespace pelimor {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kFormat = "pelimor geometry";
// A geometry nests three deep; more is no geometry, and would only cost the parser stack.
constexpr int kMaxDepth = 8;

// to_chars without a precision gives the shortest text that from_chars reads back as the same
// double, whatever the locale: 30.0 gives "30". Such a text has at most 24 characters, so the
// buffer of 32 cannot run out and the error code is not looked at.
std::string Number(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

// Dumping through the library escapes quotes, backslashes and control characters. The replace
// handler puts U+FFFD for bytes that are not UTF-8, where the default handler would throw.
std::string Quoted(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The order of the tests matters: a geometry with views is named "vectors" before its fan or
// raysFrom is looked at. The name only has a meaning together with the "beam" field, which selects
// the set of names that ParseGeometryJson accepts.
std::string_view KindName(const BeamGeometry& g) {
  if (g.vectors)
    return "vectors";
  if (g.fan)
    return DetectorName(g.fan->detector);
  return RaysFromName(g.raysFrom);
}

// The text follows "the geometry" directly, so a caller starts it with a space or with "'s". Being
// noreturn, it lets callers use a value right after the check that guards it.
[[noreturn]] void Fail(const std::string& why) {
  throw GeometryFileError("the geometry" + why);
}

// Nesting deeper than kMaxDepth, found before the parser recurses into it.
bool TooDeep(std::string_view text) {
  // Brackets inside a string do not count, and an escaped quote must not end the string, hence the
  // two flags. Stray closing brackets only lower the depth; the parser itself stops at the first
  // of them.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      ++depth;
    else if (c == ']' || c == '}')
      --depth;
    // Eight open brackets pass and the ninth ends the scan. A vector geometry needs three: the
    // object, the list and a view.
    if (depth > kMaxDepth)
      return true;
  }
  return false;
}

// Returns a reference into the parsed document, which must outlive it. A field that is present but
// null is found here and then refused by the caller's type check.
const Json& Field(const Json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end())
    Fail(" has no \"" + std::string(name) + "\"");
  return *found;
}

// A number written with a decimal point is a float to the parser, so 30.0 is refused although it
// is whole. The range is tested on the 64-bit value before the narrowing: 2147483648 fails with
// the same message.
std::int32_t WholeField(const Json& json, const char* name) {
  const Json& value = Field(json, name);
  if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
      value.get<std::int64_t>() > INT32_MAX)
    Fail("'s \"" + std::string(name) + "\" must be a whole number");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// Accepts integers too, which is needed because Number writes 30.0 as "30". The name is passed
// separately so that a list element can be reported as "angles[3]".
double RealOf(const Json& value, const std::string& name) {
  if (!value.is_number())
    Fail("'s \"" + name + "\" must be a number");
  return value.get<double>();
}

double RealField(const Json& json, const char* name) {
  return RealOf(Field(json, name), name);
}

std::string TextField(const Json& json, const char* name) {
  const Json& value = Field(json, name);
  if (!value.is_string())
    Fail("'s \"" + std::string(name) + "\" must be a text");
  return value.get<std::string>();
}

// The list of texts is optional: without it each angle gets its shortest text, which is just the
// case where FormatGeometryJson leaves the list out. An empty list of angles passes here as an
// empty vector.
std::vector<Angle> AnglesField(const Json& json) {
  const Json& degrees = Field(json, "angles");
  if (!degrees.is_array())
    Fail("'s \"angles\" must be a list of degrees");
  const auto texts = json.find("angle_texts");
  // Equal lengths make the index into the texts below valid for each angle.
  if (texts != json.end() && (!texts->is_array() || texts->size() != degrees.size()))
    Fail("'s \"angle_texts\" must be a list of texts, one an angle");
  std::vector<Angle> angles;
  for (std::size_t j = 0; j < degrees.size(); ++j) {
    const double value = RealOf(degrees[j], "angles[" + std::to_string(j) + "]");
    std::string text = Number(value);
    if (texts != json.end()) {
      if (!(*texts)[j].is_string())
        Fail("'s \"angle_texts[" + std::to_string(j) + "]\" must be a text");
      text = (*texts)[j].get<std::string>();
    }
    angles.push_back({std::move(text), value});
  }
  return angles;
}

std::vector<ViewVectors> VectorsField(const Json& json) {
  const Json& views = Field(json, "vectors");
  if (!views.is_array())
    Fail("'s \"vectors\" must be a list of views");
  std::vector<ViewVectors> out;
  for (std::size_t j = 0; j < views.size(); ++j) {
    const Json& view = views[j];
    const std::string name = "vectors[" + std::to_string(j) + "]";
    if (!view.is_array() || view.size() != 6)
      Fail("'s \"" + name + "\" must be six numbers");
    double v[6];
    for (std::size_t f = 0; f < 6; ++f)
      v[f] = RealOf(view[f], name + "[" + std::to_string(f) + "]");
    // Filled by position, so the order must stay the one FormatGeometryJson writes: ray, centre,
    // step, each x before y.
    out.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  return out;
}

}  // namespace

std::string FormatGeometryJson(const BeamGeometry& g, bool with_texts) {
  std::string text = "{\n";
  // The value must already be JSON text. Each field ends in a comma, so the last one, "vectors" or
  // "angles", is written without this helper.
  const auto field = [&text](std::string_view name, const std::string& value) {
    text += "  \"";
    text += name;
    text += "\": " + value + ",\n";
  };
  field("format", Quoted(kFormat));
  field("version", "1");
  field("dimensions", "2");
  field("block_length", std::to_string(g.blockLength));
  field("cells", std::to_string(g.cellCount));
  field("rays", std::to_string(g.rayCount));
  const bool fan = g.vectors ? g.vectors->kind == VectorKind::kFan : g.fan.has_value();
  field("beam", Quoted(fan ? "fan" : "parallel"));
  field("kind", Quoted(KindName(g)));
  // A vector geometry ends here: spacing, offset and angles are left out, and the reader does not
  // ask for them when the kind is "vectors".
  if (g.vectors) {
    text += "  \"vectors\": [";
    const std::vector<ViewVectors>& views = g.vectors->views;
    for (std::size_t j = 0; j < views.size(); ++j) {
      const ViewVectors& v = views[j];
      text += j == 0 ? "\n    [" : ",\n    [";
      text += Number(v.rayX) + ", " + Number(v.rayY) + ", " + Number(v.centreX) + ", " +
              Number(v.centreY) + ", " + Number(v.stepX) + ", " + Number(v.stepY) + "]";
    }
    text += "\n  ]\n}\n";
    return text;
  }
  field("spacing", Number(g.spacing));
  field("detector_offset", Number(g.detectorOffset));
  // Only the strip model is named, so that a line model's file reads as it always did.
  if (g.detectorModel == DetectorModel::kStrip)
    field("detector_model", Quoted(std::string(DetectorModelName(g.detectorModel))));
  if (g.fan) {
    field("source_distance", Number(g.fan->sourceDistance));
    field("detector_distance", Number(g.fan->detectorDistance));
  }
  std::string degrees = "[", texts = "[";
  // One differing text is enough to write the whole list, since the reader wants one text per
  // angle. With angles 0 and 90 and texts "0" and "90.0", both texts are written.
  bool texts_say_more = false;
  for (std::size_t j = 0; j < g.angles.size(); ++j) {
    const std::string shortest = Number(g.angles[j].degrees);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of a literal + a temporary.
    if (j > 0) {
      degrees += ", ";
      texts += ", ";
    }
    degrees += shortest;
    texts += Quoted(g.angles[j].text);
    texts_say_more = texts_say_more || g.angles[j].text != shortest;
  }
  if (with_texts && texts_say_more)
    field("angle_texts", texts + "]");
  text += "  \"angles\": " + degrees + "]\n}\n";
  return text;
}

// Checks run from the outside in: depth, syntax, format and version, then the fields themselves.
// Fields it does not know are ignored.
BeamGeometry ParseGeometryJson(std::string_view text) {
  if (TooDeep(text))
    Fail(" nests deeper than " + std::to_string(kMaxDepth) + " levels");
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // nlohmann's own message names the byte and what it found there (a number past the
    // double range is its out_of_range, not a parse_error).
    std::string why = e.what();
    // The library's messages start with a tag in square brackets; cutting after the first "] "
    // keeps only the readable part.
    const std::size_t at = why.find("] ");
    Fail(" does not parse as JSON: " + (at == std::string::npos ? why : why.substr(at + 2)));
  }
  if (!json.is_object())
    Fail(" must be a JSON object");
  if (TextField(json, "format") != kFormat)
    Fail("'s \"format\" must be \"" + std::string(kFormat) + "\"");
  if (WholeField(json, "version") != 1)
    Fail("'s \"version\" must be 1");
  if (WholeField(json, "dimensions") != 2)
    Fail("'s \"dimensions\" must be 2 (a 2D beam)");
  const std::int32_t l = WholeField(json, "block_length");
  const std::int32_t n = WholeField(json, "cells");
  const std::int32_t k = WholeField(json, "rays");
  const std::string beam = TextField(json, "beam");
  const std::string kind = TextField(json, "kind");
  if (beam != "parallel" && beam != "fan")
    Fail("'s \"beam\" must be \"parallel\" or \"fan\" (it is \"" + beam.substr(0, 40) + "\")");
  // Decided before spacing, offset and angles are read, because a file of this kind has none of
  // them.
  if (kind == "vectors")
    return MakeVectorGeometry(l, n, beam == "fan" ? VectorKind::kFan : VectorKind::kParallel,
                              VectorsField(json), k);
  const double spacing = RealField(json, "spacing");
  const double offset = RealField(json, "detector_offset");
  std::vector<Angle> angles = AnglesField(json);
  if (beam == "parallel") {
    const std::optional<RaysFrom> rays_from = RaysFromFromName(kind);
    if (!rays_from)
      Fail(
          "'s \"kind\" must be \"nominal\", \"pass\" or \"vectors\" for a parallel beam (it is \"" +
          kind.substr(0, 40) + "\")");
    // Stays when the field is absent, matching the writer, which names only the strip model.
    DetectorModel model = DetectorModel::kLine;
    if (json.contains("detector_model")) {
      const std::string name = TextField(json, "detector_model");
      const std::optional<DetectorModel> named = DetectorModelFromName(name);
      if (!named)
        Fail("'s \"detector_model\" must be \"line\" or \"strip\" (it is \"" + name.substr(0, 40) +
             "\")");
      model = *named;
    }
    return WithDetectorModel(
        WithDetectorOffset(MakeBeamGeometry(l, n, std::move(angles), k, spacing, *rays_from),
                           offset),
        model);
  }
  const std::optional<Detector> detector = DetectorFromName(kind);
  if (!detector)
    Fail("'s \"kind\" must be \"flat\", \"equiangular\" or \"vectors\" for a fan (it is \"" +
         kind.substr(0, 40) + "\")");
  // Braced initialisers are evaluated left to right, so if both distances are missing the error
  // names "source_distance".
  const FanRequest fan{RealField(json, "source_distance"), RealField(json, "detector_distance"),
                       *detector};
  return WithDetectorOffset(MakeFanGeometry(l, n, std::move(angles), fan, k, spacing), offset);
}

// Angle order counts, and so does the kind: two parallel beams alike except for "nominal" and
// "pass" differ. Angles with the texts "90" and "90.0" are the same.
bool SameGeometry(const BeamGeometry& a, const BeamGeometry& b) {
  return FormatGeometryJson(a, false) == FormatGeometryJson(b, false);
}

}  // namespace pelimor
