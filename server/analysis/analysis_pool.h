// The threads that run analyses: a fixed number of workers and a bounded
// queue. A job the queue cannot take is refused at once, never waited for,
// so a flood of submissions neither blocks the HTTP workers nor grows
// memory; what it refuses stays waiting for an analyst.
//
// Submit from any thread; the destructor lets the running jobs finish and
// drops the queued ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pendra::server {

class AnalysisPool {
 public:
  AnalysisPool(size_t workers, size_t queue_capacity);
  ~AnalysisPool();

  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  // False when the queue is full (or the pool is stopping).
  bool Submit(std::function<void()> job);
  size_t queued() const;

 private:
  void Work();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pendra::server
