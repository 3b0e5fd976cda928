#include "tomography/tomography_job.h"

#include <utility>

namespace pelimor::ui {

void JobControl::SetProgress(std::int64_t done, std::int64_t total) {
  total_.store(total);
  done_.store(done);
}

std::pair<std::int64_t, std::int64_t> JobControl::Progress() const {
  return {done_.load(), total_.load()};
}

void JobControl::PublishInputs(RunInputs inputs) {
  const std::lock_guard lock(mutex_);
  latest_.inputs = std::move(inputs);
}

void JobControl::PublishReconstruction(Plane reconstruction, std::vector<double> residuals) {
  const std::lock_guard lock(mutex_);
  latest_.reconstruction = std::move(reconstruction);
  latest_.residuals = std::move(residuals);
}

JobControl::Snapshot JobControl::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(latest_, Snapshot{});
}

}  // namespace pelimor::ui
