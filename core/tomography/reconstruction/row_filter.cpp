#include "tomography/reconstruction/row_filter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>

namespace pelimor {
namespace detail {
namespace {

std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

template <typename T>
FftwBuffer<T> Allocate(std::size_t n) {
  auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * n));
  if (p == nullptr)
    throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

// The window at index j (in FFT order) of a spectrum of size values, as scikit-image forms it:
// the cosine, Hamming and Hann windows are numpy's, laid from the middle (fftshift).
double Window(Filter filter, std::size_t j, std::size_t size) {
  const double pi = std::numbers::pi;
  const double p = static_cast<double>(size);
  const std::size_t shifted = (j + size / 2) % size;
  switch (filter) {
    case Filter::kSheppLogan: {
      if (j == 0)
        return 1.0;
      const double f = (j < size / 2 ? double(j) : double(j) - p) * (1.0 / p);
      const double omega = pi * f;
      return std::sin(omega) / omega;
    }
    case Filter::kCosine:
      return std::sin(double(shifted) * (pi / p));
    case Filter::kHamming:
      return 0.54 + 0.46 * std::cos(pi * (2.0 * double(shifted) + 1.0 - p) / (p - 1.0));
    case Filter::kHann:
      return 0.5 + 0.5 * std::cos(pi * (2.0 * double(shifted) + 1.0 - p) / (p - 1.0));
    default:
      return 1.0;
  }
}

}  // namespace

void FftwFree::operator()(void* p) const {
  fftw_free(p);
}

FftwBuffer<double> AllocateReals(std::size_t n) {
  return Allocate<double>(n);
}
FftwBuffer<double[2]> AllocateComplex(std::size_t n) {
  return Allocate<double[2]>(n);
}

void PlanFree::operator()(fftw_plan_s* p) const {
  const std::lock_guard lock(PlannerMutex());
  fftw_destroy_plan(p);
}

Plan MakePlan(const std::function<fftw_plan_s*()>& make) {
  const std::lock_guard lock(PlannerMutex());
  return Plan(make());
}

std::size_t PaddedSize(std::int32_t length) {
  std::size_t size = 64;
  while (size < 2 * static_cast<std::size_t>(length))
    size *= 2;
  return size;
}

// The frequency response of the sampled band-limited ramp times the window; the kernel is
// sampled in space so that the response has no offset at frequency 0.
std::vector<double> KernelResponse(std::size_t size, const std::function<double(std::size_t)>& tap,
                                   double spacing, Filter filter) {
  auto kernel = AllocateReals(size);
  auto spectrum = AllocateComplex(size / 2 + 1);
  const Plan plan = MakePlan([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(size), kernel.get(), spectrum.get(),
                                FFTW_ESTIMATE);
  });
  for (std::size_t j = 0; j < size; ++j)
    kernel[j] = tap(std::min(j, size - j));
  fftw_execute(plan.get());

  std::vector<double> response(size / 2 + 1);
  for (std::size_t j = 0; j < response.size(); ++j) {
    // Numpy's Hamming and Hann windows, shifted, are one sample off being even; scikit-image
    // keeps the real part of its inverse transform, which is what their even part gives.
    const double window = 0.5 * (Window(filter, j, size) + Window(filter, (size - j) % size, size));
    // The kernel is real and even, so its transform is real; spacing turns the sum into the
    // integral of the convolution, 1 / size undoes the unnormalised inverse.
    response[j] = spectrum[j][0] * window * spacing / double(size);
  }
  return response;
}

double RampTap(std::size_t n, double spacing) {
  const double pi = std::numbers::pi;
  if (n == 0)
    return 1.0 / (4.0 * spacing * spacing);
  if (n % 2 == 1)
    return -1.0 / (pi * pi * double(n) * double(n) * spacing * spacing);
  return 0.0;
}

std::vector<double> FilterResponse(std::size_t size, double spacing, Filter filter) {
  return KernelResponse(
      size, [spacing](std::size_t n) { return RampTap(n, spacing); }, spacing, filter);
}

}  // namespace detail

RowFilter::RowFilter(std::int32_t length, double spacing, Filter filter)
    : RowFilter(length, detail::FilterResponse(detail::PaddedSize(length), spacing, filter)) {}

RowFilter::RowFilter(std::int32_t length, std::vector<double> response)
    : length_(length),
      size_(detail::PaddedSize(length)),
      response_(std::move(response)),
      planned_(MakeScratch()) {
  forward_ = detail::MakePlan([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(size_), planned_.signal.get(),
                                planned_.spectrum.get(), FFTW_ESTIMATE);
  });
  inverse_ = detail::MakePlan([&] {
    return fftw_plan_dft_c2r_1d(static_cast<int>(size_), planned_.spectrum.get(),
                                planned_.signal.get(), FFTW_ESTIMATE);
  });
}

RowFilter::~RowFilter() = default;

RowFilter::Scratch RowFilter::MakeScratch() const {
  return {detail::AllocateReals(size_), detail::AllocateComplex(size_ / 2 + 1)};
}

void RowFilter::Apply(double* row, Scratch& scratch) const {
  double* signal = scratch.signal.get();
  fftw_complex* spectrum = scratch.spectrum.get();
  std::fill(signal, signal + size_, 0.0);
  std::copy_n(row, length_, signal);
  fftw_execute_dft_r2c(forward_.get(), signal, spectrum);
  for (std::size_t j = 0; j < response_.size(); ++j) {
    spectrum[j][0] *= response_[j];
    spectrum[j][1] *= response_[j];
  }
  fftw_execute_dft_c2r(inverse_.get(), spectrum, signal);
  std::copy_n(signal, length_, row);
}

}  // namespace pelimor
