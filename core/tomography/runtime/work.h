// How long tomography work runs: on how many threads, with what progress and how it stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace pelimor {

// Thrown by work whose cancel flag was set; what() is "Cancelled".
class WorkCancelled : public std::runtime_error {
 public:
  WorkCancelled() : std::runtime_error("Cancelled") {}
};

struct WorkOptions {
  // 0: every core the system reports. Results never depend on it.
  int threads = 0;
  // (done, total) steps; called from the worker threads, one call at a time.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  // Looked at between steps, and within long ones; once set, the work throws WorkCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// Whether the work was asked to stop.
inline bool Cancelled(const WorkOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// Steps that take long look at the flag within: every RaysBetweenChecks(N) rays of an N x N
// grid, about a million cells, a few tens of milliseconds.
inline std::size_t RaysBetweenChecks(std::int32_t cell_count) {
  return cell_count >= (1 << 20) ? 1 : static_cast<std::size_t>((1 << 20) / cell_count + 1);
}

// The thread count that options.threads asks for, at least 1.
int ThreadCount(const WorkOptions& options);

// Runs step(i) for every i in [0, count) on ThreadCount threads (fewer when the system cannot
// start them all), each i exactly once, in no particular order. Rethrows the first exception a step
// throws; throws WorkCancelled when the flag was set before every step had run.
void RunSteps(std::int64_t count, const WorkOptions& options,
              const std::function<void(std::int64_t)>& step);

}  // namespace pelimor
