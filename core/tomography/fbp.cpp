// Backprojection and filtered backprojection.
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "reconstruction.h"

namespace pelimor {
namespace {

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;
template <typename T>
FftwBuffer<T> Allocate(std::size_t n) {
  auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * n));
  if (p == nullptr)
    throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

struct PlanFree {
  void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanFree>;

// At least twice the projection, so that the circular convolution does not wrap.
std::size_t PaddedSize(std::int32_t rays) {
  std::size_t size = 64;
  while (size < 2 * static_cast<std::size_t>(rays))
    size *= 2;
  return size;
}

// The frequency response of the sampled band-limited ramp times the window; the kernel is
// sampled in space so that the response has no offset at frequency 0.
std::vector<double> FilterResponse(std::size_t size, double spacing, Filter filter) {
  auto kernel = Allocate<double>(size);
  auto spectrum = Allocate<fftw_complex>(size / 2 + 1);
  const Plan plan(
      fftw_plan_dft_r2c_1d(static_cast<int>(size), kernel.get(), spectrum.get(), FFTW_ESTIMATE));
  const double pi = std::numbers::pi;
  for (std::size_t j = 0; j < size; ++j) {
    const std::size_t n = std::min(j, size - j);
    if (n == 0)
      kernel[j] = 1.0 / (4.0 * spacing * spacing);
    else if (n % 2 == 1)
      kernel[j] = -1.0 / (pi * pi * double(n) * double(n) * spacing * spacing);
    else
      kernel[j] = 0.0;
  }
  fftw_execute(plan.get());

  std::vector<double> response(size / 2 + 1);
  for (std::size_t j = 0; j < response.size(); ++j) {
    const double f = double(j) / double(size);  // cycles per ray spacing, up to 1/2
    double window = 1.0;
    if (filter == Filter::kSheppLogan && j > 0)
      window = std::sin(pi * f) / (pi * f);
    else if (filter == Filter::kHann)
      window = 0.5 * (1.0 + std::cos(2.0 * pi * f));
    // The kernel is real and even, so its transform is real; spacing turns the sum into the
    // integral of the convolution, 1 / size undoes the unnormalised inverse.
    response[j] = spectrum[j][0] * window * spacing / double(size);
  }
  return response;
}

// (pi / M) times the sum over the angles of the sums at each cell's centre, read between the
// two nearest rays by linear interpolation (zero beyond the outermost).
std::vector<double> BackprojectSums(const BeamGeometry& g, const double* sums) {
  const SceneLayout layout = LayoutScene(g.blockLength, g.cellCount);
  const auto n = static_cast<std::size_t>(g.cellCount);
  const auto rays = static_cast<std::size_t>(g.rayCount);
  std::vector<double> cells(n * n, 0.0);
  std::vector<double> centres(n);
  for (std::size_t i = 0; i < n; ++i)
    centres[i] = layout.gridOrigin + (double(i) + 0.5) * g.blockLength;
  const double middle = double(g.rayCount - 1) / 2.0;
  for (std::size_t angle = 0; angle < g.angles.size(); ++angle) {
    const BeamFrame frame = FrameAt(g, g.angles[angle].degrees);
    // The beam's unit normal over the spacing: rays per pixel across the beam.
    const double nx = double(frame.normalX) / g.spacing;
    const double ny = double(frame.normalY) / g.spacing;
    const double origin_x = double(frame.originX), origin_y = double(frame.originY);
    const double* row_sums = sums + angle * rays;
    for (std::size_t r = 0; r < n; ++r) {
      const double across_row = (centres[r] - origin_y) * ny + middle;
      for (std::size_t i = 0; i < n; ++i) {
        const double t = (centres[i] - origin_x) * nx + across_row;
        if (!(t >= 0.0) || t > double(rays - 1))
          continue;
        const auto k = static_cast<std::size_t>(t);
        const double w = t - double(k);
        const double next = k + 1 < rays ? row_sums[k + 1] : 0.0;
        cells[r * n + i] += (1.0 - w) * row_sums[k] + w * next;
      }
    }
  }
  const double scale = std::numbers::pi / double(g.angles.size());
  for (double& v : cells)
    v *= scale;
  return cells;
}

}  // namespace

std::vector<double> Backproject(const Sinogram& sinogram) {
  return BackprojectSums(sinogram.geometry, sinogram.values.data());
}

std::vector<double> FilteredBackprojection(const Sinogram& sinogram, Filter filter) {
  const BeamGeometry& g = sinogram.geometry;
  const auto rays = static_cast<std::size_t>(g.rayCount);
  const std::size_t size = PaddedSize(g.rayCount);
  const std::vector<double> response = FilterResponse(size, g.spacing, filter);

  auto signal = Allocate<double>(size);
  auto spectrum = Allocate<fftw_complex>(size / 2 + 1);
  const Plan forward(
      fftw_plan_dft_r2c_1d(static_cast<int>(size), signal.get(), spectrum.get(), FFTW_ESTIMATE));
  const Plan inverse(
      fftw_plan_dft_c2r_1d(static_cast<int>(size), spectrum.get(), signal.get(), FFTW_ESTIMATE));
  std::vector<double> filtered(sinogram.values.size());
  for (std::size_t angle = 0; angle < g.angles.size(); ++angle) {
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
  return BackprojectSums(g, filtered.data());
}

}  // namespace pelimor
