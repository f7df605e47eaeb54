/*
 * Workers started by the constructor take jobs from one queue in order; the mutex guards the queue
 * and the stop flag and is free while a job runs.
 */
#include "server/analysis/analysis_pool.h"

namespace pendra::server {

AnalysisPool::AnalysisPool(size_t workers, size_t queue_capacity) : capacity_(queue_capacity) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

AnalysisPool::~AnalysisPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool AnalysisPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The capacity counts waiting jobs only: one worker and a capacity of 2 can have three jobs in
    // hand.
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

size_t AnalysisPool::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void AnalysisPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception that leaves a job would end the process, so a job must catch its own.
    job();
  }
}

}  // namespace pendra::server
