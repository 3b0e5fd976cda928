/*
 * Hands results from a run to the window under one mutex. Each publish overwrites its own slot of
 * the pending snapshot, and a take swaps the whole snapshot for an empty one, so a slow reader
 * gets the newest image instead of a queue.
 */
#include "tomography/tomography_job.h"

#include <utility>

namespace pelimor::ui {

void JobControl::PublishInputs(RunInputs inputs) {
  const std::lock_guard lock(mutex_);
  latest_.inputs = std::move(inputs);
}

// Both parts change under one lock, so a take cannot pair an image with another image's residuals.
void JobControl::PublishReconstruction(Plane reconstruction, std::vector<double> residuals) {
  const std::lock_guard lock(mutex_);
  latest_.reconstruction = std::move(reconstruction);
  latest_.residuals = std::move(residuals);
}

void JobControl::SetStep(const RunStep& step) {
  const std::lock_guard lock(mutex_);
  step_ = step;
}

RunStep JobControl::Step() const {
  const std::lock_guard lock(mutex_);
  return step_;
}

JobControl::Snapshot JobControl::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(latest_, Snapshot{});
}

}  // namespace pelimor::ui
