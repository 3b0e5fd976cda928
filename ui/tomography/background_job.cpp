/*
 * Runs each piece of work on its own thread and brings its end back to the user-interface thread
 * as a queued call. A Job is shared by the owner's list and that queued call, so it outlives
 * whichever lets go first. The thread is never joined, so work must not rely on the owner still
 * existing.
 */
#include "tomography/background_job.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <thread>

#include "text/number_text.h"

namespace pelimor::ui {

void JobProgress::SetProgress(std::int64_t done, std::int64_t total) {
  // The total is stored first and read last. A reader may pair the old done with the new total,
  // but not the new done with the old total.
  total_.store(total);
  done_.store(done);
}

std::pair<std::int64_t, std::int64_t> JobProgress::Progress() const {
  return {done_.load(), total_.load()};
}

void StartDetachedThread(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

// Touched on the user-interface thread only, the work's thread hands its error over in a
// queued call.
struct BackgroundJobs::Job {
  std::function<void(std::string, bool)> done;
  std::shared_ptr<JobProgress> progress;
  bool abandoned = false;
};

BackgroundJobs::~BackgroundJobs() {
  Cancel();
}

void BackgroundJobs::Cancel() {
  for (const std::shared_ptr<Job>& job : jobs_) {
    job->abandoned = true;
    if (job->progress)
      job->progress->Cancel();
  }
  jobs_.clear();
}

void BackgroundJobs::StartErased(std::function<void()> work,
                                 std::function<void(std::string, bool)> done,
                                 std::shared_ptr<JobProgress> progress) {
  auto job = std::make_shared<Job>();
  job->done = std::move(done);
  job->progress = std::move(progress);
  jobs_.push_back(job);
  // Through the application object, which outlives every window: the owner may be gone by
  // the time the work ends, and then the job is abandoned.
  const auto finish = [this, job](std::string error) {
    QMetaObject::invokeMethod(
        qApp,
        [this, job, error = std::move(error)]() mutable {
          if (!job->abandoned)
            Finish(job, std::move(error));
        },
        Qt::QueuedConnection);
  };
  try {
    startThread([work = std::move(work), finish, unknown = unknownFailure] {
      std::string error;
      // An exception that left the thread's function would end the program.
      try {
        work();
      } catch (const std::exception& e) {
        error = MessageOf(e);
      } catch (...) {
        error = unknown;
      }
      finish(std::move(error));
    });
  } catch (const std::exception& e) {
    // Queued like any other end, so done is not called from inside Start.
    finish("The work could not be started: " + MessageOf(e));
  }
}

void BackgroundJobs::Finish(const std::shared_ptr<Job>& job, std::string error) {
  // Removed before done is called, so that done sees Running() without this job.
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  const bool cancelled = job->progress && job->progress->Cancelled();
  job->done(std::move(error), cancelled);
}

}  // namespace pelimor::ui
