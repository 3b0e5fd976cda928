// Long work from Python: the work runs on a worker thread while the calling thread, the GIL
// released, looks for Ctrl-C every 50 ms, moves a progress bar and runs the Python calls the
// worker hands it. Ctrl-C sets the work's cancel flag; the work stops at its next step and the
// call raises KeyboardInterrupt. PyErr_CheckSignals does nothing off the main thread (a Dask
// worker), where the work simply runs to its end. When the system cannot start the worker
// (a thread limit), the work runs on the calling thread, the GIL released, without Ctrl-C.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tomography/runtime/work.h"

namespace pelimor::python {

class Watch {
 public:
  // With a label, a tqdm bar titled with it follows the work's progress.
  explicit Watch(std::optional<std::string> bar_label = std::nullopt);
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The cancel flag and the progress of this watch; 0 threads is every core.
  WorkOptions Work(int threads);

  // From the worker: runs call on the watching thread with the GIL held and returns when it
  // has run. Throws WorkCancelled when the watch was cancelled or call raised (the Python
  // error is raised by Run).
  void Call(const std::function<void()>& call);

  // Runs body on a worker thread and returns its result, or raises what stopped it.
  template <typename Body>
  auto Run(Body&& body) -> decltype(body()) {
    std::optional<decltype(body())> result;
    RunWork([&] { result.emplace(body()); });
    return std::move(*result);
  }

 private:
  void RunWork(const std::function<void()>& body);
  void Poll(bool& interrupted);
  void ShowProgress();

  std::optional<std::string> bar_label_;
  pybind11::object bar_;
  std::int64_t shown_ = 0;
  std::atomic<bool> cancel_{false};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* call_ = nullptr;  // posted by the worker, cleared when run
  bool finished_ = false;
  bool inline_ = false;  // the work runs on the calling thread
  std::optional<pybind11::error_already_set> python_error_;
};

// The thread count of a threads argument: None is every core; 0 to 1024. Throws
// std::invalid_argument (ValueError).
int ThreadsArgument(const std::optional<int>& threads);

}  // namespace pelimor::python
