// The extension module pelimor._core: the exact core over NumPy arrays, with each function's
// signature and docstring. pelimor/__init__.py adds what is Python's own (SciPy's matrix,
// scikit-image's layout, Dask stacks, Python's texts for the pass).
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "pass/drawing_surface.h"
#include "pass/pass_fields.h"
#include "pass/projection.h"
#include "pass/values_file.h"
#include "scan_module.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/memory.h"
#include "version.h"
#include "volume_module.h"
#include "volume_reconstruction_binding.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

// Exposes the core's phantoms, ray sums, photon noise, system matrix and step-by-step pass to
// Python over NumPy arrays. The array functions share one path: the arguments are checked while
// the GIL is held, the computation runs through a Watch, and the result is returned in the shape
// the geometry gives. The pass takes its numbers as text instead and returns either a table of
// terms or one line of text. The module's init code at the end ties this together: it registers
// the exception translator and the record type, defines the functions, and calls the binders for
// geometry, reconstruction, scans and volumes.
constexpr const char* kPhantomDoc =
    R"doc(A test object sampled onto n x n cells, as an (n, n) float64 array.

name is "shepp-logan" (the modified Shepp-Logan head, Toft's contrast, values 0 to 1),
"disc" (1 inside radius 0.8), "square" (1 in [-0.5, 0.5]^2) or "cell" (1 in the cell
(n // 2, n // 2)). The grid spans [-1, 1] with y upward (row 0 is the top); each cell is
the mean of 4 x 4 points.
)doc";

constexpr const char* kAnalyticSinogramDoc =
    R"doc(The continuous phantom's exact line integral along every ray of geometry, (angles, rays).

phantom: "shepp-logan" (the modified Shepp-Logan head, Toft's contrast), "disc", "square"
or "cell", the same shapes phantom(name, n) averages over cells; values times pixels, as
sinogram gives. With detector_model="strip" each element takes the phantom's exact mass
over its strip divided by the strip's width, the mean of the line integrals across it.
Reconstructing from these rather than from sinogram(phantom(...)) avoids the
"inverse crime" of data made by the reconstruction's own discrete model.
)doc";

constexpr const char* kPhotonNoiseDoc =
    R"doc(The sums measured with photon noise, as sinogram --photons does.

Each ray counts N ~ Poisson(I0 exp(-u p)) photons plus Gaussian electronic noise of
electronic_noise counts, and reads back -ln(N / I0) / u, a count below 1 taken as 1.
u is attenuation_unit (None: default_attenuation_unit(geometry), 10 / (n block_length), so
that the head's longest ray lets about e^-3 of the photons through). Each ray has its own
generator seeded from (seed, angle, ray), so the result is the same on any number of
threads. When most rays through the object count at most one photon, a RuntimeWarning says
so.
)doc";

constexpr const char* kDefaultAttenuationUnitDoc =
    R"doc(The attenuation unit photon_noise takes when given none: 10 / (n block_length).)doc";

constexpr const char* kDefaultTvLambdaDoc =
    R"doc(The tv_lambda reconstruct takes when given none: 4 block_length^2 M / 90 for M angles.

With photons below 10^4 (noise added by photon_noise) the weight grows as
(10^4 / photons)^(1/4); reconstruct, which does not know the photons, takes photons=None.
)doc";

constexpr const char* kSinogramDoc =
    R"doc(Every ray sum of the beam: an (angles, rays) float64 array.

values: (n, n) cell values, row 0 at the top. Each sum adds value x chord (pixels) over
the cells the ray meets, in visiting order, in extended precision rounded to double at
each step: the same numbers, bit for bit, as `pelimor-cli sinogram` writes.
)doc";

// --- Work -------------------------------------------------------------------------------

Phantom PhantomArgument(const std::string& name) {
  const std::optional<Phantom> phantom = PhantomFromName(name);
  // std::invalid_argument needs no case in TranslateErrors, because pybind11 itself turns it into
  // ValueError.
  if (!phantom)
    throw std::invalid_argument("phantom needs one of " + std::string(PhantomNames()) + ", not '" +
                                name + "'");
  return *phantom;
}

py::array_t<double> AnalyticSinogramOf(const std::string& name, const BeamGeometry& g,
                                       std::optional<int> threads, bool progress) {
  // The name and the thread count are read before the Watch exists, so a wrong argument raises
  // before any work or progress bar starts.
  const Phantom phantom = PhantomArgument(name);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "analytic sinogram"));
  Sinogram sinogram =
      watch.Run([&] { return AnalyticSinogram(g, phantom, watch.Work(thread_count)); });
  // The flat values are read as one row per angle: with 180 angles of 256 rays, ray j of angle i
  // sits at i * 256 + j.
  return ToArray(std::move(sinogram.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

py::array_t<double> PhotonNoiseOf(const InArray& sums, const BeamGeometry& g, double photons,
                                  double electronic_noise, std::uint64_t seed,
                                  std::optional<double> attenuation_unit,
                                  std::optional<int> threads) {
  // The expected shape comes from the geometry, one row per angle and one column per ray, since
  // the sums carry no beam of their own.
  Sinogram sinogram{g, CheckedMatrix(sums, "sinogram", std::int32_t(g.angles.size()), g.rayCount)};
  const PhotonNoise noise{photons, electronic_noise, seed, attenuation_unit};
  CheckPhotonNoise(noise);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(false, "noise"));
  // WithPhotonNoise fills this through the pointer, so it must outlive the run and is read only
  // once the run has returned.
  NoiseSaturation saturation;
  Sinogram noisy = watch.Run(
      [&] { return WithPhotonNoise(sinogram, noise, watch.Work(thread_count), &saturation); });
  if (const std::optional<std::string> warning = SaturationWarning(saturation)) {
    // PyErr_WarnEx returns nonzero when a warnings filter makes the warning an error. The Python
    // exception is then already set, so it is thrown on as it stands and the noisy sums are
    // dropped.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warning->c_str(), 1) != 0)
      throw py::error_already_set();
  }
  return ToArray(std::move(noisy.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

py::array_t<double> SinogramOf(const InArray& values, const BeamGeometry& g,
                               std::optional<int> threads, bool progress) {
  // The cells are held in a vector of this function's own, so the computation does not read the
  // Python array while other Python threads may be writing to it.
  const std::vector<double> cells = CheckedMatrix(values, "values", g.cellCount, g.cellCount);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "sinogram"));
  Sinogram sinogram =
      watch.Run([&] { return ComputeSinogram(g, cells, watch.Work(thread_count)); });
  return ToArray(std::move(sinogram.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

// The CSR arrays (data, indices, indptr) and the shape; the three arrays share the matrix,
// which lives as long as any of them.
py::tuple SystemMatrixArrays(const BeamGeometry& g, std::optional<int> threads, bool progress) {
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "matrix"));
  // A failed allocation in the build arrives as OutOfMemory with the sizes in its text, and
  // TranslateErrors makes it a MemoryError.
  std::unique_ptr<SystemMatrix> matrix =
      watch.Run([&] { return BuildSharedMatrix(g, watch.Work(thread_count)); });
  SystemMatrix* a = matrix.release();
  // Python runs a capsule's destructor with the GIL held. Freeing the matrix touches no Python
  // object, so the GIL can be let go for the time it takes.
  const py::capsule owner(a, [](void* p) {
    const py::gil_scoped_release release;  // a large matrix's pages take a while to free
    delete static_cast<SystemMatrix*>(p);
  });
  // nonZeros entries can be read straight through the pointers only because BuildSharedMatrix has
  // compressed the matrix; otherwise the rows could have gaps between them.
  const py::ssize_t entries = a->nonZeros();
  // With a base object given, pybind11 wraps the memory instead of copying it, and the array holds
  // a reference to owner. Leaving owner out would copy the entries.
  py::array_t<double> data({entries}, a->valuePtr(), owner);
  py::array_t<int> indices({entries}, a->innerIndexPtr(), owner);
  // One more offset than there are rows: row r's entries lie from indptr[r] up to indptr[r + 1].
  // Rows of 2, 0 and 4 entries give 0, 2, 2, 6.
  py::array_t<int> indptr({py::ssize_t(a->outerSize()) + 1}, a->outerIndexPtr(), owner);
  return py::make_tuple(data, indices, indptr, py::make_tuple(a->rows(), a->cols()));
}

// --- The pass ---------------------------------------------------------------------------

struct TraceRow {
  // Counted from 1, where the core's terms count from 0.
  std::int32_t row, column;
  // TraceOf fills the record by position, so the order of these fields must match its initializer.
  // Swapping two doubles would still compile.
  double entry_x, entry_y, exit_x, exit_y, chord, product, running_sum;
};

// Reads the three numbers from text and computes either the line or the terms, as with_line says,
// not both. The overflow is only noted in the flag, because the caller must raise the Python
// warning with the GIL held and here it is released.
ProjectionResult Pass(const std::string& block_length, const std::string& n,
                      const std::string& angle,
                      std::optional<std::vector<std::vector<std::string>>> rows, bool with_line,
                      bool& overflowed) {
  PassFields fields;
  fields.blockLength = block_length;
  fields.cellCount = n;
  fields.angle = angle;
  const NumberFormat format{'.'};
  ProjectionRequest request = ReadPassFields(fields, format);
  request.withLine = with_line;
  request.withTerms = !with_line;
  // None and an empty list of rows give the same table.
  const ValueTable values(rows.value_or(std::vector<std::vector<std::string>>{}), "1");
  // ComputeProjection needs a surface to draw on, but nothing here reads a picture back.
  NoPicture surface;
  // Cleared first, because the callback can only set it.
  overflowed = false;
  // Released until the function returns. By now the arguments are C++ values and the callback
  // touches only the flag, so the computation needs nothing from Python.
  const py::gil_scoped_release release;
  return ComputeProjection(request, values, surface, [&] { overflowed = true; });
}

void WarnOverflow(bool overflowed) {
  if (overflowed)
    PyErr_WarnEx(PyExc_RuntimeWarning, "Count>3", 1);
}

py::array_t<TraceRow> TraceOf(const std::string& block_length, const std::string& n,
                              const std::string& angle,
                              std::optional<std::vector<std::vector<std::string>>> rows) {
  bool overflowed = false;
  const ProjectionResult result = Pass(block_length, n, angle, std::move(rows), false, overflowed);
  WarnOverflow(overflowed);
  py::array_t<TraceRow> table(py::ssize_t(result.terms.size()));
  // The unchecked view tests the number of dimensions once and skips the bounds check on each
  // write. That holds here because the table was sized from the same terms the loop runs over.
  auto out = table.mutable_unchecked<1>();
  for (std::size_t j = 0; j < result.terms.size(); ++j) {
    const Term& t = result.terms[j];
    // A term in the core's row 0, column 2 is reported as row 1, column 3.
    out(py::ssize_t(j)) = {t.row + 1, t.column + 1, t.entry.x, t.entry.y,   t.exit.x,
                           t.exit.y,  t.chord,      t.product, t.runningSum};
  }
  return table;
}

std::string PassLineOf(const std::string& block_length, const std::string& n,
                       const std::string& angle,
                       std::optional<std::vector<std::vector<std::string>>> rows) {
  bool overflowed = false;
  // Not const, so that the line can be moved out below.
  ProjectionResult result = Pass(block_length, n, angle, std::move(rows), true, overflowed);
  WarnOverflow(overflowed);
  // A member of a local is not moved implicitly on return, so without std::move the text would be
  // copied.
  return std::move(result.line);
}

// pybind11 calls this with an exception that left a bound function. One that no clause catches
// leaves by the rethrow, which is how pybind11 passes it to the next translator;
// std::invalid_argument and Python's own errors take that way.
void TranslateErrors(std::exception_ptr failure) {
  try {
    if (failure)
      std::rethrow_exception(failure);
  } catch (const GeometryError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const NumberTextError& e) {
    PyErr_SetString(PyExc_ValueError, WithFullStop(e.Message()).c_str());
  } catch (const WorkCancelled& e) {
    // Cancelled work surfaces as KeyboardInterrupt, so Ctrl-C during a long computation looks to
    // the caller like Ctrl-C in Python code.
    PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
  } catch (const OutOfMemory& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
  }
}

}  // namespace
}  // namespace pelimor::python

PYBIND11_MODULE(_core, m) {
  using namespace pelimor;
  using namespace pelimor::python;
  using namespace pybind11::literals;
  m.doc() = "The compiled core of pelimor; use the functions of the pelimor package.";
  m.attr("__version__") = std::string(kVersion);
  // pybind11 tries the translators registered last first, so this one sees an exception before the
  // built-in ones do.
  py::register_exception_translator(TranslateErrors);
  // NumPy must know the record before _trace makes its first table. A field added to TraceRow has
  // to be named here too, as these names become the columns' names.
  PYBIND11_NUMPY_DTYPE(TraceRow, row, column, entry_x, entry_y, exit_x, exit_y, chord, product,
                       running_sum);

  m.def(
      "phantom",
      [](const std::string& name, std::int32_t n) {
        const std::optional<Phantom> phantom = PhantomFromName(name);
        if (!phantom)
          throw std::invalid_argument("phantom needs one of " + std::string(PhantomNames()) +
                                      ", not '" + name + "'");
        // Checked before anything is sized by n x n. Being a GeometryError, it reaches Python as
        // ValueError.
        if (n < 1 || n > kMaxCellCount)
          throw GeometryError("The cell count must be from 1 to " + std::to_string(kMaxCellCount) +
                              " (it is " + std::to_string(n) + ")");
        return ToArray(MakePhantom(*phantom, n), {n, n});
      },
      "name"_a, "n"_a, kPhantomDoc);

  // pybind11 writes a function's signature when the function is defined, so types registered
  // beforehand appear in it under their Python names.
  BindGeometry(m);
  BindReconstruction(m);

  m.def("sinogram", &SinogramOf, "values"_a, "geometry"_a, "threads"_a = py::none(),
        "progress"_a = false, kSinogramDoc);
  m.def("analytic_sinogram", &AnalyticSinogramOf, "phantom"_a, "geometry"_a,
        "threads"_a = py::none(), "progress"_a = false, kAnalyticSinogramDoc);
  m.def("photon_noise", &PhotonNoiseOf, "sinogram"_a, "geometry"_a, "photons"_a,
        "electronic_noise"_a = 0.0, "seed"_a = 0, "attenuation_unit"_a = py::none(),
        "threads"_a = py::none(), kPhotonNoiseDoc);
  // Only the cell count and the block length enter, so beams that differ in their angles alone
  // share one unit: 100 cells of length 1 give 10 / 100 = 0.1.
  m.def(
      "default_attenuation_unit",
      [](const BeamGeometry& g) { return DefaultAttenuationUnit(g.cellCount, g.blockLength); },
      "geometry"_a, kDefaultAttenuationUnitDoc);
  // By the docstring's formula, block length 1 and 90 angles give 4, and 625 photons double that,
  // as (10000 / 625)^(1/4) = 2.
  m.def(
      "default_tv_lambda",
      [](const BeamGeometry& g, std::optional<double> photons) {
        return DefaultTvLambda(g, photons);
      },
      "geometry"_a, "photons"_a = py::none(), kDefaultTvLambdaDoc);
  m.def("_system_matrix_arrays", &SystemMatrixArrays, "geometry"_a, "threads"_a = py::none(),
        "progress"_a = false);
  // rows has no default in these two, so a caller without a table passes None.
  m.def("_trace", &TraceOf, "block_length"_a, "n"_a, "angle"_a, "rows"_a);
  m.def("_pass_line", &PassLineOf, "block_length"_a, "n"_a, "angle"_a, "rows"_a);
  RegisterScan(m);
  RegisterVolume(m);
  RegisterVolumeReconstruction(m);
}
