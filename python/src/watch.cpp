/*
 * Runs a body of work on a second thread while the calling thread keeps Python responsive. RunWork
 * starts the worker and then loops, with Poll handling signals, the bar and a posted call at each
 * turn. Call posts a function through call_ and sleeps until Poll has cleared it. mutex_ guards
 * call_ and finished_, while progress and the cancel flag are atomics. The first Python error is
 * kept in python_error_, raises the cancel flag and is thrown after the worker is joined.
 */
#include "watch.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace py = pybind11;

namespace pelimor::python {

Watch::Watch(std::optional<std::string> bar_label) : bar_label_(std::move(bar_label)) {}

WorkOptions Watch::Work(int threads) {
  WorkOptions work;
  work.threads = threads;
  work.cancel = &cancel_;
  // Stores only atomics, so the work can report from a thread that does not hold the GIL.
  work.progress = [this](std::int64_t done, std::int64_t total) {
    total_ = total;
    done_ = done;
  };
  return work;
}

void Watch::Call(const std::function<void()>& call) {
  if (inline_) {
    if (cancel_)
      throw WorkCancelled();
    const py::gil_scoped_acquire acquire;
    try {
      call();
    } catch (py::error_already_set& e) {
      if (!python_error_)
        python_error_.emplace(std::move(e));
      cancel_ = true;
      throw WorkCancelled();
    }
    return;
  }
  std::unique_lock lock(mutex_);
  if (cancel_)
    throw WorkCancelled();
  // A pointer to the caller's function is enough, because Call does not return before call_ is
  // null again.
  call_ = &call;
  wake_.notify_all();
  wake_.wait(lock, [this] { return call_ == nullptr; });
  if (cancel_)
    throw WorkCancelled();
}

void Watch::ShowProgress() {
  if (!bar_label_ || total_ <= 0)
    return;
  if (!bar_)
    // A call shorter than the delay shows no bar, and no rate of a few noisy steps.
    bar_ = py::module_::import("tqdm").attr("tqdm")(
        py::arg("total") = total_.load(), py::arg("desc") = *bar_label_, py::arg("delay") = 0.5);
  const std::int64_t done = done_;
  if (done > shown_) {
    bar_.attr("update")(done - shown_);
    shown_ = done;
  }
}

// With the GIL held: Ctrl-C, the bar, and a call the worker posted.
void Watch::Poll(bool& interrupted) {
  try {
    if (!interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;
      throw py::error_already_set();
    }
    ShowProgress();
    const std::function<void()>* call = nullptr;
    {
      const std::lock_guard lock(mutex_);
      call = call_;
    }
    if (call != nullptr && !cancel_)
      (*call)();
  } catch (py::error_already_set& e) {
    if (!python_error_)
      python_error_.emplace(std::move(e));
    cancel_ = true;
  }
  // Cleared even when the call was skipped or raised: Call waits for null alone and would
  // otherwise sleep for ever.
  const std::lock_guard lock(mutex_);
  if (call_ != nullptr) {
    call_ = nullptr;
    wake_.notify_all();
  }
}

void Watch::RunWork(const std::function<void()>& body) {
  std::exception_ptr failure;
  finished_ = false;
  const auto work = [&] {
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    // Set under the mutex, so the change cannot fall between the watcher's test of finished_ and
    // its sleep.
    const std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    inline_ = true;
    const py::gil_scoped_release release;
    work();
  }
  bool interrupted = false;
  if (!inline_) {
    const py::gil_scoped_release release;
    std::unique_lock lock(mutex_);
    while (!finished_) {
      wake_.wait_for(lock, std::chrono::milliseconds(50),
                     [this] { return finished_ || call_ != nullptr; });
      if (finished_)
        break;
      // Poll locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
      lock.unlock();
      {
        const py::gil_scoped_acquire acquire;
        Poll(interrupted);
      }
      lock.lock();
    }
  }
  if (worker.joinable())
    worker.join();
  inline_ = false;
  if (bar_label_) {
    try {
      ShowProgress();
      if (bar_)
        bar_.attr("close")();
    } catch (py::error_already_set& e) {
      if (!python_error_)
        python_error_.emplace(std::move(e));
    }
    bar_ = py::object();
  }
  // Goes before failure, which after a Python error is often just the WorkCancelled that the error
  // caused.
  if (python_error_) {
    py::error_already_set error = std::move(*python_error_);
    python_error_.reset();
    throw error;
  }
  if (failure)
    std::rethrow_exception(failure);
}

int ThreadsArgument(const std::optional<int>& threads) {
  if (!threads)
    return 0;
  if (*threads < 0 || *threads > 1024)
    throw std::invalid_argument("threads needs a count from 0 (every core) to 1024, not " +
                                std::to_string(*threads));
  return *threads;
}

}  // namespace pelimor::python
