// The geometry: the beams' factories, their attributes, printing, comparing and pickling.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "tomography/files/geometry_json.h"
#include "tomography/geometry/beam.h"
#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/strip.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

// A count spreads over [0, turn): a half turn for a parallel beam, a whole one for a fan.
std::vector<Angle> AnglesArgument(const py::object& angles, long double turn = 180) {
  // None means one angle per degree of the turn: 180 for a parallel beam, 360 for a fan.
  if (angles.is_none())
    return EvenAngles(static_cast<std::int32_t>(turn), {}, turn);
  // Python's bool is a subclass of int, so True would otherwise count as one angle. It falls
  // through to the array conversion instead, becomes an array without dimensions and is refused
  // there.
  if (py::isinstance<py::int_>(angles) && !py::isinstance<py::bool_>(angles)) {
    // Read as long long so that the range check comes before the narrowing to int32_t.
    const auto count = angles.cast<long long>();
    if (count < 1 || count > kMaxAngleCount)
      throw GeometryError("The number of angles must be from 1 to " +
                          std::to_string(kMaxAngleCount) + " (it is " + std::to_string(count) +
                          ")");
    return EvenAngles(static_cast<std::int32_t>(count), {}, turn);
  }
  // The conversion takes lists, tuples and arrays of other number types alike, and gives
  // contiguous doubles that the loop can walk with a plain pointer.
  const auto array = angles.cast<InArray>();
  const py::buffer_info info = array.request();
  if (info.ndim != 1)
    throw std::invalid_argument("angles must be a count or a 1-D list of degrees, not of shape " +
                                ShapeText(info));
  std::vector<Angle> list;
  const auto* degrees = static_cast<const double*>(info.ptr);
  for (py::ssize_t j = 0; j < info.shape[0]; ++j) {
    if (!std::isfinite(degrees[j]))
      throw std::invalid_argument("angles must be finite degrees; [" + std::to_string(j) + "] is " +
                                  ShortestText(degrees[j]));
    // An Angle carries its text beside its number. The text is made from the double here, so 22.5
    // becomes {"22.5", 22.5}. An empty list comes out as an empty vector; this function does not
    // refuse it.
    list.push_back({ShortestText(degrees[j]), degrees[j]});
  }
  return list;
}

// Serves both parallel_beam and the pickled tuples, so an unknown name gives the same ValueError
// from either.
RaysFrom RaysFromArgument(const std::string& name) {
  const std::optional<RaysFrom> rays_from = RaysFromFromName(name);
  if (!rays_from)
    throw std::invalid_argument("rays_from needs 'nominal' or 'pass', not '" + name + "'");
  return *rays_from;
}

// Builds a new array on each access, so writing into the result does not change the geometry.
py::array_t<double> AngleDegrees(const BeamGeometry& g) {
  std::vector<double> degrees;
  for (const Angle& angle : g.angles)
    degrees.push_back(angle.degrees);
  return ToArray(std::move(degrees), {py::ssize_t(g.angles.size())});
}

// Asks RayOffset for each ray rather than repeating its formula, so the detector offset and the
// units are settled in one place. Like AngleDegrees, it returns a fresh array.
py::array_t<double> RayOffsets(const BeamGeometry& g) {
  std::vector<double> offsets;
  for (std::int32_t k = 0; k < g.rayCount; ++k)
    offsets.push_back(static_cast<double>(RayOffset(g, k)));
  return ToArray(std::move(offsets), {py::ssize_t(g.rayCount)});
}

// detector_offset= or center= (the axis's column); both at once cannot agree by chance.
BeamGeometry WithOffsetArguments(BeamGeometry g, std::optional<double> detector_offset,
                                 std::optional<double> center) {
  // What counts is that both were given, not their values: detector_offset=0.0 together with a
  // center is refused too.
  if (detector_offset && center)
    throw std::invalid_argument(
        "detector_offset and center state the same thing; give one of them");
  // The column is converted using g, so g must already have its final ray count and spacing. For a
  // parallel beam with 5 rays 2 pixels apart, center = 3 means T = (3 - 2) * 2 = 2.
  if (center)
    return WithDetectorOffset(std::move(g), DetectorOffsetForColumn(g, *center));
  // With neither argument given, the offset is 0 and the rotation axis projects onto the
  // detector's middle.
  return WithDetectorOffset(std::move(g), detector_offset.value_or(0.0));
}

// An offset of 0 is the default and is left out; otherwise the text starts with its own comma, so
// callers can append it after any argument.
std::string OffsetRepr(const BeamGeometry& g) {
  return g.detectorOffset == 0.0 ? "" : ", detector_offset=" + ShortestText(g.detectorOffset);
}

// Writes the geometry in the form of the factory call that makes it, with long lists shortened to
// a count in angle brackets, so the text is for reading and not for eval. Vector beams are handled
// first, then fans, and what remains is a parallel beam.
std::string GeometryRepr(const BeamGeometry& g) {
  if (g.vectors) {
    const std::size_t views = g.vectors->views.size();
    return "pelimor.vector_beam(n=" + std::to_string(g.cellCount) + ", vectors=<" +
           std::to_string(views) + (views == 1 ? " view" : " views") + ">, kind='" +
           std::string(VectorKindName(g.vectors->kind)) +
           "', block_length=" + std::to_string(g.blockLength) +
           ", rays=" + std::to_string(g.rayCount) + ")";
  }
  std::string angles = std::to_string(g.angles.size());
  angles += g.angles.size() == 1 ? " angle" : " angles";
  // front() and back() need at least one angle. The 180 default angles read "180 angles from 0 to
  // 179".
  angles += " from " + ShortestText(g.angles.front().degrees) + " to " +
            ShortestText(g.angles.back().degrees);
  if (g.fan) {
    // spacing holds the pitch in pixels for a flat detector and the step in degrees for an
    // equiangular one, so the label has to follow the detector.
    const bool flat = g.fan->detector == Detector::kFlat;
    return "pelimor.fan_beam(n=" + std::to_string(g.cellCount) +
           ", block_length=" + std::to_string(g.blockLength) + ", angles=<" + angles +
           ">, source_distance=" + ShortestText(g.fan->sourceDistance) +
           ", detector_distance=" + ShortestText(g.fan->detectorDistance) + ", detector='" +
           std::string(DetectorName(g.fan->detector)) + "', rays=" + std::to_string(g.rayCount) +
           (flat ? ", pitch=" : ", fan_angle_step=") + ShortestText(g.spacing) + OffsetRepr(g) +
           ")";
  }
  // rays_from is always shown, but detector_model only when it is 'strip', since 'line' is the
  // default.
  return "pelimor.parallel_beam(n=" + std::to_string(g.cellCount) +
         ", block_length=" + std::to_string(g.blockLength) + ", angles=<" + angles +
         ">, rays=" + std::to_string(g.rayCount) + ", spacing=" + ShortestText(g.spacing) +
         ", rays_from='" + std::string(RaysFromName(g.raysFrom)) + "'" + OffsetRepr(g) +
         (g.detectorModel == DetectorModel::kStrip ? ", detector_model='strip'" : "") + ")";
}

// What a copy in another process (a Dask worker) needs: the geometry's JSON, angle texts and
// all, the text a geometry file holds.
py::object GeometryState(const BeamGeometry& g) {
  // The state is a single Python string. GeometryFromState relies on this type to tell it from the
  // older tuples.
  return py::str(FormatGeometryJson(g));
}

// The tuples that earlier versions pickled.
BeamGeometry GeometryFromTuple(const py::tuple& full) {
  // Builds the exception without throwing it, so that each place below can throw the same
  // TypeError.
  const auto refuse = [] { return py::type_error("not the state of a pelimor geometry"); };
  const std::size_t size = full.size();
  // The length tells the layouts apart: 7 items for a parallel beam and 10 for a fan, each with
  // one more, 8 or 11, when a detector offset was saved at the end.
  if (size != 7 && size != 8 && size != 10 && size != 11)
    throw refuse();
  const bool offset = size == 8 || size == 11;
  // Drops the trailing offset, so that state has 7 or 10 items and the indices below hold with or
  // without one. An 11-item tuple keeps items 0 to 9, and its offset is read from full[10].
  const py::tuple state = offset ? py::tuple(full[py::slice(0, py::ssize_t(size) - 1, 1)]) : full;
  try {
    const auto texts = state[4].cast<std::vector<std::string>>();
    const auto degrees = state[5].cast<std::vector<double>>();
    // Texts and degrees are stored as two parallel lists; unequal lengths would make the loop
    // below read past the end of one of them.
    if (texts.size() != degrees.size())
      throw refuse();
    std::vector<Angle> angles;
    for (std::size_t j = 0; j < texts.size(); ++j)
      angles.push_back({texts[j], degrees[j]});
    // Items 0 to 5 are common to both layouts: block length, cells per side, rays, spacing, angle
    // texts and degrees. A fan adds its two distances and the detector's name in items 7 to 9, and
    // its item 6 is not read.
    if (state.size() == 10) {
      const std::optional<Detector> detector = DetectorFromName(state[9].cast<std::string>());
      if (!detector)
        throw refuse();
      // The offset comes from full, because state no longer has it; tuples saved without one get
      // 0.
      return WithDetectorOffset(
          MakeFanGeometry(state[0].cast<std::int32_t>(), state[1].cast<std::int32_t>(),
                          std::move(angles),
                          {state[7].cast<double>(), state[8].cast<double>(), *detector},
                          state[2].cast<std::int32_t>(), state[3].cast<double>()),
          offset ? full[size - 1].cast<double>() : 0.0);
    }
    // A parallel beam uses item 6, the rays_from name, and goes through the same factory as
    // parallel_beam, so the saved numbers are checked again.
    return WithDetectorOffset(
        MakeBeamGeometry(state[0].cast<std::int32_t>(), state[1].cast<std::int32_t>(),
                         std::move(angles), state[2].cast<std::int32_t>(), state[3].cast<double>(),
                         RaysFromArgument(state[6].cast<std::string>())),
        offset ? full[size - 1].cast<double>() : 0.0);
  } catch (const py::cast_error&) {
    // An item of the wrong Python type is reported like a wrong length. Errors raised by the
    // factories are not cast errors and pass through with their own messages.
    throw refuse();
  }
}

// Takes both forms of state: a string is geometry JSON, a tuple is the older layout, and anything
// else raises TypeError. The class's constructor and its __setstate__ both use it, so a change
// here affects every way of unpickling.
BeamGeometry GeometryFromState(const py::object& state) {
  if (py::isinstance<py::str>(state)) {
    try {
      return ParseGeometryJson(state.cast<std::string>());
    } catch (const GeometryFileError& e) {
      // Turned into ValueError with the parser's message, so that Python callers see a bad state
      // as a bad value.
      throw py::value_error(e.what());
    }
  }
  if (py::isinstance<py::tuple>(state))
    return GeometryFromTuple(state.cast<py::tuple>());
  throw py::type_error("not the state of a pelimor geometry");
}

// Only the shape is checked here; the numbers go on to MakeVectorGeometry as they were given.
std::vector<ViewVectors> VectorsArgument(const py::object& vectors) {
  const auto array = vectors.cast<InArray>();
  const py::buffer_info info = array.request();
  // The rank is tested first because shape[1] exists only when there are two dimensions.
  if (info.ndim != 2 || info.shape[1] != 6)
    throw std::invalid_argument("vectors must have shape (views, 6), not " + ShapeText(info));
  std::vector<double> values(static_cast<std::size_t>(info.shape[0] * 6));
  std::memcpy(values.data(), info.ptr, values.size() * sizeof(double));
  std::vector<ViewVectors> views;
  // Each row of six fills one ViewVectors in field order: ray x and y, centre x and y, step x and
  // y. For 3 views j takes the values 0, 6 and 12. VectorsOfGeometry writes the same order, and
  // the two must change together.
  for (std::size_t j = 0; j < values.size(); j += 6)
    views.push_back(
        {values[j], values[j + 1], values[j + 2], values[j + 3], values[j + 4], values[j + 5]});
  return views;
}

// Gives the beam in the form that vector_beam takes, whichever factory made it. VectorsOf returns
// nothing for a beam it cannot express this way, and Python then gets None instead of an error.
py::object VectorsOfGeometry(const BeamGeometry& g) {
  const std::optional<VectorBeam> beam = VectorsOf(g);
  if (!beam)
    return py::none();
  std::vector<double> values;
  for (const ViewVectors& v : beam->views)
    values.insert(values.end(), {v.rayX, v.rayY, v.centreX, v.centreY, v.stepX, v.stepY});
  return ToArray(std::move(values), {py::ssize_t(beam->views.size()), 6});
}

// This text is what Python's help shows for vector_beam. By its element formula a detector with K
// = 4 has elements at -1.5, -0.5, 0.5 and 1.5 steps from the centre, so an even count puts no
// element on the centre itself.
constexpr const char* kVectorBeamDoc =
    R"doc(A beam given view by view, as a measured scan states it (ASTRA's parallel_vec and
fanflat_vec).

vectors: a (views, 6) array, in pixels relative to the grid's centre (x right, y down):
kind "parallel": the ray direction, the detector's centre, the step from one element to the
next; kind "fan": the source, the detector's centre, the step. Element k lies at
centre + (k - (K - 1) / 2) step; a parallel ray runs through it along the direction, a fan
ray from the source through it. rays: K, the detector's elements (the vectors do not say).
Each view's angle is the one its rays run at (a fan's from the source to the grid's centre).

The iterative methods take such a beam; bp and fbp, which need a beam turned through its
angles, do not. Raises ValueError naming the view and the field for a number that is not
finite, a zero step or direction, a step along the rays, a source inside the grid.
)doc";

// This text is what Python's help shows for parallel_beam, so a change to a default or a formula
// has to be made here as well. By its rule for rays, a reach R of 10 at spacing 1 gives 2 * 10 + 1
// = 21 rays for odd n and 2 * ceil(10.5) = 22 for even n. With 21 rays one lies at offset 0; with
// 22 the nearest two lie at -0.5 and 0.5.
constexpr const char* kParallelBeamDoc =
    R"doc(The parallel beam through an n x n grid of cells block_length pixels wide.

angles: a count (spread evenly over [0, 180)), or a list of degrees; None is 180.
rays: rays per angle; None covers the grid's diagonal with the parity of n (for
rays_from="nominal"), 2 ceil(R / spacing) + 1 for odd n and 2 ceil(R / spacing + 1/2) for
even n, R the pass's reach, so that no ray of an even grid runs along a grid line at 0 or
90 degrees. spacing: pixels between rays, None is block_length.
rays_from: "nominal" (ray k at offset s_k from the grid's centre, the geometry a
sinogram file states) or "pass" (the pass's ray, its ends rounded to whole pixels, and
rays parallel to it).
detector_offset T: pixels along n from the detector's middle to where the rotation axis
projects (a measured scan's axis is rarely on the middle); ray k then lies at s_k - T.
center: instead of T, the column (from 0, fractional) onto which the axis projects, as
TomoPy's center: center = (K - 1) / 2 + T / spacing, so T = (center - (K - 1) / 2) spacing.
detector_model: "line" (each element the line integral along its ray) or "strip" (each
element, as wide as the spacing, the mean over its strip: a cell's weight is the exact
area of the strip in it over the width, so every angle keeps sum(values) L^2 / spacing).

The geometry prints itself, pickles (for Dask workers) and has n, block_length, rays,
spacing, angles, offsets, rays_from, detector_offset, center, detector_model and shape
(that of its sinogram).
)doc";

// This text is what Python's help shows for fan_beam. By its defaults a grid of n = 100 cells of
// length 1 has D = 2 * 1 * 100 = 200 pixels and E = 200. The source is then well outside the
// half-diagonal of about 70.7.
constexpr const char* kFanBeamDoc =
    R"doc(The fan beam through an n x n grid of cells block_length pixels wide.

At angle t the source is S = c - D u, with c the grid's exact centre, u = (-sin t, cos t)
and n = (cos t, sin t) as in the nominal parallel beam. Ray k runs from S to its detector
element's centre and gets the same exact half-open chords as any beam:
- detector "flat": the line c + E u + t n, elements at t_k = (k - (K - 1) / 2) pitch;
- detector "equiangular": the arc of radius D + E around S, elements at fan angles
  (k - (K - 1) / 2) fan_angle_step degrees from u.

angles: a count (spread evenly over [0, 360)) or a list of degrees; None is 360.
source_distance D (pixels, beyond the grid's half-diagonal) defaults to 2 L n, and
detector_distance E to D; rays and the pitch or step default to one element per cell at the
centre, enough to cover the grid's circumcircle. detector_offset T (pixels along the
detector; on an arc, along the arc) or center (the column onto which the grid's centre
projects, (K - 1) / 2 + T / pitch, or T / (D + E) radians over the step) moves the detector
as in parallel_beam. Raises ValueError, naming the limit, for a
geometry that cannot work; warns (UserWarning) when the fan misses the grid's corners at
some angles, as pelimor-cli sinogram does.

The geometry prints itself, pickles and has kind ("fan"), source_distance,
detector_distance, detector, n, block_length, rays, spacing (the pitch or the step),
angles and shape; sinogram, system_matrix and reconstruct take it (bp and fbp rebin it to
a parallel beam first).
)doc";

}  // namespace

// Registers even_angles, the Geometry class and the three factories. The class comes before the
// factories because pybind11 writes each function's signature text when it is defined, and can
// only name a returned type in Python's terms once that type is registered. Geometry's attributes
// are all read-only, so a different beam means another call to a factory.
void BindGeometry(py::module_& m) {
  using namespace pybind11::literals;
  m.def(
      "even_angles",
      [](std::int32_t count) {
        // The same limits as for a count in AnglesArgument. A count of 4 gives 0, 45, 90 and 135.
        if (count < 1 || count > kMaxAngleCount)
          throw GeometryError("The number of angles must be from 1 to " +
                              std::to_string(kMaxAngleCount) + " (it is " + std::to_string(count) +
                              ")");
        std::vector<double> degrees;
        for (const Angle& angle : EvenAngles(count))
          degrees.push_back(angle.degrees);
        return ToArray(std::move(degrees), {count});
      },
      "count"_a, "count angles in degrees spread evenly over [0, 180): j * 180 / count.");

  py::class_<BeamGeometry>(
      m, "Geometry", "A beam through an N x N grid; see parallel_beam, fan_beam and vector_beam.")
      .def_property_readonly(
          "kind",
          [](const BeamGeometry& g) {
            // Vector beams are asked first, as in GeometryRepr; their kind comes from the vectors
            // and not from g.fan.
            if (g.vectors)
              return std::string(VectorKindName(g.vectors->kind));
            return std::string(g.fan ? "fan" : "parallel");
          },
          "the kind of beam, 'parallel' or 'fan'")
      .def_property_readonly("vectors", &VectorsOfGeometry,
                             "every view as six numbers, (views, 6), as vector_beam takes them "
                             "(None for an equiangular fan, whose elements lie on an arc)")
      .def_property_readonly(
          "source_distance",
          [](const BeamGeometry& g) {
            // A beam without fan data gives None rather than an error, so code can read the
            // attribute without checking kind first.
            return g.fan ? py::cast(g.fan->sourceDistance) : py::none();
          },
          "a fan's distance D from the source to the grid's centre, pixels (None: parallel)")
      .def_property_readonly(
          "detector_distance",
          [](const BeamGeometry& g) {
            return g.fan ? py::cast(g.fan->detectorDistance) : py::none();
          },
          "a fan's distance E from the grid's centre on to the detector, pixels")
      .def_property_readonly(
          "detector",
          [](const BeamGeometry& g) {
            return g.fan ? py::cast(std::string(DetectorName(g.fan->detector))) : py::none();
          },
          "a fan's detector, 'flat' or 'equiangular'")
      .def_readonly("n", &BeamGeometry::cellCount, "cells per side, N")
      .def_readonly("block_length", &BeamGeometry::blockLength, "cell side in pixels, L")
      .def_readonly("rays", &BeamGeometry::rayCount, "rays per angle, K")
      .def_readonly("spacing", &BeamGeometry::spacing, "pixels between neighbouring rays")
      .def_property_readonly("angles", &AngleDegrees, "the angles in degrees")
      .def_property_readonly("offsets", &RayOffsets,
                             "each ray's offset s_k - T = (k - (K - 1) / 2) spacing - T, pixels "
                             "(an equiangular fan's: degrees)")
      .def_readonly("detector_offset", &BeamGeometry::detectorOffset,
                    "T, pixels along n from the detector's middle to where the rotation axis "
                    "projects")
      .def_property_readonly(
          "center", [](const BeamGeometry& g) { return static_cast<double>(AxisColumn(g)); },
          "the column (from 0, fractional) onto which the rotation axis projects, "
          "(K - 1) / 2 + T / spacing")
      .def_property_readonly(
          "detector_model",
          [](const BeamGeometry& g) { return std::string(DetectorModelName(g.detectorModel)); },
          "'line' (each element the line integral along its ray) or 'strip' (the mean over "
          "its strip)")
      .def_property_readonly(
          "rays_from", [](const BeamGeometry& g) { return std::string(RaysFromName(g.raysFrom)); },
          "'nominal' (through the grid's centre) or 'pass' (the pass's ray and its parallels)")
      .def_property_readonly(
          "shape",
          [](const BeamGeometry& g) { return py::make_tuple(g.angles.size(), g.rayCount); },
          "the shape of its sinogram, (angles, rays)")
      .def("__repr__", &GeometryRepr)
      .def(
          "__eq__",
          [](const BeamGeometry& a, const BeamGeometry& b) { return pelimor::SameGeometry(a, b); },
          py::is_operator())
      .def(py::init(&GeometryFromState), "state"_a,
           "The geometry of a state that pickling saved; raises TypeError or ValueError for "
           "one it did not.")
      // Pickles made by earlier versions name __setstate__; they still load.
      .def(py::pickle(&GeometryState, &GeometryFromState))
      // Every protocol goes through __reduce__: protocols 0 and 1 would otherwise make the
      // object with object.__new__, which a pybind11 class cannot take. The class itself
      // rebuilds it, as a pybind11 function does not pickle.
      .def("__reduce__", [](const py::object& self) {
        // Returns the class and a one-item tuple holding the state, so unpickling calls
        // Geometry(state), which runs GeometryFromState. Python's copy.copy and copy.deepcopy use
        // __reduce__ too, so a copy also goes through the JSON text and must come back equal from
        // it.
        return py::make_tuple(py::type::of(self),
                              py::make_tuple(GeometryState(self.cast<const BeamGeometry&>())));
      });

  m.def(
      "parallel_beam",
      [](std::int32_t n, std::int32_t block_length, const py::object& angles,
         std::optional<std::int32_t> rays, std::optional<double> spacing,
         const std::string& rays_from, std::optional<double> detector_offset,
         std::optional<double> center, const std::string& detector_model) {
        // The model's name is checked before anything is built, so a misspelt one is reported
        // ahead of errors in the other arguments.
        const std::optional<DetectorModel> model = DetectorModelFromName(detector_model);
        if (!model)
          throw std::invalid_argument("detector_model must be 'line' or 'strip', not '" +
                                      detector_model + "'");
        // Works from the inside out: the beam gets its rays and spacing first, then the offset,
        // since converting center needs both, and the detector model last. Arguments left at None
        // arrive as empty optionals, for which MakeBeamGeometry chooses the values.
        return WithDetectorModel(
            WithOffsetArguments(MakeBeamGeometry(block_length, n, AnglesArgument(angles), rays,
                                                 spacing, RaysFromArgument(rays_from)),
                                detector_offset, center),
            *model);
      },
      "n"_a, "block_length"_a = 1, "angles"_a = py::none(), "rays"_a = py::none(),
      "spacing"_a = py::none(), "rays_from"_a = "nominal", "detector_offset"_a = py::none(),
      "center"_a = py::none(), "detector_model"_a = "line", kParallelBeamDoc);

  m.def(
      "fan_beam",
      [](std::int32_t n, std::int32_t block_length, const py::object& angles,
         std::optional<double> source_distance, std::optional<double> detector_distance,
         const std::string& detector, std::optional<std::int32_t> rays, std::optional<double> pitch,
         std::optional<double> fan_angle_step, std::optional<double> detector_offset,
         std::optional<double> center) {
        // The detector's shape comes first because it decides which of pitch and fan_angle_step is
        // allowed.
        const std::optional<Detector> shape = DetectorFromName(detector);
        if (!shape)
          throw std::invalid_argument("detector must be 'flat' or 'equiangular', not '" + detector +
                                      "'");
        // Refused rather than ignored: pitch is in pixels and fan_angle_step in degrees, so using
        // one for the other would give a wrong beam without any sign of it.
        if (pitch && *shape != Detector::kFlat)
          throw std::invalid_argument(
              "pitch is for a flat detector; an equiangular one takes "
              "fan_angle_step");
        if (fan_angle_step && *shape != Detector::kEquiangular)
          throw std::invalid_argument(
              "fan_angle_step is for an equiangular detector; a flat one "
              "takes pitch");
        // After the two checks above at most one of pitch and fan_angle_step is set, so picking
        // the first that is present never hides the other. Passing 360 spreads a count over the
        // whole turn: 4 gives 0, 90, 180 and 270.
        BeamGeometry geometry =
            WithOffsetArguments(MakeFanGeometry(block_length, n, AnglesArgument(angles, 360),
                                                {source_distance, detector_distance, *shape}, rays,
                                                pitch ? pitch : fan_angle_step),
                                detector_offset, center);
        // Tested on the finished geometry, so the warning takes the detector offset into account.
        if (const std::optional<std::string> warning = FanCoverageWarning(geometry)) {
          // A non-zero result means that Python's warning filters turned the warning into an
          // exception. It is already set in the interpreter, and error_already_set carries it on;
          // returning the geometry instead would leave an error pending.
          if (PyErr_WarnEx(PyExc_UserWarning, warning->c_str(), 1) != 0)
            throw py::error_already_set();
        }
        return geometry;
      },
      "n"_a, "block_length"_a = 1, "angles"_a = py::none(), "source_distance"_a = py::none(),
      "detector_distance"_a = py::none(), "detector"_a = "flat", "rays"_a = py::none(),
      "pitch"_a = py::none(), "fan_angle_step"_a = py::none(), "detector_offset"_a = py::none(),
      "center"_a = py::none(), kFanBeamDoc);

  m.def(
      "vector_beam",
      [](std::int32_t n, const py::object& vectors, const std::string& kind,
         std::int32_t block_length, std::optional<std::int32_t> rays) {
        const std::optional<VectorKind> shape = VectorKindFromName(kind);
        if (!shape)
          throw std::invalid_argument("kind must be 'parallel' or 'fan', not '" + kind + "'");
        // rays follows parameters that have defaults, so it needs one too. None stands for a
        // missing value and gets this explanation instead of a bare complaint about the call's
        // arguments.
        if (!rays)
          throw std::invalid_argument(
              "rays is needed: the vectors do not say how many elements the detector has");
        // The kind and rays are settled by now, and VectorsArgument checks the array's shape
        // before the geometry is made.
        return MakeVectorGeometry(block_length, n, *shape, VectorsArgument(vectors), *rays);
      },
      "n"_a, "vectors"_a, "kind"_a = "parallel", "block_length"_a = 1, "rays"_a = py::none(),
      kVectorBeamDoc);
}

}  // namespace pelimor::python
