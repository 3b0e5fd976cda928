// Volumes from Python: the 3D geometries, their projections and backprojections, system
// matrix, phantoms, analytic projections and photon noise. pelimor/_volume.py wraps them.
#include "volume_module.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/phantom3d.h"
#include "tomography/projection/projector3d.h"
#include "tomography/projection/volume_noise.h"
#include "tomography/runtime/memory.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

// Checks what Python passes and hands it to the tomography library, returning the results as NumPy
// arrays. Small argument helpers turn loose Python values into shapes, angles, detectors and
// phantoms, and throw on what they can't read. A VolumeGeometry made by one of the beam functions
// is then the shared, read-only input of projection, backprojection, the matrix, analytic
// projections and noise. Those runs follow one path: arguments are checked first, array input is
// copied into a C++ vector, a Watch carries out the work, and the result takes its shape from the
// same geometry. Pickling goes by a flat tuple whose order State and FromState must share.
VolumeShape ShapeArgument(const py::object& shape) {
  // Python's bool is a subclass of int, so True would pass as a cube of side 1 without the second
  // test.
  if (py::isinstance<py::int_>(shape) && !py::isinstance<py::bool_>(shape)) {
    const auto n = shape.cast<long long>();
    // The side is clamped before it is narrowed to 32 bits. 4294967301 (2^32 + 5) would otherwise
    // wrap round to a plausible 5; clamped, it stays one past kMaxCellCount. A negative side such
    // as -7 becomes -1 and so stays invalid.
    const auto side = static_cast<std::int32_t>(std::clamp<long long>(n, -1, kMaxCellCount + 1));
    return {side, side, side};
  }
  const auto sides = shape.cast<std::vector<long long>>();
  if (sides.size() != 3)
    throw std::invalid_argument("shape must be n or (slices, rows, columns), not " +
                                std::string(py::str(shape)));
  auto side = [](long long v) {
    return static_cast<std::int32_t>(std::clamp<long long>(v, -1, kMaxCellCount + 1));
  };
  // The order is slices, rows, columns, the same as VolumeShapeOf gives for the arrays.
  return {side(sides[0]), side(sides[1]), side(sides[2])};
}

// Gives view angles in degrees from None, a count or a 1-D list. None and a count spread the views
// evenly over the turn from 0; a list is taken as it stands, in its own order and without regard
// to the turn.
std::vector<double> AnglesArgument(const py::object& angles, double turn) {
  std::vector<double> degrees;
  // With angles left as None there is one view a degree: 360 for a turn of 360, 180 for one of
  // 180.
  std::int64_t count = static_cast<std::int64_t>(turn);
  if (!angles.is_none() && py::isinstance<py::int_>(angles) && !py::isinstance<py::bool_>(angles)) {
    count = angles.cast<long long>();
    if (count < 1 || count > kMaxAngleCount)
      throw GeometryError("The number of angles must be from 1 to " +
                          std::to_string(kMaxAngleCount) + " (it is " + std::to_string(count) +
                          ")");
  } else if (!angles.is_none()) {
    const auto array = angles.cast<InArray>();
    const py::buffer_info info = array.request();
    if (info.ndim != 1)
      throw std::invalid_argument("angles must be a count or a 1-D list of degrees, not of shape " +
                                  ShapeText(info));
    const auto* values = static_cast<const double*>(info.ptr);
    // The braces pick the vector's iterator-range constructor, since pointers don't convert to
    // double. The values are copied, so the result doesn't depend on the NumPy array, which is
    // released on return.
    return {values, values + info.shape[0]};
  }
  // The end of the turn is left out, as it would repeat the first direction: 4 views over 180 give
  // 0, 45, 90 and 135. Multiplying before dividing, in long double, rounds once at the end instead
  // of adding up a rounded step.
  for (std::int64_t j = 0; j < count; ++j)
    degrees.push_back(static_cast<double>(static_cast<long double>(j) * turn / count));
  return degrees;
}

VolumeDetector DetectorArgument(const std::string& name) {
  const std::optional<VolumeDetector> detector = VolumeDetectorFromName(name);
  if (!detector)
    throw std::invalid_argument("detector must be 'flat' or 'cylindrical', not '" + name + "'");
  return *detector;
}

// Raises the library's coverage warning, if there is one, as a Python UserWarning. It calls the
// Python C API, so it must run on a thread that holds the GIL.
void WarnCoverage(const VolumeGeometry& g) {
  if (const std::optional<std::string> warning = VolumeCoverageWarning(g)) {
    // Stack level 1 would point at the Python function that called into this module; 2 points at
    // that function's caller. A nonzero return means the warning filters turned the warning into
    // an exception that is already set, so it has to be thrown on for Python to see it.
    if (PyErr_WarnEx(PyExc_UserWarning, warning->c_str(), 2) != 0)
      throw py::error_already_set();
  }
}

// Serves both to check incoming projections and to shape outgoing ones, so what Project returns is
// accepted by Backproject for the same geometry.
std::vector<py::ssize_t> ProjectionShape(const VolumeGeometry& g) {
  return {py::ssize_t(g.Views()), g.detectorRows, g.detectorColumns};
}

std::vector<py::ssize_t> VolumeShapeOf(const VolumeGeometry& g) {
  return {g.volume.slices, g.volume.rows, g.volume.columns};
}

// The text also feeds __hash__, so equal geometries have to give equal text. The view vectors are
// left out: two scans that differ in their vectors alone share a hash, and == has to tell them
// apart.
std::string Repr(const VolumeGeometry& g) {
  return "pelimor.VolumeGeometry(kind='" + std::string(VolumeBeamName(g.beam)) + "', detector='" +
         std::string(VolumeDetectorName(g.detector)) + "', volume_shape=(" +
         std::to_string(g.volume.slices) + ", " + std::to_string(g.volume.rows) + ", " +
         std::to_string(g.volume.columns) + "), block_length=" + std::to_string(g.blockLength) +
         ", shape=(" + std::to_string(g.Views()) + ", " + std::to_string(g.detectorRows) + ", " +
         std::to_string(g.detectorColumns) + "))";
}

// Flattens a geometry to plain values for pickling: 0 beam, 1 detector, 2 to 4 the volume's
// slices, rows and columns, 5 block length, 6 and 7 detector rows and columns, 8 the view vectors
// end to end. FromState reads by these positions, so the two must change together.
py::tuple State(const VolumeGeometry& g) {
  std::vector<double> flat;
  for (const ViewVector& v : g.vectors)
    flat.insert(flat.end(), v.begin(), v.end());
  return py::make_tuple(std::string(VolumeBeamName(g.beam)),
                        std::string(VolumeDetectorName(g.detector)), g.volume.slices, g.volume.rows,
                        g.volume.columns, g.blockLength, g.detectorRows, g.detectorColumns, flat);
}

// Rebuilds a geometry from State's tuple. The result comes from the stored vectors whatever
// function first made the geometry, so the distances, pitch and angles once asked for aren't
// needed. No coverage warning is raised again here.
VolumeGeometry FromState(const py::tuple& t) {
  if (t.size() != 9)
    throw std::runtime_error("not a pickled VolumeGeometry");
  const auto flat = t[8].cast<std::vector<double>>();
  // Each view takes 12 consecutive numbers: 24 values make 2 views, the second starting at offset
  // 12.
  std::vector<ViewVector> vectors(flat.size() / 12);
  for (std::size_t v = 0; v < vectors.size(); ++v)
    std::copy_n(flat.begin() + std::ptrdiff_t(12 * v), 12, vectors[v].begin());
  return MakeVectorGeometry(
      {t[2].cast<std::int32_t>(), t[3].cast<std::int32_t>(), t[4].cast<std::int32_t>()},
      t[5].cast<std::int32_t>(), std::move(vectors), t[6].cast<std::int32_t>(),
      t[7].cast<std::int32_t>(), *VolumeBeamFromName(t[0].cast<std::string>()),
      *VolumeDetectorFromName(t[1].cast<std::string>()));
}

// The run's arrays and buffers, and the copy of the caller's array it reads from.
void CheckFits(const VolumeGeometry& g, int threads, std::uint64_t copy_bytes) {
  CheckProjectionFits(ProjectionRunBytes(g, threads) + copy_bytes, AvailableMemoryBytes());
}

// Projects a volume to (views, rows, columns). The thread count and memory are settled before the
// array is copied, and the work reads the copy, not the caller's array.
py::array_t<double> Project(const InArray& volume, const VolumeGeometry& g,
                            std::optional<int> threads, bool progress) {
  const int thread_count = ThreadsArgument(threads);
  // The fit is tested before CheckedArray makes its copy, which is why 8 bytes a voxel are added
  // for a copy that doesn't exist yet. A thread count of 0 names no number to budget for, so 64
  // threads are reckoned instead.
  CheckFits(g, thread_count == 0 ? 64 : thread_count, 8 * std::uint64_t(g.volume.Voxels()));
  const std::vector<double> values = CheckedArray(volume, "volume", VolumeShapeOf(g));
  Watch watch(BarLabel(progress, "project"));
  std::vector<double> out =
      watch.Run([&] { return ProjectVolume(g, values, watch.Work(thread_count)); });
  return ToArray(std::move(out), ProjectionShape(g));
}

// The mirror of Project: the input is shaped and budgeted by rays, and the output has the volume's
// shape.
py::array_t<double> Backproject(const InArray& projections, const VolumeGeometry& g,
                                std::optional<int> threads, bool progress) {
  const int thread_count = ThreadsArgument(threads);
  CheckFits(g, thread_count == 0 ? 64 : thread_count, 8 * std::uint64_t(g.Rays()));
  const std::vector<double> values = CheckedArray(projections, "projections", ProjectionShape(g));
  Watch watch(BarLabel(progress, "backproject"));
  std::vector<double> out =
      watch.Run([&] { return BackprojectVolume(g, values, watch.Work(thread_count)); });
  return ToArray(std::move(out), VolumeShapeOf(g));
}

// Gives the system matrix as (data, indices, indptr, shape), the parts of a compressed sparse
// matrix. The three arrays look straight into the matrix's own memory, so a large matrix isn't
// held twice.
py::tuple MatrixArrays(const VolumeGeometry& g, std::optional<int> threads, bool progress) {
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "matrix"));
  // The matrix goes on the heap because it must outlive this call. If the build throws, no object
  // has been made yet and the language frees the allocation.
  auto* a = new SystemMatrix(watch.Run([&] {
    return BuildVolumeSystemMatrix(g, watch.Work(thread_count), AvailableMemoryBytes());
  }));
  // The capsule owns the matrix and each array holds a reference to it. The matrix is deleted once
  // the last of them is gone, so Python may keep indices and drop data. Without a base object,
  // pybind11 would copy the values instead.
  const py::capsule owner(a, [](void* p) { delete static_cast<SystemMatrix*>(p); });
  const py::ssize_t entries = a->nonZeros();
  py::array_t<double> data({entries}, a->valuePtr(), owner);
  py::array_t<int> indices({entries}, a->innerIndexPtr(), owner);
  // There is one more offset than outer vectors, as entry k and entry k + 1 bound vector k: 3
  // vectors need 4 offsets, the last equal to the number of entries.
  py::array_t<int> indptr({py::ssize_t(a->outerSize()) + 1}, a->outerIndexPtr(), owner);
  return py::make_tuple(data, indices, indptr, py::make_tuple(a->rows(), a->cols()));
}

Phantom3D PhantomArgument(const std::string& name) {
  const std::optional<Phantom3D> phantom = Phantom3DFromName(name);
  if (!phantom)
    throw std::invalid_argument("phantom3d needs one of " + std::string(Phantom3DNames()) +
                                ", not '" + name + "'");
  return *phantom;
}

}  // namespace

void RegisterVolume(py::module_& m) {
  using namespace pybind11::literals;
  // The class is registered before the functions that take it: pybind11 writes a function's
  // signature when it is defined, and an unregistered type would show in the docstring under its
  // C++ name.
  py::class_<VolumeGeometry>(m, "VolumeGeometry",
                             "A beam through a volume; see cone_beam, parallel_beam_3d and "
                             "vector_geometry.")
      .def_property_readonly(
          "kind", [](const VolumeGeometry& g) { return std::string(VolumeBeamName(g.beam)); },
          "'cone' or 'parallel'")
      .def_property_readonly(
          "detector",
          [](const VolumeGeometry& g) { return std::string(VolumeDetectorName(g.detector)); },
          "'flat' or 'cylindrical'")
      .def_property_readonly(
          "shape",
          [](const VolumeGeometry& g) {
            return py::make_tuple(g.Views(), g.detectorRows, g.detectorColumns);
          },
          "the projections' shape, (views, rows, columns)")
      .def_property_readonly(
          "volume_shape",
          [](const VolumeGeometry& g) {
            return py::make_tuple(g.volume.slices, g.volume.rows, g.volume.columns);
          },
          "the volume's shape, (slices, rows, columns)")
      .def_property_readonly(
          "detector_shape",
          [](const VolumeGeometry& g) { return py::make_tuple(g.detectorRows, g.detectorColumns); },
          "(rows, columns)")
      .def_readonly("block_length", &VolumeGeometry::blockLength, "voxel side in pixels, L")
      .def_property_readonly(
          "vectors",
          [](const VolumeGeometry& g) {
            // The vectors are gathered into a fresh array on each access, so writing to it in
            // Python leaves the geometry, and its hash, as they were.
            std::vector<double> flat;
            for (const ViewVector& v : g.vectors)
              flat.insert(flat.end(), v.begin(), v.end());
            return ToArray(std::move(flat), {py::ssize_t(g.Views()), 12});
          },
          "views x 12: source (a parallel beam: ray direction), detector centre, column step U, "
          "row step V, in pixels from the volume's centre")
      .def("to_json", &VolumeGeometryJson, "the geometry as pelimor-cli's --geometry-out writes it")
      .def("__repr__", &Repr)
      .def(
          "__eq__",
          [](const VolumeGeometry& a, const py::object& b) {
            // The type is tested first, so comparing with None or a foreign object gives False
            // instead of a failed cast.
            return py::isinstance<VolumeGeometry>(b) && a == b.cast<const VolumeGeometry&>();
          },
          py::is_operator())
      .def("__hash__", [](const VolumeGeometry& g) { return py::hash(py::str(Repr(g))); })
      // __reduce__ rather than py::pickle: protocols 0 and 1 would build the object through
      // object.__new__, which a pybind11 class refuses by aborting; and through a Python
      // function, which pickles by its name where a compiled one does not.
      .def("__reduce__", [](const VolumeGeometry& g) {
        // Unpickling calls the named function with the second tuple as its arguments. State is
        // wrapped in a tuple of its own so that it arrives as one argument and isn't spread over
        // nine.
        return py::make_tuple(py::module_::import("pelimor._volume").attr("_geometry_from_state"),
                              py::make_tuple(State(g)));
      });
  m.def("_volume_geometry", &FromState, "state"_a);

  m.def(
      "_cone_beam",
      [](const py::object& shape, std::int32_t block_length, const py::object& angles,
         std::optional<double> source_distance, std::optional<double> detector_distance,
         std::optional<std::pair<std::int32_t, std::int32_t>> detector_shape,
         std::optional<std::pair<double, double>> pitch, std::pair<double, double> offset,
         double helical_pitch, const std::string& detector) {
        ConeRequest request;
        // Cone views go over the full turn by default, since a diverging beam seen from the
        // opposite side follows different rays.
        request.angles = AnglesArgument(angles, 360);
        request.sourceDistance = source_distance;
        request.detectorDistance = detector_distance;
        // The optional settings are passed on unset, so MakeConeGeometry can tell a value left out
        // from one given.
        request.detectorShape = detector_shape;
        request.pitch = pitch;
        request.detectorOffset = offset;
        request.helicalPitch = helical_pitch;
        request.detector = DetectorArgument(detector);
        VolumeGeometry g = MakeConeGeometry(ShapeArgument(shape), block_length, request);
        // The warning comes after the geometry is made, as it is judged from the finished scan.
        // Where warnings are errors, the geometry is dropped and the caller gets the exception.
        WarnCoverage(g);
        return g;
      },
      "shape"_a, "block_length"_a, "angles"_a, "source_distance"_a, "detector_distance"_a,
      "detector_shape"_a, "pitch"_a, "detector_offset"_a, "helical_pitch"_a, "detector"_a);
  m.def(
      "_parallel_beam_3d",
      [](const py::object& shape, std::int32_t block_length, const py::object& angles,
         std::optional<std::pair<std::int32_t, std::int32_t>> detector_shape,
         std::optional<std::pair<double, double>> pitch, std::pair<double, double> offset) {
        ParallelRequest3D request;
        // Half a turn is enough by default: a parallel beam at 180 degrees more runs along the
        // same lines the other way.
        request.angles = AnglesArgument(angles, 180);
        request.detectorShape = detector_shape;
        request.pitch = pitch;
        request.detectorOffset = offset;
        VolumeGeometry g = MakeParallelGeometry3D(ShapeArgument(shape), block_length, request);
        WarnCoverage(g);
        return g;
      },
      "shape"_a, "block_length"_a, "angles"_a, "detector_shape"_a, "pitch"_a, "detector_offset"_a);
  m.def(
      "_vector_geometry",
      [](const py::object& shape, const InArray& vectors,
         std::pair<std::int32_t, std::int32_t> detector_shape, const std::string& kind,
         std::int32_t block_length) {
        const std::optional<VolumeBeam> beam = VolumeBeamFromName(kind);
        if (!beam)
          throw std::invalid_argument("kind must be 'cone' or 'parallel', not '" + kind + "'");
        const py::buffer_info info = vectors.request();
        // The number of dimensions is tested first because shape[1] exists only from two
        // dimensions on.
        if (info.ndim != 2 || info.shape[1] != 12)
          throw std::invalid_argument("vectors must have shape (views, 12), not " +
                                      ShapeText(info));
        // The number of views is taken from the array itself, so any count of rows passes this
        // shape check.
        const std::vector<double> flat = CheckedArray(vectors, "vectors", {info.shape[0], 12});
        std::vector<ViewVector> list(std::size_t(info.shape[0]));
        for (std::size_t v = 0; v < list.size(); ++v)
          std::copy_n(flat.begin() + std::ptrdiff_t(12 * v), 12, list[v].begin());
        // No detector kind is passed, so MakeVectorGeometry's default applies; FromState passes it
        // explicitly to restore the one that was pickled.
        VolumeGeometry g = MakeVectorGeometry(ShapeArgument(shape), block_length, std::move(list),
                                              detector_shape.first, detector_shape.second, *beam);
        WarnCoverage(g);
        return g;
      },
      "shape"_a, "vectors"_a, "detector_shape"_a, "kind"_a, "block_length"_a);
  // These bindings declare no default values, so a caller must pass every argument, None included
  // for threads.
  m.def("_project", &Project, "volume"_a, "geometry"_a, "threads"_a, "progress"_a);
  m.def("_backproject", &Backproject, "projections"_a, "geometry"_a, "threads"_a, "progress"_a);
  m.def("_volume_system_matrix_arrays", &MatrixArrays, "geometry"_a, "threads"_a, "progress"_a);
  m.def(
      "_phantom3d",
      [](const std::string& name, const py::object& shape, std::int32_t block_length) {
        // The shape and the name are read before the Watch starts, so a bad argument is reported
        // before any work. The same shape then fills the phantom and shapes the array.
        const VolumeShape s = ShapeArgument(shape);
        const Phantom3D phantom = PhantomArgument(name);
        Watch watch(std::nullopt);
        std::vector<double> values =
            watch.Run([&] { return MakePhantom3D(phantom, s, block_length, watch.Work(0)); });
        return ToArray(std::move(values), {s.slices, s.rows, s.columns});
      },
      "name"_a, "shape"_a, "block_length"_a);
  m.def(
      "_analytic_projections",
      [](const std::string& name, const VolumeGeometry& g, std::optional<int> threads) {
        const Phantom3D phantom = PhantomArgument(name);
        const int thread_count = ThreadsArgument(threads);
        Watch watch(std::nullopt);
        std::vector<double> out =
            watch.Run([&] { return AnalyticProjections(g, phantom, watch.Work(thread_count)); });
        // The result has the shape Project gives for this geometry, so the two can be compared
        // value by value.
        return ToArray(std::move(out), ProjectionShape(g));
      },
      "name"_a, "geometry"_a, "threads"_a);
  m.def(
      "_volume_photon_noise",
      [](const InArray& projections, const VolumeGeometry& g, double photons,
         double electronic_noise, std::uint64_t seed, std::optional<double> unit,
         std::optional<int> threads) {
        const std::vector<double> values =
            CheckedArray(projections, "projections", ProjectionShape(g));
        const PhotonNoise noise{photons, electronic_noise, seed, unit};
        // The noise settings are checked before the run starts. The projections passed in are left
        // alone: the noisy ones come back as a new array.
        CheckPhotonNoise(noise);
        const int thread_count = ThreadsArgument(threads);
        Watch watch(std::nullopt);
        std::vector<double> out = watch.Run(
            [&] { return ProjectionsWithPhotonNoise(g, values, noise, watch.Work(thread_count)); });
        return ToArray(std::move(out), ProjectionShape(g));
      },
      "projections"_a, "geometry"_a, "photons"_a, "electronic_noise"_a, "seed"_a,
      "attenuation_unit"_a, "threads"_a);
}

}  // namespace pelimor::python
