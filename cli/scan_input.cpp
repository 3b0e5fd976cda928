/*
 * Serves blocks of rows from a measured scan as doubles, out of either an HDF5 file or three TIFF
 * stacks. Each constructor fills the shapes, angles and names that ScanInput holds, and throws
 * UsageFailure if it cannot, so an object that exists is ready for row requests. Both sources
 * return the same packed layout, frame after frame, but the HDF5 one keeps its datasets open and
 * reads the disk at each request, while the TIFF one holds every frame in memory and copies from
 * there.
 */
#include "scan_input.h"

#include <hdf5.h>

#include <algorithm>
#include <utility>

#include "files/tiff_stack.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// An HDF5 identifier closed with its own function when it goes.
class Handle {
 public:
  // Takes over id. A negative id, HDF5's mark of a failed call, is accepted and not closed, so a
  // call's result can be wrapped first and tested with Valid() afterwards.
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0)
      close_(id_);
  }
  // The source is left at -1, so the identifier is closed once, by the new owner.
  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Swapping hands the old identifier to other, whose destructor closes it. In data_ = Open(...)
  // that old one is the -1 placeholder, so nothing is closed.
  Handle& operator=(Handle&& other) noexcept {
    std::swap(id_, other.id_);
    std::swap(close_, other.close_);
    return *this;
  }
  hid_t Id() const { return id_; }
  bool Valid() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// The library prints its own error stacks unless told not to; the messages here name the file
// and dataset instead.
void SilenceHdf5() {
  // A function's static is initialised once, so later scans skip the call.
  static const bool silenced = [] {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return true;
  }();
  (void)silenced;
}

// Checks everything about the file but the frames' contents in its constructor. The three frame
// datasets stay open for Rows; theta is read whole and its handle closes when the constructor
// ends.
class DataExchange final : public ScanInput {
 public:
  explicit DataExchange(const std::string& path) : path_(path) {
    SilenceHdf5();
    // Set before the calls to Open, which take their paths from it.
    names_ = DataExchangeNames();
    const htri_t is_hdf5 = H5Fis_hdf5(path.c_str());
    // H5Fis_hdf5 gives a positive number for yes, 0 for no and a negative one when it cannot tell,
    // which is why the message has two forms.
    if (is_hdf5 <= 0)
      throw UsageFailure("--dxchange '" + path + "' is not an HDF5 file" +
                         (is_hdf5 < 0 ? " (it cannot be opened)" : ""));
    file_ = std::make_unique<Handle>(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file_->Valid())
      throw UsageFailure("--dxchange '" + path + "' cannot be opened as HDF5 (truncated?)");
    data_ = Open(names_.projections, 3, projections_);
    white_ = Open(names_.flats, 3, flats_);
    dark_ = Open(names_.darks, 3, darks_);
    StackShape theta_shape{};
    Handle theta = Open(names_.theta, 1, theta_shape);
    // Tested before the resize, so that an absurd extent in the file does not become an
    // allocation.
    if (theta_shape[0] > kMaxAngleCount)
      throw Failure(names_.theta, "holds " + std::to_string(theta_shape[0]) +
                                      " angles; a scan takes at most " +
                                      std::to_string(kMaxAngleCount));
    theta_.resize(std::size_t(theta_shape[0]));
    // HDF5 converts the stored type to double while reading. An empty theta has no buffer to read
    // into and is passed on as an empty list.
    if (!theta_.empty() &&
        H5Dread(theta.Id(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, theta_.data()) < 0)
      throw Failure(names_.theta, "cannot be read");
  }

  std::vector<double> ProjectionRows(std::int64_t first, std::int64_t count) override {
    return Rows(data_, projections_, names_.projections, first, count);
  }
  std::vector<double> FlatRows(std::int64_t first, std::int64_t count) override {
    return Rows(white_, flats_, names_.flats, first, count);
  }
  std::vector<double> DarkRows(std::int64_t first, std::int64_t count) override {
    return Rows(dark_, darks_, names_.darks, first, count);
  }

 private:
  // Returns the exception instead of throwing it, so that the throw stays visible at each call.
  UsageFailure Failure(const std::string& dataset, const std::string& why) const {
    return UsageFailure("--dxchange '" + path_ + "': " + dataset + " " + why);
  }

  // The dataset at name, of rank dimensions (its extents into shape, from the left).
  Handle Open(const std::string& name, int dimensions, StackShape& shape) {
    // Each link on the way must exist, or H5Dopen2 would fail without saying which.
    for (std::size_t at = name.find('/', 1);; at = name.find('/', at + 1)) {
      // For /exchange/data the search from 1 skips the leading slash: first /exchange is tested,
      // then, with at equal to npos, substr gives the whole name and the loop ends.
      const std::string part = name.substr(0, at);
      if (H5Lexists(file_->Id(), part.c_str(), H5P_DEFAULT) <= 0)
        throw Failure(name, "is missing");
      if (at == std::string::npos)
        break;
    }
    Handle dataset(H5Dopen2(file_->Id(), name.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.Valid())
      throw Failure(name, "is not a dataset");
    const Handle type(H5Dget_type(dataset.Id()), H5Tclose);
    const H5T_class_t kind = type.Valid() ? H5Tget_class(type.Id()) : H5T_NO_CLASS;
    // Other classes, such as strings and compounds, are refused here, before a read as doubles is
    // tried.
    if (kind != H5T_INTEGER && kind != H5T_FLOAT)
      throw Failure(name, "holds no numbers (integers or floats)");
    const Handle space(H5Dget_space(dataset.Id()), H5Sclose);
    // A scalar dataset has rank 0 and an unreadable dataspace counts as -1; both fail the
    // comparison below.
    const int rank = space.Valid() ? H5Sget_simple_extent_ndims(space.Id()) : -1;
    if (rank != dimensions)
      throw Failure(name, "has " + std::to_string(rank) + " dimensions; it needs " +
                              std::to_string(dimensions));
    // Three places are enough because the rank has just been matched to dimensions, which is 1 or
    // 3 in the calls above.
    hsize_t extents[3] = {0, 0, 0};
    H5Sget_simple_extent_dims(space.Id(), extents, nullptr);
    for (int d = 0; d < dimensions; ++d) {
      // The bound also keeps the unsigned extent well inside std::int64_t for the conversion
      // below.
      if (extents[d] > hsize_t{1} << 40)
        throw Failure(name, "is too large (" + std::to_string(extents[d]) + " along axis " +
                                std::to_string(d) + ")");
      shape[std::size_t(d)] = std::int64_t(extents[d]);
    }
    return dataset;
  }

  std::vector<double> Rows(const Handle& dataset, const StackShape& shape, const std::string& name,
                           std::int64_t first, std::int64_t count) const {
    // The selection spans all frames and all columns but just count rows. For 180 frames of 64 x
    // 128, first = 10 and count = 4 read 180 x 4 x 128 = 92160 values, packed without gaps because
    // the memory space has the selection's own shape.
    const hsize_t start[3] = {0, hsize_t(first), 0};
    const hsize_t extent[3] = {hsize_t(shape[0]), hsize_t(count), hsize_t(shape[2])};
    std::vector<double> values(std::size_t(shape[0] * count * shape[2]));
    const Handle file_space(H5Dget_space(dataset.Id()), H5Sclose);
    const Handle memory_space(H5Screate_simple(3, extent, nullptr), H5Sclose);
    const bool ok = file_space.Valid() && memory_space.Valid() &&
                    H5Sselect_hyperslab(file_space.Id(), H5S_SELECT_SET, start, nullptr, extent,
                                        nullptr) >= 0 &&
                    H5Dread(dataset.Id(), H5T_NATIVE_DOUBLE, memory_space.Id(), file_space.Id(),
                            H5P_DEFAULT, values.data()) >= 0;
    if (!ok)
      throw Failure(name, "rows " + std::to_string(first) + ":" + std::to_string(first + count) +
                              " cannot be read (a truncated or damaged file?)");
    return values;
  }

  std::string path_;
  // Declared before the datasets: members are destroyed in reverse order, so the datasets close
  // before their file.
  std::unique_ptr<Handle> file_;
  Handle data_{-1, H5Dclose}, white_{-1, H5Dclose}, dark_{-1, H5Dclose};
};

class TiffScan final : public ScanInput {
 public:
  TiffScan(const std::string& projections, const std::string& flats, const std::string& darks,
           std::vector<double> theta) {
    // The names are the options as typed, so that messages can point at the command line where the
    // HDF5 scan points at a dataset.
    names_ = {"--tiff '" + projections + "'", "--flats '" + flats + "'", "--darks '" + darks + "'",
              "--theta"};
    data_ = Read(projections, projections_);
    white_ = Read(flats, flats_);
    dark_ = Read(darks, darks_);
    theta_ = std::move(theta);
  }
  std::vector<double> ProjectionRows(std::int64_t first, std::int64_t count) override {
    return Rows(data_, projections_, first, count);
  }
  std::vector<double> FlatRows(std::int64_t first, std::int64_t count) override {
    return Rows(white_, flats_, first, count);
  }
  std::vector<double> DarkRows(std::int64_t first, std::int64_t count) override {
    return Rows(dark_, darks_, first, count);
  }

 private:
  // Turns the reader's own error into the UsageFailure that ScanInput promises. The stack itself
  // goes on return; its values and its shape remain.
  static std::vector<double> Read(const std::string& path, StackShape& shape) {
    try {
      const files::TiffStack stack = files::ReadTiffStack(path);
      shape = {stack.pages, stack.rows, stack.columns};
      return stack.Values();
    } catch (const files::TiffStackError& e) {
      throw UsageFailure(e.what());
    }
  }
  static std::vector<double> Rows(const std::vector<double>& all, const StackShape& shape,
                                  std::int64_t first, std::int64_t count) {
    std::vector<double> values;
    values.reserve(std::size_t(shape[0] * count * shape[2]));
    for (std::int64_t f = 0; f < shape[0]; ++f) {
      // Frame f starts f * rows * columns into the stack. With 2 frames of 4 x 3, first = 1 and
      // count = 2, frame 1 is copied from (1 * 4 + 1) * 3 = 15, six values long. The caller keeps
      // first + count within the rows; no test is made here.
      const auto from = all.begin() + std::ptrdiff_t((f * shape[1] + first) * shape[2]);
      values.insert(values.end(), from, from + std::ptrdiff_t(count * shape[2]));
    }
    return values;
  }
  std::vector<double> data_, white_, dark_;
};

}  // namespace

std::unique_ptr<ScanInput> OpenDataExchange(const std::string& path) {
  return std::make_unique<DataExchange>(path);
}

// theta is taken by value and moved down into the scan, so a caller that moves it in pays for no
// copy.
std::unique_ptr<ScanInput> OpenTiffScan(const std::string& projections, const std::string& flats,
                                        const std::string& darks, std::vector<double> theta) {
  return std::make_unique<TiffScan>(projections, flats, darks, std::move(theta));
}

}  // namespace pelimor::cli
