// Threads kept for many short parallel steps (an iteration's products, each angle of SART),
// where starting threads for each would cost more than the work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelimor {

class StepPool {
 public:
  // threads in all, the caller's included; threads the system cannot start are done without.
  explicit StepPool(int threads);
  ~StepPool();
  StepPool(const StepPool&) = delete;
  StepPool& operator=(const StepPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }

  // step(i) for every i in [0, count), each once, on the pool's threads and the caller's;
  // returns when all have run, rethrowing the first exception a step threw. One call at a time.
  void Run(std::int64_t count, const std::function<void(std::int64_t)>& step);

 private:
  void Work();
  void Take();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(std::int64_t)>* step_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t next_ = 0;
  std::int64_t done_ = 0;
  std::uint64_t round_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace pelimor
