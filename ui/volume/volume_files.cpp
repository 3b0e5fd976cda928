/*
 * Loads volumes from TIFF or .npy files, and projections from a geometry JSON with a .npy array
 * beside it, into arrays held in memory. For .npy files the header is parsed and its shape, value
 * count and byte length are checked before the values are read; a TIFF stack is loaded first and
 * checked afterwards. The geometry is read before the projections, because its view count and
 * detector size decide which array shape is accepted. Refusals are thrown as VolumeFileError, with
 * a message that starts with the file's name.
 */
#include "volume/volume_files.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "files/npy_file.h"
#include "files/tiff_stack.h"
#include "tomography/files/volume_geometry_file.h"
#include "tomography/runtime/memory.h"

namespace pelimor::ui {

namespace {

// Geometry files are a few numbers a view; more than this is not one.
constexpr qint64 kMaxGeometryBytes = 256 * 1024 * 1024;

std::string NameOf(const QString& path) {
  return QFileInfo(path).fileName().toStdString();
}

// Builds messages such as "scan.npy: shape: ...", with the folder left out. Since it never
// returns, callers need no return after it, as at the end of ReadNpy.
[[noreturn]] void Fail(const QString& path, const std::string& field, const std::string& why) {
  throw VolumeFileError(NameOf(path) + ": " + field + ": " + why);
}

// Writes a shape as a Python tuple: {3, 4} gives "(3, 4)", and a single side keeps its comma, so
// {5} gives "(5,)".
std::string ShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i)
    text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

// The field an error of the .npy reader is about.
std::string NpyField(const std::string& why) {
  // The field is picked by words in the reader's message, so rewording those messages changes it.
  // The first match wins: a text with both "holds" and "shape" counts as descr.
  if (why.find("holds") != std::string::npos)
    return "descr";
  if (why.find("ortran") != std::string::npos)
    return "fortran_order";
  if (why.find("shape") != std::string::npos)
    return "shape";
  return "header";
}

// Fails only when the device reports an error. A file that simply ends early gives fewer bytes
// than asked for, so the caller has to compare the size.
QByteArray ReadBytes(QFile& file, const QString& path, qint64 count) {
  QByteArray bytes = file.read(count);
  if (bytes.size() != count && file.error() != QFile::NoError)
    Fail(path, "file", file.errorString().toStdString());
  return bytes;
}

// Refuses a count of values that cannot be held, before it is read.
void CheckHeld(const QString& path, const std::string& field, std::int64_t values,
               std::int64_t limit) {
  if (values > limit)
    Fail(path, field,
         std::to_string(values) + " values are more than the " + std::to_string(limit) +
             " this window holds");
  // An available amount of 0 skips this test. Otherwise the values may take at most half of it as
  // doubles: 512 x 512 x 512 values need 1024 MiB, so at least 2048 MiB must be available.
  const std::uint64_t available = AvailableMemoryBytes();
  const std::uint64_t bytes = static_cast<std::uint64_t>(values) * sizeof(double);
  if (available != 0 && bytes > available / 2)
    Fail(path, field,
         "its values need " + MebibyteText(bytes) + ", but " + MebibyteText(available) +
             " are available");
}

// The array in a .npy file whose shape check accepts, read only once the header is known.
files::NpyArray ReadNpy(const QString& path,
                        const std::function<void(const std::vector<std::int64_t>&)>& check,
                        std::int64_t limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    Fail(path, "file", file.errorString().toStdString());
  try {
    // The header is read in two steps: the fixed start tells how long the whole preamble is, then
    // the remainder up to that length follows.
    const QByteArray start = ReadBytes(file, path, files::kNpyLengthEnd);
    const std::size_t length = files::NpyPreambleLength(
        std::string_view(start.constData(), static_cast<std::size_t>(start.size())));
    const QByteArray rest = ReadBytes(file, path, static_cast<qint64>(length) - start.size());
    const QByteArray preamble = start + rest;
    const files::NpyArrayLayout layout = files::ParseNpyArrayHeader(
        std::string_view(preamble.constData(), static_cast<std::size_t>(preamble.size())));
    // Must run before the product below, so that sides it refuses are never multiplied.
    check(layout.shape);
    std::int64_t count = 1;
    for (const std::int64_t side : layout.shape)
      count *= side;
    CheckHeld(path, "shape", count, limit);
    const qint64 data_bytes = count * static_cast<qint64>(layout.ItemSize());
    // The match must be exact, so extra bytes at the end are refused too. Shape (2, 3, 4) with
    // 8-byte items needs 24 * 8 = 192 bytes after the header. A file that reports size 0 skips
    // this, and the length actually read decides instead.
    const qint64 have = file.size() - static_cast<qint64>(layout.dataOffset);
    if (file.size() > 0 && have != data_bytes)
      Fail(path, "shape",
           ShapeText(layout.shape) + " needs " + std::to_string(data_bytes) +
               " bytes of values, the file holds " + std::to_string(have));
    const QByteArray data = ReadBytes(file, path, data_bytes);
    if (data.size() != data_bytes)
      Fail(path, "shape", "the file ends before the values its header states");
    files::NpyArray array;
    array.shape = layout.shape;
    // The decoder writes into this storage, so it needs its full size first.
    array.values.resize(static_cast<std::size_t>(count));
    files::DecodeNpyArrayValues(
        layout, std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
        array.values);
    return array;
  } catch (const files::NpyError& e) {
    Fail(path, NpyField(e.what()), e.what());
  }
}

void CheckVolumeShape(const QString& path, const std::vector<std::int64_t>& shape) {
  if (shape.size() != 3)
    Fail(path, "shape",
         "a volume has 3 dimensions (slices, rows, columns), this array has " +
             std::to_string(shape.size()));
  for (const std::int64_t side : shape) {
    if (side < 1 || side > kMaxDetectorSide)
      Fail(path, "shape",
           "each side of a volume must be from 1 to " + std::to_string(kMaxDetectorSide) +
               ", the array's shape is " + ShapeText(shape));
  }
}

VolumeData FromTiff(const QString& path) {
  files::TiffStack stack;
  try {
    stack = files::ReadTiffStack(QFile::encodeName(path).toStdString());
  } catch (const files::TiffStackError& e) {
    Fail(path, "file", e.what());
  }
  // The size test comes first so that index 1 exists; that character tells the kind of sample, and
  // only 'f' passes.
  if (stack.dtype.size() < 2 || stack.dtype[1] != 'f')
    Fail(path, "sample format",
         "the samples are " + stack.dtype + ", not 32- or 64-bit floats (a volume's values)");
  // Bounding the sides comes before their product and before they are narrowed to 32 bits below.
  CheckVolumeShape(path, {stack.pages, stack.rows, stack.columns});
  CheckHeld(path, "pages", stack.pages * stack.rows * stack.columns, kMaxVoxelCount);
  VolumeData volume;
  volume.shape = {static_cast<std::int32_t>(stack.pages), static_cast<std::int32_t>(stack.rows),
                  static_cast<std::int32_t>(stack.columns)};
  volume.values = stack.Values();
  return volume;
}

}  // namespace

VolumeData ReadVolumeFile(const QString& path) {
  VolumeData volume;
  // The extension alone decides, in either case of letters; every other name is read as .npy.
  if (path.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive) ||
      path.endsWith(QLatin1String(".tiff"), Qt::CaseInsensitive)) {
    volume = FromTiff(path);
  } else {
    files::NpyArray array = ReadNpy(
        path, [&](const std::vector<std::int64_t>& shape) { CheckVolumeShape(path, shape); },
        kMaxVoxelCount);
    // Indexing three sides is valid because CheckVolumeShape has refused any other number of
    // dimensions.
    volume.shape = {static_cast<std::int32_t>(array.shape[0]),
                    static_cast<std::int32_t>(array.shape[1]),
                    static_cast<std::int32_t>(array.shape[2])};
    volume.values = std::move(array.values);
  }
  volume.name = QFileInfo(path).fileName();
  return volume;
}

ProjectionData ReadProjectionFiles(const QString& geometry_path, const QString& projections_path) {
  QFile file(geometry_path);
  if (!file.open(QIODevice::ReadOnly))
    Fail(geometry_path, "file", file.errorString().toStdString());
  // Checked before readAll, which would otherwise take the whole file into memory whatever its
  // size.
  if (file.size() > kMaxGeometryBytes)
    Fail(geometry_path, "file", "it is larger than a geometry file can be");
  const QByteArray text = file.readAll();
  ProjectionData data;
  try {
    data.geometry = ParseVolumeGeometryJson(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  } catch (const std::exception& e) {
    // The parser's message names the field.
    throw VolumeFileError(NameOf(geometry_path) + ": " + e.what());
  }
  const VolumeGeometry& g = data.geometry;
  // The order is that of the array's axes: views change slowest, detector columns fastest.
  const std::vector<std::int64_t> wanted{g.Views(), g.detectorRows, g.detectorColumns};
  files::NpyArray array = ReadNpy(
      projections_path,
      [&](const std::vector<std::int64_t>& shape) {
        if (shape.size() != 3)
          Fail(projections_path, "shape",
               "projections have 3 dimensions (views, detector rows, detector columns), this "
               "array has " +
                   std::to_string(shape.size()));
        if (shape == wanted)
          return;
        // Which of the geometry's fields the projections depart from.
        const std::string field = shape[0] != wanted[0] ? "vectors" : "detector_shape";
        const std::string asked = field == "vectors"
                                      ? std::to_string(g.Views()) + " views need"
                                      : "detector of " + std::to_string(g.detectorRows) + " x " +
                                            std::to_string(g.detectorColumns) + " needs";
        // The error is filed under the geometry file. With (180, 64, 128) wanted and (90, 64, 128)
        // found it names "vectors"; it names "detector_shape" only when the view counts agree.
        Fail(geometry_path, field,
             "its " + asked + " projections of shape " + ShapeText(wanted) + ", but " +
                 NameOf(projections_path) + " holds " + ShapeText(shape));
      },
      kMaxProjectionSize);
  for (std::size_t i = 0; i < array.values.size(); ++i) {
    if (!std::isfinite(array.values[i])) {
      // Turns the flat index back into a position counted from 0. With 2 rows of 3 columns, 6 rays
      // a view, index 10 is view 10 / 6 = 1, row 4 / 3 = 1, column 10 % 3 = 1.
      const std::int64_t per_view = g.RaysPerView();
      const auto at = static_cast<std::int64_t>(i);
      Fail(projections_path, "values",
           "the value at view " + std::to_string(at / per_view) + ", row " +
               std::to_string(at % per_view / g.detectorColumns) + ", column " +
               std::to_string(at % g.detectorColumns) + " is not finite");
    }
  }
  data.values = std::move(array.values);
  // The data set is named after the projections, not the geometry.
  data.name = QFileInfo(projections_path).fileName();
  return data;
}

}  // namespace pelimor::ui
