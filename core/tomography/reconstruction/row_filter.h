// The filter of filtered backprojection along one row of samples: the band-limited ramp times
// a window, applied by FFT on a row padded with zeros to at least twice its length, so that
// the circular convolution does not wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tomography/reconstruction/reconstruction.h"

struct fftw_plan_s;

namespace pelimor {
namespace detail {

struct FftwFree {
  void operator()(void* p) const;
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;
// fftw_malloc'd, so that any buffer suits a plan made on another (SIMD alignment).
FftwBuffer<double> AllocateReals(std::size_t n);
FftwBuffer<double[2]> AllocateComplex(std::size_t n);

// FFTW's planner is not thread-safe (fftw_execute is): plans are made and destroyed under one
// lock, so that reconstructions running side by side cannot corrupt it.
struct PlanFree {
  void operator()(fftw_plan_s* p) const;
};
using Plan = std::unique_ptr<fftw_plan_s, PlanFree>;
Plan MakePlan(const std::function<fftw_plan_s*()>& make);

// At least twice the row and at least 64, a power of two.
std::size_t PaddedSize(std::int32_t length);

// The frequency response (size / 2 + 1 values) of the sampled band-limited ramp of sample
// spacing `spacing` times the window of `filter`, with the factor that turns the sum of the
// convolution into its integral and undoes the unnormalised inverse transform.
std::vector<double> FilterResponse(std::size_t size, double spacing, Filter filter);
// The same for any real, even kernel: tap(n) its sample n spacings from the middle.
std::vector<double> KernelResponse(std::size_t size, const std::function<double(std::size_t)>& tap,
                                   double spacing, Filter filter);
// The band-limited ramp's sample n spacings from the middle: 1 / (4 a^2) at 0, -1 / (pi n a)^2
// at odd n, 0 at even n.
double RampTap(std::size_t n, double spacing);

}  // namespace detail

// Filters rows of `length` samples `spacing` apart. One per run; Apply may be called from
// several threads at once, each with a Scratch of its own.
class RowFilter {
 public:
  RowFilter(std::int32_t length, double spacing, Filter filter);
  // response: PaddedSize(length) / 2 + 1 values, as KernelResponse makes them.
  RowFilter(std::int32_t length, std::vector<double> response);
  ~RowFilter();

  struct Scratch {
    detail::FftwBuffer<double> signal;
    detail::FftwBuffer<double[2]> spectrum;
  };
  Scratch MakeScratch() const;

  // row[0 .. length) filtered in place.
  void Apply(double* row, Scratch& scratch) const;

 private:
  std::int32_t length_;
  std::size_t size_;
  std::vector<double> response_;
  Scratch planned_;
  detail::Plan forward_, inverse_;
};

}  // namespace pelimor
