// Backprojection and filtered backprojection.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include "tomography/reconstruction/reconstruction.h"
#include "tomography/reconstruction/row_filter.h"

namespace pelimor {
namespace {

using ld = long double;
using detail::AllocateComplex;
using detail::AllocateReals;
using detail::FilterResponse;
using detail::MakePlan;
using detail::PaddedSize;
using detail::Plan;

void StopIfCancelled(const WorkOptions& work) {
  if (work.cancel != nullptr && work.cancel->load())
    throw WorkCancelled();
}

// Where cell centres fall across the beam at one angle: the point (x, y) lies at the
// fractional ray index (x - originX) * acrossX + (y - originY) * acrossY + (K - 1) / 2.
struct BeamAxis {
  double originX, originY;
  double acrossX, acrossY;  // the beam's unit normal over the spacing: rays per pixel
};

BeamAxis AxisAt(const BeamGeometry& g, double angle_degrees) {
  const BeamFrame frame = FrameAt(g, angle_degrees);
  return {static_cast<double>(frame.originX), static_cast<double>(frame.originY),
          static_cast<double>(frame.normalX / ld(g.spacing)),
          static_cast<double>(frame.normalY / ld(g.spacing))};
}

// The second derivatives of the not-a-knot cubic spline through (k, y[k]), k = 0 ... K - 1.
// Not-a-knot makes the first and last two pieces one cubic each, which fixes the second
// derivatives at 1 and K - 2 to the second differences there; the rest solve the spline's
// tridiagonal (1, 4, 1) system, which is diagonally dominant. Below 4 points the spline is
// the polynomial through them.
void SplineCurvatures(std::span<const double> y, std::span<double> m) {
  const std::size_t k = y.size();
  std::fill(m.begin(), m.end(), 0.0);
  if (k < 3)
    return;
  auto second_difference = [&y](std::size_t i) { return y[i + 1] - 2.0 * y[i] + y[i - 1]; };
  if (k == 3) {
    std::fill(m.begin(), m.end(), second_difference(1));
    return;
  }
  m[1] = second_difference(1);
  m[k - 2] = second_difference(k - 2);
  if (k >= 5) {
    const std::size_t first = 2;
    const std::size_t last = k - 3;
    // Thomas's algorithm: m[i] = rhs[i] - upper[i] m[i + 1] after the forward sweep.
    std::vector<double> upper(k, 0.0);
    std::vector<double> rhs(k, 0.0);
    for (std::size_t i = first; i <= last; ++i) {
      double b = 6.0 * second_difference(i);
      if (i == first)
        b -= m[1];
      if (i == last)
        b -= m[k - 2];
      const double pivot = i == first ? 4.0 : 4.0 - upper[i - 1];
      upper[i] = 1.0 / pivot;
      rhs[i] = (i == first ? b : b - rhs[i - 1]) / pivot;
    }
    m[last] = rhs[last];
    for (std::size_t i = last; i-- > first;)
      m[i] = rhs[i] - upper[i] * m[i + 1];
  }
  m[0] = 2.0 * m[1] - m[2];
  m[k - 1] = 2.0 * m[k - 2] - m[k - 3];
}

// The sums p (and the spline's curvatures m) read at fractional ray index t in [0, K - 1].
template <Interpolation kind>
double Sample(const double* p, const double* m, std::size_t rays, double t) {
  if constexpr (kind == Interpolation::kNearest) {
    // Half way goes to the lower ray, as scipy's nearest does.
    return p[static_cast<std::size_t>(std::ceil(t - 0.5))];
  } else if constexpr (kind == Interpolation::kLinear) {
    const auto k = static_cast<std::size_t>(t);
    const double w = t - double(k);
    const double next = k + 1 < rays ? p[k + 1] : 0.0;
    return (1.0 - w) * p[k] + w * next;
  } else {
    if (rays == 1)
      return p[0];
    const std::size_t k = std::min(static_cast<std::size_t>(t), rays - 2);
    const double w = t - double(k);
    const double v = 1.0 - w;
    return v * p[k] + w * p[k + 1] + ((v * v * v - v) * m[k] + (w * w * w - w) * m[k + 1]) / 6.0;
  }
}

// Zero beyond [0, K - 1] and for what is not a number.
template <Interpolation kind>
double SampleWithin(const double* p, const double* m, std::size_t rays, double t) {
  if (!(t >= 0.0) || t > double(rays - 1))
    return 0.0;
  return Sample<kind>(p, m, rays, t);
}

// What every row of a backprojection reads: the angles' axes, the sums and their spline's
// curvatures (cubic only), and the cells' centres along either axis.
struct BackprojectionInput {
  std::vector<BeamAxis> axes;
  std::span<const double> sums;
  std::vector<double> curvatures;
  std::vector<double> centres;
  std::size_t rays = 0;
  double middle = 0;  // the ray index onto which the grid's centre projects
};

BackprojectionInput PrepareBackprojection(const BeamGeometry& g, std::span<const double> sums,
                                          Interpolation interpolation, const WorkOptions& work) {
  BackprojectionInput in;
  in.sums = sums;
  in.rays = static_cast<std::size_t>(g.rayCount);
  in.axes.reserve(g.angles.size());
  for (const Angle& angle : g.angles)
    in.axes.push_back(AxisAt(g, angle.degrees));
  if (interpolation == Interpolation::kCubic) {
    in.curvatures.resize(sums.size());
    for (std::size_t a = 0; a < g.angles.size(); ++a) {
      StopIfCancelled(work);
      SplineCurvatures(sums.subspan(a * in.rays, in.rays),
                       std::span(in.curvatures).subspan(a * in.rays, in.rays));
    }
  }
  const SceneLayout layout = LayoutScene(g.blockLength, g.cellCount);
  in.centres.resize(static_cast<std::size_t>(g.cellCount));
  for (std::size_t i = 0; i < in.centres.size(); ++i)
    in.centres[i] = layout.gridOrigin + (double(i) + 0.5) * g.blockLength;
  in.middle = static_cast<double>(AxisColumn(g));
  return in;
}

// One row of cells: its angles added in their order, then scaled.
template <Interpolation kind>
void BackprojectRow(const BackprojectionInput& in, std::size_t row, double scale, double* out) {
  const std::size_t n = in.centres.size();
  for (std::size_t a = 0; a < in.axes.size(); ++a) {
    const BeamAxis& axis = in.axes[a];
    const double* p = in.sums.data() + a * in.rays;
    const double* m = in.curvatures.empty() ? nullptr : in.curvatures.data() + a * in.rays;
    const double across_row = (in.centres[row] - axis.originY) * axis.acrossY + in.middle;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = (in.centres[i] - axis.originX) * axis.acrossX + across_row;
      out[i] += SampleWithin<kind>(p, m, in.rays, t);
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    out[i] *= scale;
}

// scale times the sum over the angles of the sums at each cell's centre, read as
// interpolation says (zero beyond the outermost rays). Each cell adds its angles in their
// order, whichever thread runs its row.
std::vector<double> BackprojectSums(const BeamGeometry& g, std::span<const double> sums,
                                    Interpolation interpolation, double scale,
                                    const WorkOptions& work) {
  if (g.fan)
    throw GeometryError("bp and fbp need a parallel beam; RebinToParallel makes one of a fan");
  const BackprojectionInput in = PrepareBackprojection(g, sums, interpolation, work);
  const auto n = static_cast<std::size_t>(g.cellCount);
  std::vector<double> cells(n * n, 0.0);
  RunSteps(static_cast<std::int64_t>(n), work, [&](std::int64_t row) {
    const auto r = static_cast<std::size_t>(row);
    double* out = cells.data() + r * n;
    switch (interpolation) {
      case Interpolation::kNearest:
        BackprojectRow<Interpolation::kNearest>(in, r, scale, out);
        break;
      case Interpolation::kLinear:
        BackprojectRow<Interpolation::kLinear>(in, r, scale, out);
        break;
      case Interpolation::kCubic:
        BackprojectRow<Interpolation::kCubic>(in, r, scale, out);
        break;
    }
  });
  return cells;
}

}  // namespace

std::vector<double> InterpolateSums(std::span<const double> sums, Interpolation interpolation,
                                    std::span<const double> at) {
  std::vector<double> values(at.size(), 0.0);
  if (sums.empty())
    return values;
  std::vector<double> m(sums.size(), 0.0);
  if (interpolation == Interpolation::kCubic)
    SplineCurvatures(sums, m);
  for (std::size_t j = 0; j < at.size(); ++j) {
    switch (interpolation) {
      case Interpolation::kNearest:
        values[j] =
            SampleWithin<Interpolation::kNearest>(sums.data(), m.data(), sums.size(), at[j]);
        break;
      case Interpolation::kLinear:
        values[j] = SampleWithin<Interpolation::kLinear>(sums.data(), m.data(), sums.size(), at[j]);
        break;
      case Interpolation::kCubic:
        values[j] = SampleWithin<Interpolation::kCubic>(sums.data(), m.data(), sums.size(), at[j]);
        break;
    }
  }
  return values;
}

std::vector<double> Backproject(const Sinogram& sinogram, Interpolation interpolation,
                                const WorkOptions& work) {
  const BeamGeometry& g = sinogram.geometry;
  const double scale = std::numbers::pi / (2.0 * double(g.angles.size())) / double(g.blockLength);
  return BackprojectSums(g, sinogram.values, interpolation, scale, work);
}

std::vector<double> FilteredBackprojection(const Sinogram& sinogram, Filter filter,
                                           Interpolation interpolation, const WorkOptions& work) {
  if (filter == Filter::kNone)
    return Backproject(sinogram, interpolation, work);
  const BeamGeometry& g = sinogram.geometry;
  const auto rays = static_cast<std::size_t>(g.rayCount);
  const std::size_t size = PaddedSize(g.rayCount);
  const std::vector<double> response = FilterResponse(size, g.spacing, filter);

  auto signal = AllocateReals(size);
  auto spectrum = AllocateComplex(size / 2 + 1);
  const Plan forward = MakePlan([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(size), signal.get(), spectrum.get(),
                                FFTW_ESTIMATE);
  });
  const Plan inverse = MakePlan([&] {
    return fftw_plan_dft_c2r_1d(static_cast<int>(size), spectrum.get(), signal.get(),
                                FFTW_ESTIMATE);
  });
  std::vector<double> filtered(sinogram.values.size());
  for (std::size_t angle = 0; angle < g.angles.size(); ++angle) {
    StopIfCancelled(work);
    std::fill(signal.get(), signal.get() + size, 0.0);
    std::copy_n(sinogram.values.begin() + std::ptrdiff_t(angle * rays), rays, signal.get());
    fftw_execute(forward.get());
    for (std::size_t j = 0; j < response.size(); ++j) {
      spectrum[j][0] *= response[j];
      spectrum[j][1] *= response[j];
    }
    fftw_execute(inverse.get());
    std::copy_n(signal.get(), rays, filtered.data() + std::ptrdiff_t(angle * rays));
  }
  const double scale = std::numbers::pi / double(g.angles.size());
  return BackprojectSums(g, filtered, interpolation, scale, work);
}

}  // namespace pelimor
