/*
 * Turns file bytes into arrays of finite doubles or lists of angles, and arrays into TIFF bytes,
 * with bad content reported as a UsageFailure that names its source. MatrixOf hands bytes that
 * look like .npy to NpyMatrixOf and cuts other bytes with Lines, then Fields, before it reads the
 * numbers. The cut pieces are views into the caller's buffer, which must stay alive until the
 * values are stored. ReadAngleFile uses the same line cutting but keeps a copy of each text beside
 * its number.
 */
#include "array_files.h"

#include <cmath>
#include <string_view>

#include "npy_file.h"
#include "tiff_file.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

std::string NameOf(const std::string& path) {
  return path == "-" ? "standard input" : "'" + path + "'";
}

// The result is a view into text, not a copy. Taking '\r' off the end also completes Lines, which
// cuts at '\n' and leaves the '\r' of a "\r\n" in place.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The lines of a text, without their "\n" or "\r\n".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Text that ends in '\n' gives no extra empty line, because nothing is left after the last
  // removal: "1\n2\n" gives two lines. Blank lines in the middle are kept, so an index plus 1 is
  // the line number in the file.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view line) {
  // A tab wins over a comma and a comma over a blank, so "1,5\t2,5" has two fields with decimal
  // commas, while "1,5" alone has two fields.
  const char separator = line.find('\t') != std::string_view::npos  ? '\t'
                         : line.find(',') != std::string_view::npos ? ','
                                                                    : ' ';
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t end = line.find(separator);
    // Empty fields between tabs or commas are kept and count as columns: "1,,3" gives three
    // fields, "1  3" gives two.
    const std::string_view field = Trimmed(line.substr(0, end));
    // Blanks part fields however many there are.
    if (separator != ' ' || !field.empty())
      fields.push_back(field);
    if (end == std::string_view::npos)
      break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

void CheckFinite(const std::string& path, const Matrix& m) {
  // The division needs columns above 0, which NpyMatrixOf checks first. Row and column are counted
  // from 1: with 4 columns, j = 6 is row 6 / 4 + 1 = 2, column 6 % 4 + 1 = 3.
  for (std::size_t j = 0; j < m.values.size(); ++j) {
    if (!std::isfinite(m.values[j]))
      throw UsageFailure(NameOf(path) + ": row " + std::to_string(j / m.columns + 1) + ", column " +
                         std::to_string(j % m.columns + 1) + " is " + FormatReal(m.values[j], {}) +
                         ", not a finite number");
  }
}

}  // namespace

ArrayFile ArrayFileOf(const std::string& path) {
  const std::string extension = Extension(path);
  if (extension == "npy")
    return ArrayFile::kNpy;
  if (extension == "tif" || extension == "tiff")
    return ArrayFile::kTiff;
  if (extension == "png")
    return ArrayFile::kPng;
  // Any other extension counts as text, so an unknown one is not refused here.
  return ArrayFile::kText;
}

std::string TiffBytes(const std::string& path, std::span<const double> values, std::int64_t rows,
                      std::int64_t columns) {
  const std::vector<float> floats(values.begin(), values.end());
  try {
    return files::EncodeFloatTiff(floats, static_cast<std::int32_t>(columns),
                                  static_cast<std::int32_t>(rows));
  } catch (const std::runtime_error& e) {
    throw UsageFailure("cannot write '" + path + "': " + e.what());
  }
}

bool IsSinogramCsv(std::string_view text) {
  // A text shorter than the 17 characters gives a shorter substr and compares unequal, so it needs
  // no length check.
  return text.substr(0, 17) == "# pelimor sinogra";
}

Matrix NpyMatrixOf(const std::string& path, std::string_view bytes) {
  Matrix m;
  try {
    files::NpyMatrix npy = files::ParseNpy(bytes);
    m = {npy.rows, npy.columns, std::move(npy.values)};
  } catch (const files::NpyError& e) {
    throw UsageFailure(NameOf(path) + ": " + e.what());
  }
  // This stands before CheckFinite, whose loop would pass an empty array without a word.
  if (m.rows == 0 || m.columns == 0)
    throw UsageFailure(NameOf(path) + " holds no values");
  CheckFinite(path, m);
  return m;
}

Matrix ReadMatrix(const std::string& path, const NumberFormat& format, const CliStreams& streams) {
  // The bytes are a temporary that lives until MatrixOf returns. That is long enough, since the
  // Matrix holds numbers and no views.
  return MatrixOf(path, ReadWholeFile(path, streams), format);
}

Matrix MatrixOf(const std::string& path, std::string_view bytes, const NumberFormat& format) {
  if (files::LooksLikeNpy(bytes))
    return NpyMatrixOf(path, bytes);
  Matrix m;
  const std::vector<std::string_view> lines = Lines(bytes);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (Trimmed(lines[l]).empty())
      continue;
    const std::vector<std::string_view> fields = Fields(lines[l]);
    const std::string where = NameOf(path) + " line " + std::to_string(l + 1);
    // The first line that is not blank sets the width, and later ones must match it. Blank lines
    // add no row but still count in l, so messages give the line as an editor shows it.
    if (m.rows == 0)
      m.columns = static_cast<std::int64_t>(fields.size());
    else if (static_cast<std::int64_t>(fields.size()) != m.columns)
      throw UsageFailure(where + " has " + std::to_string(fields.size()) + " values, not " +
                         std::to_string(m.columns) + " as the lines before");
    // Must choose as Fields does: commas part the fields only where the line has no tab. In such a
    // line a comma cannot be the decimal separator too, so '.' is read whatever the format says.
    const bool commas = lines[l].find(',') != std::string_view::npos &&
                        lines[l].find('\t') == std::string_view::npos;
    const NumberFormat read{commas ? '.' : format.decimalSeparator};
    for (const std::string_view field : fields) {
      try {
        const long double value = ParseReal(field, read);
        // Tested after the cast, because a value can be finite as a long double and still overflow
        // a double. The throw lands in the handler just below, so both failures give one message
        // and the exception's own text is not used.
        if (!std::isfinite(static_cast<double>(value)))
          throw NumberTextError("");
        m.values.push_back(static_cast<double>(value));
      } catch (const NumberTextError&) {
        throw UsageFailure(where + ": '" + std::string(field) + "' is not a finite number");
      }
    }
    ++m.rows;
  }
  if (m.rows == 0 || m.columns == 0)
    throw UsageFailure(NameOf(path) + " holds no values");
  return m;
}

std::vector<double> ReadNpyCells(const std::string& path, std::int32_t n, std::string_view what,
                                 const CliStreams& streams) {
  // Goes straight to the .npy reader, so a matrix written as text is not accepted here as it is by
  // ReadMatrix.
  Matrix m = NpyMatrixOf(path, ReadWholeFile(path, streams));
  if (m.rows != n || m.columns != n)
    throw UsageFailure(std::string(what) + " " + NameOf(path) + " is " + std::to_string(m.rows) +
                       " x " + std::to_string(m.columns) + "; the sinogram's grid is " +
                       std::to_string(n) + " x " + std::to_string(n));
  // A member of a local is not moved by a plain return; without std::move the n x n values would
  // be copied.
  return std::move(m.values);
}

std::vector<Angle> ReadAngleFile(const std::string& path, const NumberFormat& format,
                                 const CliStreams& streams) {
  // Needs a name of its own: lines holds views into it for the whole loop.
  const std::string content = ReadWholeFile(path, streams);
  const std::vector<std::string_view> lines = Lines(content);
  std::vector<Angle> angles;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string_view text = Trimmed(lines[l]);
    if (text.empty())
      continue;
    // Tested before the append and after the blank-line skip, so exactly kMaxAngleCount angles
    // pass and blank lines do not count.
    if (angles.size() == std::size_t{kMaxAngleCount})
      throw UsageFailure(NameOf(path) + " has more than " + std::to_string(kMaxAngleCount) +
                         " angles");
    long double degrees = 0;
    try {
      degrees = ParseReal(text, format);
    } catch (const NumberTextError&) {
      // NAN sends unreadable text to the same failure as a number that is not finite.
      degrees = NAN;
    }
    if (!std::isfinite(static_cast<double>(degrees)))
      throw UsageFailure(NameOf(path) + " line " + std::to_string(l + 1) + ": '" +
                         std::string(text) + "' is not an angle in degrees");
    angles.push_back({std::string(text), static_cast<double>(degrees)});
  }
  if (angles.empty())
    throw UsageFailure(NameOf(path) + " holds no angles");
  return angles;
}

std::optional<GreyRange> RangeOption(const std::optional<std::string>& text,
                                     const NumberFormat& format) {
  if (!text)
    return std::nullopt;
  const std::string form = "--range needs MIN:MAX, two finite numbers with MIN below MAX";
  // The colon after the first character, so that a leading sign or separator stays with MIN.
  const std::size_t colon = text->find(':', 1);
  if (colon == std::string::npos)
    throw UsageFailure(form + ", not '" + *text + "'");
  GreyRange range{};
  try {
    range.black = static_cast<double>(ParseReal(text->substr(0, colon), format));
    range.white = static_cast<double>(ParseReal(text->substr(colon + 1), format));
  } catch (const NumberTextError&) {
    throw UsageFailure(form + ", not '" + *text + "'");
  }
  // Equal ends are refused too, so white - black is above 0 for the caller.
  if (!std::isfinite(range.black) || !std::isfinite(range.white) || !(range.black < range.white))
    throw UsageFailure(form + ", not '" + *text + "'");
  return range;
}

}  // namespace pelimor::cli
