/*
 * Shares the steps of one call among the calling thread and helpers started for that call alone.
 * Indices come from an atomic counter, and a thread stops taking them once a step has failed or
 * the cancel flag is set. The outcome is settled after the helpers have joined.
 */
#include "tomography/runtime/work.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pelimor {

int ThreadCount(const WorkOptions& options) {
  if (options.threads >= 1)
    return options.threads;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void RunSteps(std::int64_t count, const WorkOptions& options,
              const std::function<void(std::int64_t)>& step) {
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::int64_t done = 0;
  std::mutex mutex;  // guards done, failure and the progress callback
  std::exception_ptr failure;

  auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(); };
  auto work = [&] {
    for (;;) {
      if (failed.load() || cancelled())
        return;
      const std::int64_t i = next.fetch_add(1);
      if (i >= count)
        return;
      try {
        step(i);
        // If progress throws, unwinding releases this lock before the handler takes it again, and
        // the exception is kept like a step's.
        const std::lock_guard<std::mutex> lock(mutex);
        ++done;
        if (options.progress)
          options.progress(done, count);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
          failure = std::current_exception();
        failed = true;
      }
    }
  };

  const auto helpers = static_cast<std::int64_t>(ThreadCount(options)) - 1;
  std::vector<std::jthread> threads;
  // The caller works too: 8 threads for 3 steps start 2 helpers.
  for (std::int64_t t = 0; t < std::min(helpers, count - 1); ++t) {
    // A thread the system cannot start (its limits reached, no room for its stack) leaves the
    // work to those that did start.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  // Destroying the jthreads joins them, so failure and done can be read below without the mutex.
  threads.clear();

  if (failure)
    std::rethrow_exception(failure);
  if (done < count)
    throw WorkCancelled();
}

}  // namespace pelimor
