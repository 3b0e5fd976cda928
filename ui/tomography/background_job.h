// Work off the user-interface thread that reports back to it: its value, the message of its
// failure, or nothing once cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelimor::ui {

// Shared by the window and one job: the window asks for a stop and reads how far the job has
// got; the job reports it. Safe from either thread.
class JobProgress {
 public:
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>& CancelFlag() const { return cancelled_; }

  void SetProgress(std::int64_t done, std::int64_t total);
  // done, total; total 0 while unknown.
  std::pair<std::int64_t, std::int64_t> Progress() const;

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
};

// Runs task on a thread of its own, or throws (std::system_error when the system cannot start
// one).
using ThreadStarter = std::function<void(std::function<void()> task)>;
void StartDetachedThread(std::function<void()> task);

template <typename T>
struct JobEnd {
  std::optional<T> value;  // what the work returned
  std::string error;       // without a value: why, unless cancelled
  bool cancelled = false;  // its progress was cancelled
};

// One kind of background work of a window. Each Start runs its work on a thread of its own and
// calls done on the user-interface thread with how it ended, unless Cancel came first. A
// thread that cannot start ends its job the same way, with the system's reason as its error:
// the caller reports it as any failure, and nothing it showed is lost.
class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;
  // The jobs still going are cancelled; their done is never called.
  ~BackgroundJobs();

  // Where the jobs' threads come from; tests put one that fails in its place.
  ThreadStarter startThread = StartDetachedThread;
  // The error of a failure that is not a std::exception.
  std::string unknownFailure = "The work failed";

  // progress, when given, is cancelled by Cancel and tells done whether the job was.
  template <typename T>
  void Start(std::function<T()> work, std::function<void(JobEnd<T>)> done,
             std::shared_ptr<JobProgress> progress = nullptr) {
    auto value = std::make_shared<std::optional<T>>();
    StartErased([work = std::move(work), value] { *value = work(); },
                [value, done = std::move(done)](std::string error, bool cancelled) {
                  done(JobEnd<T>{std::move(*value), std::move(error), cancelled});
                },
                std::move(progress));
  }

  // Every job going is told to stop and forgotten: its done is never called.
  void Cancel();
  bool Running() const { return !jobs_.empty(); }

 private:
  struct Job;
  void StartErased(std::function<void()> work, std::function<void(std::string, bool)> done,
                   std::shared_ptr<JobProgress> progress);
  void Finish(const std::shared_ptr<Job>& job, std::string error);

  std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace pelimor::ui
