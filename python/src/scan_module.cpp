// pelimor._core's measured-scan functions over NumPy arrays; pelimor/_scan.py reads the files
// and maps the slices over Dask.
#include "scan_module.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/tiff_stack.h"
#include "tomography/geometry/beam.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/memory.h"
#include "tomography/runtime/work.h"
#include "tomography/scan/flat_field.h"
#include "tomography/scan/outliers.h"
#include "tomography/scan/rotation_axis.h"
#include "tomography/scan/scan_error.h"
#include "tomography/scan/scan_slices.h"
#include "tomography/scan/stripes.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The vector's values as an array of shape, without a copy: the array owns the vector.
py::array_t<double> Owned(std::vector<double>&& values, const std::vector<py::ssize_t>& shape) {
  // The vector's buffer moves to the heap with its elements in place, so nothing is copied. The
  // capsule is the array's base object: its deleter frees the vector when the last array or view
  // that refers to it is gone.
  auto* owner = new std::vector<double>(std::move(values));
  const py::capsule free(owner, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  // Passing the capsule as base is what stops pybind11 from copying the data. With a shape and no
  // strides the layout is C order, the same as in Values.
  return py::array_t<double>(shape, owner->data(), free);
}

// A copy of the array's values: NumPy buffers need not be aligned for doubles.
struct Values {
  // The extents as NumPy gave them. Functions that change the values in place hand the same shape
  // back with the result.
  std::vector<py::ssize_t> shape;
  // Flat and in C order, since InArray converts to a contiguous layout: element (i, j, k) lies at
  // (i * shape[1] + j) * shape[2] + k.
  std::vector<double> values;
};

// Checks the number of dimensions, copies the buffer and rejects NaN and infinity, so code past
// this point can index shape and compute without testing again. It needs the GIL, so callers
// finish with it before they release the lock. Both dimension limits are inclusive.
Values ValuesOf(const InArray& array, std::string_view what, py::ssize_t low_ndim,
                py::ssize_t high_ndim) {
  const py::buffer_info info = array.request();
  // This comes before the copy because callers index shape directly: Stack reads three extents,
  // and PerImage the last two.
  if (info.ndim < low_ndim || info.ndim > high_ndim)
    throw std::invalid_argument(std::string(what) + " must have " + std::to_string(low_ndim) +
                                (low_ndim == high_ndim ? "" : " or " + std::to_string(high_ndim)) +
                                " dimensions, not " + std::to_string(info.ndim));
  Values v{info.shape, {}};
  // The product starts at 1 and becomes 0 as soon as one extent is 0; shape (2, 3, 4) gives 24.
  std::size_t size = 1;
  for (const py::ssize_t extent : info.shape)
    size *= std::size_t(extent);
  v.values.resize(size);
  // An empty vector may hold a null data pointer, which memcpy must not receive even for a count
  // of 0.
  if (size > 0)
    std::memcpy(v.values.data(), info.ptr, size * sizeof(double));
  // The element in the message is the flat index: in shape (2, 3, 4), element 17 is (1, 1, 1), as
  // 12 + 4 + 1.
  for (std::size_t j = 0; j < size; ++j) {
    if (!std::isfinite(v.values[j]))
      throw std::invalid_argument(std::string(what) + " must be finite numbers; element " +
                                  std::to_string(j) + " is not");
  }
  return v;
}

// Reads three extents without a check, so v must come from ValuesOf called with limits 3 and 3.
StackShape Stack(const Values& v) {
  return {v.shape[0], v.shape[1], v.shape[2]};
}

// Copies the angles and checks that they are 1-D and finite. Their number is not compared with the
// views here: FindCenterOf does that itself, and ReconstructScanOf passes them on to
// CheckScanShapes.
std::vector<double> Theta(const InArray& theta) {
  const py::buffer_info info = theta.request();
  if (info.ndim != 1)
    throw std::invalid_argument("theta must be 1-D, degrees, one per view");
  const auto* p = static_cast<const double*>(info.ptr);
  std::vector<double> degrees(p, p + info.shape[0]);
  for (std::size_t v = 0; v < degrees.size(); ++v) {
    if (!std::isfinite(degrees[v]))
      throw std::invalid_argument("theta[" + std::to_string(v) + "] is not a finite angle");
  }
  return degrees;
}

// An unknown name comes back as an empty optional and is raised as invalid_argument, which
// pybind11 turns into a ValueError in Python. The other name lookups here follow the same pattern.
FieldAverage AverageArgument(const std::string& name) {
  const std::optional<FieldAverage> average = FieldAverageFromName(name);
  if (!average)
    throw std::invalid_argument("average needs 'mean' or 'median', not '" + name + "'");
  return *average;
}

// No name and an unknown name differ: None from Python means no stripe removal, while a misspelt
// name is an error. RemoveStripesOf passes a plain string, so there a name is present.
StripeMethod StripeArgument(const std::optional<std::string>& name) {
  if (!name)
    return StripeMethod::kNone;
  const std::optional<StripeMethod> method = StripeMethodFromName(*name);
  if (!method)
    throw std::invalid_argument("remove_stripes needs one of " + std::string(StripeMethodNames()) +
                                ", not '" + *name + "'");
  return *method;
}

void CheckSize(std::int32_t size, std::string_view what) {
  // An odd window has a middle element: 3 and 5 pass, 1 and 4 do not. Negative sizes already fail
  // the first test, so the sign of the remainder never matters.
  if (size < 3 || size % 2 == 0)
    throw std::invalid_argument(std::string(what) + " must be odd and at least 3, not " +
                                std::to_string(size));
}

// The (frames, rows, columns) fields averaged per pixel: (rows, columns).
std::vector<double> Averaged(const Values& fields, FieldAverage average) {
  return AverageFrames(fields.values, fields.shape[0], average);
}

py::array_t<double> AverageFieldsOf(const InArray& frames, const std::string& average) {
  const Values v = ValuesOf(frames, "the fields", 3, 3);
  // With no frame there is no mean or median to take, so an empty stack is stopped before
  // AverageFrames.
  if (v.shape[0] < 1)
    throw std::invalid_argument("the fields hold no frame");
  return Owned(Averaged(v, AverageArgument(average)), {v.shape[1], v.shape[2]});
}

// The pixels normalize mends, as a RuntimeWarning: their count and the first few.
void WarnBadPixels(const std::vector<BadFlatPixel>& bad, const ScanNames& names) {
  // Needs the GIL, since it calls the Python warning machinery; both callers run it before their
  // parallel work starts.
  if (bad.empty())
    return;
  std::string text = std::to_string(bad.size()) + (bad.size() == 1 ? " pixel" : " pixels") +
                     " of " + names.flats + " not above " + names.darks +
                     ", set from their row's neighbours:";
  // At most eight positions are written out, so a dead region does not flood the message: with 10
  // pixels the text gives the count 10, eight positions and then the dots.
  for (std::size_t j = 0; j < std::min<std::size_t>(bad.size(), 8); ++j)
    text +=
        " (row " + std::to_string(bad[j].row) + ", column " + std::to_string(bad[j].column) + ")";
  if (bad.size() > 8)
    text += " ...";
  // When the user's warning filter turns warnings into errors, this call returns nonzero with the
  // Python exception already set. error_already_set carries that exception out, so the call stops
  // before any further work.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0)
    throw py::error_already_set();
}

// Works on its own copy of the projections, overwrites that copy view by view and returns it, so
// the caller's array stays as it was.
py::array_t<double> NormalizeOf(const InArray& projections, const InArray& flats,
                                const InArray& darks, const std::string& average) {
  Values p = ValuesOf(projections, "projections", 3, 3);
  const Values f = ValuesOf(flats, "flats", 3, 3);
  const Values d = ValuesOf(darks, "darks", 3, 3);
  const FieldAverage how = AverageArgument(average);
  // Normalizing uses no angles, but CheckScanShapes takes them; one zero per view gives it a count
  // that agrees with the projections.
  const std::vector<double> theta(std::size_t(p.shape[0]), 0.0);
  CheckScanShapes(Stack(p), Stack(f), Stack(d), theta);
  const std::vector<double> flat = Averaged(f, how), dark = Averaged(d, how);
  WarnBadPixels(FindBadFlatPixels(flat, dark, p.shape[1], p.shape[2]), ScanNames{});
  {
    // The lock is released only inside this block. It is taken again at the closing brace, before
    // Owned creates Python objects, and also when a step throws.
    const py::gil_scoped_release release;
    const std::size_t pixels = std::size_t(p.shape[1] * p.shape[2]);
    const std::int64_t views = p.shape[0];
    // Each view on its own: the same values on any number of threads.
    RunSteps(views, {0, {}, nullptr}, [&](std::int64_t v) {
      // View v covers the elements from v * pixels up to (v + 1) * pixels, so no two steps write
      // the same element. With 4 rows and 5 columns, view 2 is 40 to 59.
      Normalize(std::span<double>(p.values).subspan(std::size_t(v) * pixels, pixels), flat, dark,
                p.shape[1], p.shape[2]);
    });
  }
  // Only the values are moved from; p.shape is still intact when it is read here.
  return Owned(std::move(p.values), p.shape);
}

// (row, column) of each pixel that normalize repairs.
py::array_t<std::int64_t> BadFlatPixelsOf(const InArray& flats, const InArray& darks,
                                          const std::string& average) {
  // Uses the same averaging and the same FindBadFlatPixels call as NormalizeOf, so for equal
  // flats, darks and average the table lists the pixels that function warns about.
  const Values f = ValuesOf(flats, "flats", 3, 3);
  const Values d = ValuesOf(darks, "darks", 3, 3);
  const FieldAverage how = AverageArgument(average);
  const std::vector<double> theta(1, 0.0);
  // There are no projections here, so one view of the flats' own size stands in for them, with one
  // angle to match.
  CheckScanShapes({1, f.shape[1], f.shape[2]}, Stack(f), Stack(d), theta);
  const std::vector<BadFlatPixel> bad =
      FindBadFlatPixels(Averaged(f, how), Averaged(d, how), f.shape[1], f.shape[2]);
  // One line per pixel and two columns; with no bad pixel the table has shape (0, 2), so callers
  // can still index its columns.
  py::array_t<std::int64_t> table({py::ssize_t(bad.size()), py::ssize_t(2)});
  // The number of dimensions and writability are checked once here; the element writes below have
  // no bounds check and rely on j staying under bad.size().
  auto out = table.mutable_unchecked<2>();
  for (std::size_t j = 0; j < bad.size(); ++j) {
    out(py::ssize_t(j), 0) = bad[j].row;
    out(py::ssize_t(j), 1) = bad[j].column;
  }
  return table;
}

py::array_t<double> MinusLogOf(const InArray& values, double floor) {
  // Written as a negation so that NaN, for which every comparison is false, is rejected too;
  // isfinite then catches infinity.
  if (!(floor > 0) || !std::isfinite(floor))
    throw std::invalid_argument("floor must be a positive number");
  // The work is element by element, so the shape is only carried through to the result. A 0-D
  // array is refused.
  Values v = ValuesOf(values, "values", 1, 32);
  {
    const py::gil_scoped_release release;
    const std::size_t chunk = std::size_t{1} << 16;
    // Rounds up so that a partly filled last chunk is counted: 150000 values give 3 chunks, the
    // last with 18928 values. An empty array gives 0 chunks and no step runs.
    const auto chunks = std::int64_t((v.values.size() + chunk - 1) / chunk);
    RunSteps(chunks, {0, {}, nullptr}, [&](std::int64_t j) {
      const std::size_t first = std::size_t(j) * chunk;
      // The last chunk is cut to the values that remain; a full-length subspan would run past the
      // end of the vector.
      MinusLog(std::span<double>(v.values).subspan(first, std::min(chunk, v.values.size() - first)),
               floor);
    });
  }
  return Owned(std::move(v.values), v.shape);
}

// Each image of the last two axes.
template <typename Each>
py::array_t<double> PerImage(Values v, const Each& each) {
  // The array needs at least two axes, which both callers ensure through ValuesOf. The callback
  // runs without the GIL, so it must not touch Python objects.
  const py::ssize_t nd = py::ssize_t(v.shape.size());
  // Counted from the end, so one image and a stack take the same path: shape (10, 4, 5) gives ten
  // calls with 4 rows and 5 columns, shape (4, 5) gives one.
  const std::int64_t rows = v.shape[std::size_t(nd - 2)], columns = v.shape[std::size_t(nd - 1)];
  const std::size_t pixels = std::size_t(rows * columns);
  {
    const py::gil_scoped_release release;
    // Testing pixels first matters because a step of 0 would never move start forward.
    for (std::size_t start = 0; pixels > 0 && start < v.values.size(); start += pixels)
      each(std::span<double>(v.values).subspan(start, pixels), rows, columns);
  }
  return Owned(std::move(v.values), v.shape);
}

py::array_t<double> RemoveOutliersOf(const InArray& images, double threshold, std::int32_t size) {
  // The negated test rejects NaN as well as negative thresholds, while 0 itself is allowed.
  if (!(threshold >= 0) || !std::isfinite(threshold))
    throw std::invalid_argument("threshold must be a finite number, 0 or more");
  CheckSize(size, "size");
  return PerImage(ValuesOf(images, "images", 2, 3),
                  [&](std::span<double> image, std::int64_t rows, std::int64_t columns) {
                    RemoveOutliers(image, rows, columns, size, threshold);
                  });
}

py::array_t<double> RemoveStripesOf(const InArray& data, const std::string& method,
                                    std::int32_t size) {
  const StripeMethod how = StripeArgument(method);
  CheckSize(size, "size");
  Values v = ValuesOf(data, "the sinogram", 2, 3);
  // A 2-D array is one sinogram of (views, columns), which PerImage handles as a single image. A
  // 3-D array cannot go that way: its last two axes form one view, while a sinogram is one row
  // taken across all views.
  if (v.shape.size() == 2)
    return PerImage(std::move(v),
                    [&](std::span<double> s, std::int64_t views, std::int64_t columns) {
                      RemoveStripes(how, s, views, columns, size);
                    });
  // (views, rows, columns): each row's sinogram.
  const std::int64_t views = v.shape[0], rows = v.shape[1], columns = v.shape[2];
  {
    const py::gil_scoped_release release;
    RunSteps(rows, {0, {}, nullptr}, [&](std::int64_t r) {
      // A row's lines lie rows * columns elements apart in the stack, so each step gathers them
      // into a contiguous buffer of its own.
      std::vector<double> sinogram(std::size_t(views * columns));
      // Line k of the sinogram is row r of view k. With 4 rows and 5 columns, view 2 and row 3
      // start at (2 * 4 + 3) * 5 = 55 in the stack and at 10 in the buffer.
      for (std::int64_t k = 0; k < views; ++k)
        std::copy_n(v.values.begin() + (k * rows + r) * columns, columns,
                    sinogram.begin() + k * columns);
      RemoveStripes(how, sinogram, views, columns, size);
      // Writes each line back to where it was read. Different rows touch different elements, so
      // the steps do not overlap.
      for (std::int64_t k = 0; k < views; ++k)
        std::copy_n(sinogram.begin() + k * columns, columns,
                    v.values.begin() + (k * rows + r) * columns);
    });
  }
  return Owned(std::move(v.values), v.shape);
}

CenterMethod CenterMethodArgument(const std::string& name) {
  const std::optional<CenterMethod> method = CenterMethodFromName(name);
  if (!method)
    throw std::invalid_argument("method needs 'auto', 'registration' or 'search', not '" + name +
                                "'");
  return *method;
}

// All arguments are checked and copied before the watch starts, so bad input fails before any
// search. The centre is the value that the lambda returns through Run.
double FindCenterOf(const InArray& sinogram, const InArray& theta, const std::string& method,
                    std::optional<double> start, double radius, std::optional<int> threads,
                    bool progress) {
  const Values s = ValuesOf(sinogram, "the sinogram", 2, 2);
  const std::vector<double> degrees = Theta(theta);
  // Angles and views are paired by index, so their counts must agree before either finder runs.
  if (py::ssize_t(degrees.size()) != s.shape[0])
    throw std::invalid_argument("theta holds " + std::to_string(degrees.size()) +
                                " angles; the sinogram has " + std::to_string(s.shape[0]) +
                                " views");
  const CenterMethod how = CenterMethodArgument(method);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(progress ? std::optional<std::string>("centre") : std::nullopt);
  return watch.Run([&] {
    // A start value selects the search whatever the method says: start=63.5 with the default
    // 'registration' still searches. The method name must be valid even then, and radius has an
    // effect only on this path.
    if (how == CenterMethod::kSearch || start)
      return FindCenterBySearch(s.values, s.shape[0], s.shape[1], degrees, {start, radius},
                                watch.Work(thread_count));
    return FindCenter(s.values, s.shape[0], s.shape[1], degrees, how, watch.Work(thread_count));
  });
}

// Carries the arguments from the Python binding to ReconstructScanOf, which checks them.
// RegisterScan fills it by position, so the field order must match that braced list; swapping two
// neighbouring strings would still compile.
struct ScanArguments {
  // Half-open, first to last without last; with no value, all rows are reconstructed.
  std::optional<std::pair<std::int64_t, std::int64_t>> rows;  // of the arrays given
  // When empty, the centre is found from the data, using centerMethod.
  std::optional<double> center;
  std::string centerMethod;
  std::string average;
  std::optional<double> outlierThreshold;
  std::int32_t outlierSize;
  std::optional<std::string> stripes;
  std::int32_t stripeSize;
  std::string method;
  // Has a lower limit only for iterative methods; the others accept whatever value is passed.
  int iterations;
  std::string filter;
  std::string interpolation;
};

// (volume, centre) of the rows of projections; the messages name the Data Exchange datasets
// when the arrays came from a file.
py::tuple ReconstructScanOf(const InArray& projections, const InArray& flats, const InArray& darks,
                            const InArray& theta, const ScanArguments& a, bool dxchange_names,
                            std::optional<int> threads, bool progress) {
  // Works in a fixed order: copy and check the inputs, average the fields, warn about bad pixels,
  // check memory, then find the centre and reconstruct row by row. Everything that raises a Python
  // warning comes before Run.
  const Values p = ValuesOf(projections, "projections", 3, 3);
  const Values f = ValuesOf(flats, "flats", 3, 3);
  const Values d = ValuesOf(darks, "darks", 3, 3);
  const std::vector<double> degrees = Theta(theta);
  CheckScanShapes(Stack(p), Stack(f), Stack(d), degrees,
                  dxchange_names ? DataExchangeNames() : ScanNames{});
  ScanPreprocessing prep;
  prep.average = AverageArgument(a.average);
  prep.outlierThreshold = a.outlierThreshold;
  prep.outlierSize = a.outlierSize;
  prep.stripes = StripeArgument(a.stripes);
  prep.stripeSize = a.stripeSize;
  CheckPreprocessing(prep);
  // Checked even when a.center is given, so a misspelt method is reported rather than ignored.
  const CenterMethod center_method = CenterMethodArgument(a.centerMethod);
  const std::optional<Method> method = MethodFromName(a.method);
  if (!method)
    throw std::invalid_argument(
        "method needs bp, fbp, sirt, art, sart, cgls, mlem, osem or tv, not '" + a.method + "'");
  ReconstructionOptions options;
  if (IsIterative(*method) && a.iterations < 1)
    throw std::invalid_argument("iterations needs at least 1, not " + std::to_string(a.iterations));
  options.iterations = a.iterations;
  // As the tool's: sart's floor at 0.
  options.iterative.nonNegative = DefaultNonNegative(*method);
  const std::optional<Filter> filter = FilterFromName(a.filter);
  if (!filter)
    throw std::invalid_argument("filter needs one of " + std::string(FilterNames()) + ", not '" +
                                a.filter + "'");
  options.filter = *filter;
  const std::optional<Interpolation> interpolation = InterpolationFromName(a.interpolation);
  if (!interpolation)
    throw std::invalid_argument("interpolation needs one of " + std::string(InterpolationNames()) +
                                ", not '" + a.interpolation + "'");
  options.interpolation = *interpolation;
  if (a.center && !std::isfinite(*a.center))
    throw std::invalid_argument("center must be a finite column");
  const std::int64_t rows = p.shape[1], columns = p.shape[2], views = p.shape[0];
  // The rows count within the arrays passed in, not within a larger file they may have been cut
  // from.
  const RowRange range = a.rows ? RowRange{a.rows->first, a.rows->second} : RowRange{0, rows};
  // With 10 rows, (8, 10) passes and means rows 8 and 9, while (8, 11) and the empty (8, 8) fail.
  // Projections without rows also end here, as their default range is (0, 0).
  if (range.first < 0 || range.last > rows || range.first >= range.last)
    throw std::invalid_argument("slices holds no row of the " + std::to_string(rows) + " rows");
  const int thread_count = ThreadsArgument(threads);
  const FieldAverage how = prep.average;
  // Averaged once for the full field and then shared by the centre search and every slice.
  const std::vector<double> flat = Averaged(f, how), dark = Averaged(d, how);
  const ScanRows block{views, rows, columns, 0, p.values, flat, dark};
  // If the warning filter raises, the call ends here, before the centre search and the first
  // slice.
  WarnBadPixels(BadFlatPixelsOf(block), dxchange_names ? DataExchangeNames() : ScanNames{});
  const std::int64_t count = range.last - range.first;
  // The arrays are in memory already; what the run adds is checked before any work.
  const std::uint64_t needed = ScanMemoryBytes(views, columns, 0, 0, 0, count);
  const std::uint64_t available = AvailableMemoryBytes();
  // An available amount of 0 skips the check instead of refusing every scan.
  if (available > 0 && needed > available)
    throw std::invalid_argument("the " + std::to_string(count) + " slices would take about " +
                                MebibyteText(needed) + ", more than the " +
                                MebibyteText(available) + " available; fewer slices would fit");
  Watch watch(progress ? std::optional<std::string>("scan") : std::nullopt);
  // Volume and centre live outside the lambda because it fills them by reference and they are
  // needed after Run ends.
  std::vector<double> volume;
  double center = 0;
  watch.Run([&] {
    WorkOptions work = watch.Work(thread_count);
    // A given centre is used as it is. Otherwise one row, picked by CenterRow from the requested
    // range, decides the centre for all slices, and the cancel flag is passed on so the search can
    // be stopped too.
    center = a.center ? *a.center
                      : FindScanCenter(block, CenterRow(range), prep, degrees, center_method,
                                       {thread_count, {}, work.cancel});
    // The inner work gets the threads and the cancel flag but not the watch's progress, which the
    // loop below reports in whole slices.
    options.work = {thread_count, {}, work.cancel};
    // Built once, since columns, angles, centre and options are the same for every slice; only the
    // sinogram changes.
    const ScanReconstructor reconstructor(columns, degrees, center, *method, options);
    // Each slice is columns by columns, so 10 slices of 512 columns reserve 2621440 values.
    // Reserving up front avoids regrowth, which would briefly hold the old and the new buffer
    // together.
    volume.reserve(std::size_t(count * columns * columns));
    for (std::int64_t r = range.first; r < range.last; ++r) {
      // Looked at before each slice. Throwing leaves Run without a result, so a partly filled
      // volume is never returned.
      if (Cancelled(work))
        throw WorkCancelled();
      // Each sinogram is prepared from the raw rows just before its slice, so the corrected data
      // of the other rows is not held at the same time.
      const std::vector<double> slice = reconstructor.Slice(ScanSinogram(block, r, prep));
      volume.insert(volume.end(), slice.begin(), slice.end());
      // The callback may be empty. It counts finished slices from 1: rows 8 to 10 report 1 of 2,
      // then 2 of 2.
      if (work.progress)
        work.progress(r - range.first + 1, count);
    }
    // The results are in volume and center; this value is not used.
    return 0;
  });
  // The centre is returned with the volume so that the caller learns the value when it was found
  // rather than given.
  return py::make_tuple(Owned(std::move(volume), {count, columns, columns}), center);
}

}  // namespace

void RegisterScan(py::module_& m) {
  using namespace pybind11::literals;
  // Gives the two library exceptions a ValueError with their own message. Any other exception
  // leaves the lambda uncaught, and pybind11 then tries the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure)
        std::rethrow_exception(failure);
    } catch (const ScanError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const files::TiffStackError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.def(
      "_read_tiff_stack",
      [](const std::string& path) {
        // Declared outside the inner block so that the file is read without the GIL, while the
        // Python objects below are made with it held.
        files::TiffStack stack;
        {
          const py::gil_scoped_release release;
          stack = files::ReadTiffStack(path);
        }
        // Returns the raw bytes, the dtype and (pages, rows, columns), from which the Python side
        // can build the array.
        return py::make_tuple(py::bytes(stack.bytes), stack.dtype,
                              py::make_tuple(stack.pages, stack.rows, stack.columns));
      },
      "path"_a);
  m.def(
      "_row_range",
      [](const std::string& text, std::int64_t rows, const std::string& option) {
        const RowRange range = ParseRowRange(text, rows, option);
        return py::make_tuple(range.first, range.last);
      },
      "text"_a, "rows"_a, "option"_a);
  m.def("average_fields", &AverageFieldsOf, "frames"_a, "average"_a = "mean");
  m.def("normalize", &NormalizeOf, "projections"_a, "flats"_a, "darks"_a, "average"_a = "mean");
  m.def("bad_flat_pixels", &BadFlatPixelsOf, "flats"_a, "darks"_a, "average"_a = "mean");
  m.def("minus_log", &MinusLogOf, "values"_a, "floor"_a = kMinTransmission);
  m.def("remove_outliers", &RemoveOutliersOf, "images"_a, "threshold"_a, "size"_a = 3);
  m.def("remove_stripes", &RemoveStripesOf, "sinogram"_a, "method"_a = "sorting",
        "size"_a = kDefaultStripeSize);
  m.def("find_center", &FindCenterOf, "sinogram"_a, "theta"_a, "method"_a = "registration",
        "start"_a = py::none(), "radius"_a = 5.0, "threads"_a = py::none(), "progress"_a = false);
  // No argument has a default here, so the Python caller must supply each one, with None for the
  // optional ones.
  m.def(
      "_reconstruct_scan",
      [](const InArray& projections, const InArray& flats, const InArray& darks,
         const InArray& theta, std::optional<std::pair<std::int64_t, std::int64_t>> rows,
         std::optional<double> center, std::string center_method, std::string average,
         std::optional<double> outlier_threshold, std::int32_t outlier_size,
         std::optional<std::string> stripes, std::int32_t stripe_size, std::string method,
         int iterations, std::string filter, std::string interpolation, bool dxchange_names,
         std::optional<int> threads, bool progress) {
        // Positional, in the field order of ScanArguments; a new field needs its place in both
        // lists and in the lambda's parameters.
        const ScanArguments arguments{rows,
                                      center,
                                      std::move(center_method),
                                      std::move(average),
                                      outlier_threshold,
                                      outlier_size,
                                      std::move(stripes),
                                      stripe_size,
                                      std::move(method),
                                      iterations,
                                      std::move(filter),
                                      std::move(interpolation)};
        return ReconstructScanOf(projections, flats, darks, theta, arguments, dxchange_names,
                                 threads, progress);
      },
      "projections"_a, "flats"_a, "darks"_a, "theta"_a, "rows"_a, "center"_a, "center_method"_a,
      "average"_a, "outlier_threshold"_a, "outlier_size"_a, "stripes"_a, "stripe_size"_a,
      "method"_a, "iterations"_a, "filter"_a, "interpolation"_a, "dxchange_names"_a, "threads"_a,
      "progress"_a);
}

}  // namespace pelimor::python
