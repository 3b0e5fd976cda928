/*
 * Writes a sinogram as CSV text and reads it back. The text holds a title, a line naming the
 * geometry's fields, their values, a line per view for a vector beam, the ray offsets, and then a
 * row per angle. The writer hands this to a sink in pieces. The reader takes the lines in the same
 * order through one cursor, whose count gives the line numbers in the errors, and builds the
 * geometry before it looks at the rows. It then recomputes the offsets and demands the same text,
 * so header and columns must agree. Header names, field order and number format are shared by both
 * sides and have to change together.
 */
#include "tomography/files/sinogram_file.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "tomography/files/sinogram_reader.h"
#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/strip.h"

namespace pelimor {
namespace {

// The header lines are compared whole. The one that matches fixes how many values the geometry
// line must have, leaving out a detector offset: six for kNames, five without the beam, seven with
// a detector model, nine for a fan.
constexpr std::string_view kTitle = "# pelimor sinogram";
constexpr std::string_view kNames = "# block-length,cells,rays,spacing,angles,rays-from";
// The header before the beam had a choice; such files were written from the pass.
constexpr std::string_view kNamesWithoutBeam = "# block-length,cells,rays,spacing,angles";
// A strip model's beam; a line model's keeps the header of before.
constexpr std::string_view kStripNames =
    "# block-length,cells,rays,spacing,angles,rays-from,detector-model";
// In a fan's file the rays-from field holds the word "fan".
constexpr std::string_view kFanNames =
    "# block-length,cells,rays,spacing,angles,rays-from,source-distance,detector-distance,"
    "detector";
// A vector beam names its kind in the last field and gives its views, a line each, next.
constexpr std::string_view kVectorNames = "# block-length,cells,rays,spacing,angles,vectors";
// A detector offset adds one field at the end; a header without it reads as offset 0.
constexpr std::string_view kOffsetName = ",detector-offset";

// Appends the shortest text that from_chars reads back as the same double. It has at most 24
// characters, so the conversion cannot run out of buffer.
void AppendNumber(std::string& text, double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, end);
}

// For three rays at -30, 0 and 30 this gives "angle,-30,0,30", without a line end. MatchesOffsets
// compares against the same conversion, including the cast to double, so the two must stay alike.
std::string OffsetsLine(const BeamGeometry& geometry) {
  std::string line = "angle";
  for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
    line += ',';
    AppendNumber(line, static_cast<double>(RayOffset(geometry, k)));
  }
  return line;
}

// A cursor over the caller's text. The lines it hands out are views into that text, so it must
// outlive them and the fields cut from them.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // The next line without its "\n" or "\r\n"; false at the end of the text.
  bool Next(std::string_view& line) {
    // A final line end opens no further line: "a\n" gives one line, "a\n\n" gives "a" and an empty
    // one.
    if (rest_.empty())
      return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    // The case without a line end is kept apart because npos + 1 wraps to 0, which would hand out
    // the same text again and again.
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    ++number_;
    return true;
  }
  // The 1-based number of the line last read, 0 before the first. At the end of the text it stays
  // on the last line, which is where errors about missing lines then point.
  std::size_t Number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

[[noreturn]] void Fail(std::size_t line, const std::string& why) {
  throw SinogramFileError("line " + std::to_string(line) + ": " + why);
}

// Splits at each comma, with no quoting. The result has at least one field, so callers may read
// the first unchecked: an empty line gives one empty field, and "1," gives two.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos)
      return fields;
    line.remove_prefix(comma + 1);
  }
}

// Field by field, so that a header claiming millions of rays costs nothing before the line
// shows it has them.
bool MatchesOffsets(const std::vector<std::string_view>& fields, const BeamGeometry& geometry) {
  // The count comes first, which also makes the indexing below valid; the extra field is the word
  // "angle".
  if (fields.size() != static_cast<std::size_t>(geometry.rayCount) + 1 || fields[0] != "angle")
    return false;
  std::string expected;
  for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
    expected.clear();
    AppendNumber(expected, static_cast<double>(RayOffset(geometry, k)));
    // Compared as text, so "30.0" is refused where the writer would put "30".
    if (fields[static_cast<std::size_t>(k) + 1] != expected)
      return false;
  }
  return true;
}

// True only if the number takes up the whole field: "30x", " 30", "+30" and an empty field all
// fail, as does a value outside the range of T.
template <typename T>
bool ReadNumber(std::string_view field, T& value) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc{} && end == field.data() + field.size();
}

// The finite test is needed because from_chars accepts "inf" and "nan". Columns count from 1, and
// the message quotes at most 40 characters of the field.
double ReadFinite(std::string_view field, std::size_t line, std::size_t column) {
  double value = 0;
  if (!ReadNumber(field, value) || !std::isfinite(value))
    Fail(line, "field " + std::to_string(column) + " ('" + std::string(field.substr(0, 40)) +
                   "') is not a finite number");
  return value;
}

// The values as the file states them, before a geometry is made from them. If vectors is set the
// beam is built from the view lines; otherwise fan decides between a fan and a parallel beam.
struct Header {
  std::int32_t blockLength;
  std::int32_t cellCount;
  std::int32_t rayCount;
  double spacing;
  std::int32_t angleCount;
  RaysFrom raysFrom;
  std::optional<FanBeam> fan;
  double detectorOffset;
  std::optional<VectorKind> vectors;
  DetectorModel detectorModel = DetectorModel::kLine;
};

// Reads the geometry line only and leaves the views to ReadVectorViews. The cursor thus stands on
// the geometry line on return, as it does after the other headers.
Header ReadVectorHeader(Lines& lines) {
  std::string_view line;
  const std::string expected =
      "expected the geometry: \"# \", five numbers and \"parallel\" or \"fan\"";
  if (!lines.Next(line) || !line.starts_with("# "))
    Fail(lines.Number(), expected);
  const std::vector<std::string_view> f = Fields(line.substr(2));
  Header h{};
  if (f.size() != 6 || !ReadNumber(f[0], h.blockLength) || !ReadNumber(f[1], h.cellCount) ||
      !ReadNumber(f[2], h.rayCount) || !ReadNumber(f[3], h.spacing) ||
      !ReadNumber(f[4], h.angleCount))
    Fail(lines.Number(), expected);
  h.vectors = VectorKindFromName(f[5]);
  if (!h.vectors)
    Fail(lines.Number(), "vectors must be \"parallel\" or \"fan\" (it is '" +
                             std::string(f[5].substr(0, 40)) + "')");
  return h;
}

// Consumes exactly three lines: title, names and values. ParseSinogramCsv relies on this when it
// takes the current line number as that of the geometry.
Header ReadHeader(Lines& lines) {
  std::string_view line;
  if (!lines.Next(line) || line != kTitle)
    Fail(lines.Number(),
         "this is not a pelimor sinogram (expected \"" + std::string(kTitle) + "\")");
  // If the text ends after the title, the line still holds the title, matches no header and is
  // refused below.
  const bool names_offset =
      lines.Next(line) && line.ends_with(kOffsetName) && line != kNamesWithoutBeam;
  if (names_offset)
    line.remove_suffix(kOffsetName.size());
  // A vector header with a detector offset is not taken here and fails the next test, since that
  // list does not contain the vector names.
  if (line == kVectorNames && !names_offset)
    return ReadVectorHeader(lines);
  if (line != kNames && line != kNamesWithoutBeam && line != kFanNames && line != kStripNames)
    Fail(lines.Number(), "expected the header \"" + std::string(kNames) + "\"");
  // These are worked out now because reading the next line overwrites the names.
  const bool names_beam = line != kNamesWithoutBeam;
  const bool fan = line == kFanNames;
  const bool names_model = line == kStripNames;
  const std::string expected =
      (fan           ? "expected the geometry: \"# \", five numbers, \"fan\", two numbers and the "
                       "detector"
       : names_model ? "expected the geometry: \"# \", five numbers, the beam and the detector "
                       "model"
       : names_beam  ? "expected the geometry: \"# \", five numbers and the beam"
                     : "expected the geometry: \"# \" and five numbers") +
      std::string(names_offset ? ", then the detector offset" : "");
  if (!lines.Next(line) || !line.starts_with("# "))
    Fail(lines.Number(), expected);
  std::vector<std::string_view> f = Fields(line.substr(2));
  Header h{};
  // The offset is the last value, so it is read and removed first, and the counts below need not
  // know about it: a fan with an offset has ten values, then nine.
  if (names_offset) {
    if (f.size() < 2 || !ReadNumber(f.back(), h.detectorOffset))
      Fail(lines.Number(), expected);
    f.pop_back();
  }
  // The size is tested before any value is read, which keeps the indexes within the list.
  if (f.size() != (fan           ? 9u
                   : names_model ? 7u
                   : names_beam  ? 6u
                                 : 5u) ||
      !ReadNumber(f[0], h.blockLength) || !ReadNumber(f[1], h.cellCount) ||
      !ReadNumber(f[2], h.rayCount) || !ReadNumber(f[3], h.spacing) ||
      !ReadNumber(f[4], h.angleCount))
    Fail(lines.Number(), expected);
  // Holds for the header without a beam field; the branches below replace it.
  h.raysFrom = RaysFrom::kPass;
  if (fan) {
    FanBeam beam{};
    if (f[5] != "fan" || !ReadNumber(f[6], beam.sourceDistance) ||
        !ReadNumber(f[7], beam.detectorDistance))
      Fail(lines.Number(), expected);
    const std::optional<Detector> detector = DetectorFromName(f[8]);
    if (!detector)
      Fail(lines.Number(), "detector must be \"flat\" or \"equiangular\" (it is '" +
                               std::string(f[8].substr(0, 40)) + "')");
    beam.detector = *detector;
    h.fan = beam;
    h.raysFrom = RaysFrom::kNominal;
  } else if (names_beam) {
    const std::optional<RaysFrom> beam = RaysFromFromName(f[5]);
    if (!beam)
      Fail(lines.Number(), "rays-from must be \"nominal\" or \"pass\" (it is '" +
                               std::string(f[5].substr(0, 40)) + "')");
    h.raysFrom = *beam;
    // Without a named model the header keeps its default, the line model.
    if (names_model) {
      const std::optional<DetectorModel> model = DetectorModelFromName(f[6]);
      if (!model)
        Fail(lines.Number(), "detector-model must be \"line\" or \"strip\" (it is '" +
                                 std::string(f[6].substr(0, 40)) + "')");
      h.detectorModel = *model;
    }
  }
  return h;
}

// Starts with a line end because the caller leaves the names line open for the optional offset
// name. The values must follow the names chosen there: a strip beam may read "#
// 30,3,7,30,2,nominal,strip".
void WriteNamedGeometry(const BeamGeometry& g, std::string& text) {
  const bool strip = g.detectorModel == DetectorModel::kStrip;
  text += "\n# " + std::to_string(g.blockLength) + ',' + std::to_string(g.cellCount) + ',' +
          std::to_string(g.rayCount) + ',';
  AppendNumber(text, g.spacing);
  text += ',' + std::to_string(g.angles.size()) + ',';
  if (g.fan) {
    text += "fan,";
    AppendNumber(text, g.fan->sourceDistance);
    text += ',';
    AppendNumber(text, g.fan->detectorDistance);
    text += ',' + std::string(DetectorName(g.fan->detector));
  } else {
    text += std::string(RaysFromName(g.raysFrom));
    if (strip)
      text += ",strip";
  }
  // Must be the same test that adds the offset name in WriteSinogramCsv, or names and values would
  // differ in number.
  if (g.detectorOffset != 0.0) {
    text += ',';
    AppendNumber(text, g.detectorOffset);
  }
  text += '\n';
}

// The text comes in holding the header, which goes out with the first piece. The size is checked
// after a whole row, so a piece ends at a line end and may exceed 1048576 bytes by part of a row.
// The sink must use or copy its view during the call, as the buffer is then cleared and reused.
// The last call may pass an empty piece.
void WriteRows(const Sinogram& sinogram, std::string& text,
               const std::function<void(std::string_view)>& sink) {
  const BeamGeometry& g = sinogram.geometry;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t a = 0; a < g.angles.size(); ++a) {
    // Writes the number, not the angle's text, so an angle with the text "90.0" comes back with
    // the text "90".
    AppendNumber(text, g.angles[a].degrees);
    for (std::int32_t k = 0; k < g.rayCount; ++k) {
      text += ',';
      AppendNumber(text, sinogram.At(a, k));
    }
    text += '\n';
    if (text.size() >= kPiece) {
      sink(text);
      text.clear();
    }
  }
  sink(text);
}

// The views after a vector beam's geometry line, a line each.
BeamGeometry ReadVectorViews(Lines& lines, const Header& h, std::size_t geometry_line) {
  // Checked before the loop, so that the count in the header cannot drive it beyond the limit.
  if (h.angleCount < 1 || h.angleCount > kMaxAngleCount)
    Fail(geometry_line, "the number of views must be from 1 to " + std::to_string(kMaxAngleCount));
  std::vector<ViewVectors> views;
  std::string_view line;
  for (std::int32_t j = 0; j < h.angleCount; ++j) {
    if (!lines.Next(line) || !line.starts_with("# "))
      Fail(lines.Number(), "expected view " + std::to_string(j) + ": \"# \" and six numbers");
    const std::vector<std::string_view> f = Fields(line.substr(2));
    if (f.size() != 6)
      Fail(lines.Number(), "expected six numbers for view " + std::to_string(j) + ", found " +
                               std::to_string(f.size()));
    double v[6];
    for (std::size_t c = 0; c < 6; ++c)
      v[c] = ReadFinite(f[c], lines.Number(), c + 1);
    // By position, in the order the writer uses: ray, centre, step, each x before y.
    views.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  BeamGeometry geometry;
  try {
    geometry =
        MakeVectorGeometry(h.blockLength, h.cellCount, *h.vectors, std::move(views), h.rayCount);
  } catch (const GeometryError& e) {
    // Turns the maker's error into a file error at the last view line, where the cursor stands.
    Fail(lines.Number(), e.what());
  }
  // The header's spacing repeats what the views already give. Exact comparison works because the
  // written text reads back as the same double.
  if (geometry.spacing != h.spacing)
    Fail(geometry_line, "the spacing is not the first view's step");
  return geometry;
}

}  // namespace

void WriteSinogramCsv(const Sinogram& sinogram, const std::function<void(std::string_view)>& sink) {
  const BeamGeometry& g = sinogram.geometry;
  std::string text(kTitle);
  text += '\n';
  if (g.vectors) {
    text += std::string(kVectorNames) + "\n# " + std::to_string(g.blockLength) + ',' +
            std::to_string(g.cellCount) + ',' + std::to_string(g.rayCount) + ',';
    AppendNumber(text, g.spacing);
    text += ',' + std::to_string(g.angles.size()) + ',' +
            std::string(VectorKindName(g.vectors->kind)) + '\n';
    for (const ViewVectors& v : g.vectors->views) {
      text += "# ";
      for (const double x : {v.rayX, v.rayY, v.centreX, v.centreY, v.stepX, v.stepY}) {
        AppendNumber(text, x);
        text += ',';
      }
      // Each number was followed by a comma; the last one becomes the line end.
      text.back() = '\n';
    }
  } else {
    // A fan is named as such before the detector model is looked at; only a parallel beam gets the
    // strip header.
    text += g.fan ? kFanNames : g.detectorModel == DetectorModel::kStrip ? kStripNames : kNames;
    if (g.detectorOffset != 0.0)
      text += kOffsetName;
    WriteNamedGeometry(g, text);
  }
  // Both branches above have ended their last line, so the offsets start a new one.
  text += OffsetsLine(g);
  text += '\n';
  WriteRows(sinogram, text, sink);
}

std::string FormatSinogramCsv(const Sinogram& sinogram) {
  std::string text;
  // Appending copies each piece, which is needed since the view is only good during the call.
  WriteSinogramCsv(sinogram, [&text](std::string_view piece) { text += piece; });
  return text;
}

// Builds the geometry with its angles still open, checks the offsets line against it, then reads
// the rows. On return there are as many rows as the header says, each with one value per ray.
Sinogram ParseSinogramCsv(std::string_view text) {
  Lines lines(text);
  const Header h = ReadHeader(lines);
  // Taken before the views are read, which moves the cursor on.
  const std::size_t geometry_line = lines.Number();
  // Angles are checked when their rows are read; one stands in for them until then.
  BeamGeometry geometry;
  if (h.vectors) {
    geometry = ReadVectorViews(lines, h, geometry_line);
  } else {
    try {
      geometry =
          h.fan ? MakeFanGeometry(h.blockLength, h.cellCount, {{"0", 0.0}},
                                  {h.fan->sourceDistance, h.fan->detectorDistance, h.fan->detector},
                                  h.rayCount, h.spacing)
                : WithDetectorModel(MakeBeamGeometry(h.blockLength, h.cellCount, {{"0", 0.0}},
                                                     h.rayCount, h.spacing, h.raysFrom),
                                    h.detectorModel);
      // Applied to fan and parallel beams alike; without an offset field the value is 0.
      geometry = WithDetectorOffset(std::move(geometry), h.detectorOffset);
    } catch (const GeometryError& e) {
      Fail(geometry_line, e.what());
    }
  }
  // The product is formed in 64 bits because two 32-bit counts can overflow: 100000 times 100000
  // is more than 2147483647. For a vector beam only this size test is new, as ReadVectorViews has
  // already checked the count.
  if (h.angleCount < 1 || h.angleCount > kMaxAngleCount ||
      std::int64_t{h.angleCount} * h.rayCount > kMaxSinogramSize)
    Fail(geometry_line, "the angle count must be from 1 to " + std::to_string(kMaxAngleCount) +
                            " with at most " + std::to_string(kMaxSinogramSize) + " values");

  std::string_view line;
  if (!lines.Next(line) || !MatchesOffsets(Fields(line), geometry))
    Fail(lines.Number(), "expected \"angle\" and the offsets of the " + std::to_string(h.rayCount) +
                             " rays of the geometry in line " + std::to_string(geometry_line));

  // A vector beam's angles are its views'; a row must give its view's.
  const std::vector<Angle> view_angles = h.vectors ? geometry.angles : std::vector<Angle>{};
  geometry.angles.clear();
  Sinogram sinogram{geometry, {}};
  const auto columns = static_cast<std::size_t>(h.rayCount) + 1;
  while (lines.Next(line)) {
    // Blank lines are skipped only once all rows are in; an earlier one is taken as a row and
    // refused.
    if (sinogram.geometry.angles.size() == static_cast<std::size_t>(h.angleCount)) {
      if (line.empty())
        continue;  // blank lines after the last row
      Fail(lines.Number(), "more rows than the " + std::to_string(h.angleCount) +
                               " angles of line " + std::to_string(geometry_line));
    }
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() != columns)
      Fail(lines.Number(),
           "expected " + std::to_string(columns) + " fields, found " + std::to_string(f.size()));
    const double degrees = ReadFinite(f[0], lines.Number(), 1);
    if (h.vectors) {
      const Angle& view = view_angles[sinogram.geometry.angles.size()];
      if (degrees != view.degrees)
        Fail(lines.Number(), "the angle " + std::string(f[0].substr(0, 40)) + " is not view " +
                                 std::to_string(sinogram.geometry.angles.size()) + "'s, " +
                                 view.text);
      // Stores the view's own angle, so its text is kept instead of the file's.
      sinogram.geometry.angles.push_back(view);
    } else {
      // Keeps the text as the file spells it, so "90.0" stays "90.0" beside the value 90.
      sinogram.geometry.angles.push_back({std::string(f[0]), degrees});
    }
    // Field 0 is the angle, so the first value is reported as column 2.
    for (std::size_t k = 1; k < columns; ++k)
      sinogram.values.push_back(ReadFinite(f[k], lines.Number(), k + 1));
  }
  // Too many rows were refused in the loop, so a difference here means the text ended early.
  if (sinogram.geometry.angles.size() != static_cast<std::size_t>(h.angleCount))
    Fail(lines.Number(), "the file ends after " + std::to_string(sinogram.geometry.angles.size()) +
                             " of the " + std::to_string(h.angleCount) + " angles of line " +
                             std::to_string(geometry_line));
  return sinogram;
}

}  // namespace pelimor
