/*
 * Hands out the steps of one round at a time to waiting worker threads and to the caller. Run sets
 * up the round under the mutex, wakes the workers, takes steps itself, then waits for the counters
 * to show that the round is over. The mutex is released while a step runs.
 */
#include "tomography/runtime/step_pool.h"

#include <system_error>

namespace pelimor {

StepPool::StepPool(int threads) {
  for (int t = 1; t < threads; ++t) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the steps are shared by the threads there are
    }
  }
}

StepPool::~StepPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_)
    worker.join();
}

// Takes steps until none is left; called with the mutex unlocked.
void StepPool::Take() {
  for (;;) {
    std::int64_t i = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_ || failure_)
        return;
      i = next_++;
    }
    // step_ is read here without the mutex: Run leaves it in place until every taken step is done.
    try {
      (*step_)(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_)
        failure_ = std::current_exception();
    }
    // A step that threw counts as done too; otherwise done_ would never reach next_ and Run would
    // wait forever.
    const std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
  }
}

void StepPool::Work() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_)
        return;
      seen = round_;
      ++busy_;
    }
    Take();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    finished_.notify_all();
  }
}

void StepPool::Run(std::int64_t count, const std::function<void(std::int64_t)>& step) {
  if (count <= 0)
    return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    step_ = &step;
    count_ = count;
    next_ = 0;
    done_ = 0;
    failure_ = nullptr;
    ++round_;
  }
  if (count > 1)
    wake_.notify_all();
  Take();
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every step taken has finished, and no worker still holds this round's step.
    finished_.wait(lock, [&] { return busy_ == 0 && (done_ == next_); });
    step_ = nullptr;
    // A worker that wakes only now finds nothing to take, and so does not touch the cleared step_.
    count_ = 0;
    failure = failure_;
  }
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace pelimor
