// The HTTP workers of pendra-server: a fixed set of threads that serve
// accepted connections newest first, and run them on the accepting thread
// instead while `warming_up` is set.
//
// Connection model: httplib gives each connection a worker for as long as
// it is open, and the server's read deadlines bound how long one that
// sends nothing, or a byte now and then, holds it. Served oldest first, as
// httplib's own pool does, 10,000 connections that send nothing would make
// a client that connects after them wait for all of them (over 15 minutes
// with 48 workers); served newest first, it gets the next worker that
// comes free, while the idle ones wait (the kernel holds their sockets,
// one descriptor each, bounded by the process's limit) and are closed in
// their turn. And when every worker is busy, a connection that comes takes
// the worker of the one that has waited longest for its request or sends
// it slowest (`evict`), within a poll, instead of waiting for its deadline.
// A burst of connections is taken up faster than any of them can become one
// to evict, so while connections wait and every worker is busy, the pool
// asks again every `kEvictionRetry`.
//
// httplib is a prebuilt library, so ThreadSanitizer cannot see the guards of
// its function-local statics, and the first worker that sets one up races,
// to its eyes, with the next that reads it. Start sends one request while
// warming up, so those statics are set up on the accepting thread before
// any worker runs; later connections reach the workers through the pool's
// lock.
//
// enqueue and shutdown from httplib's accepting thread only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pendra::server {

// What the pool is doing, for the metrics.
struct WorkerGauges {
  std::atomic<int64_t> queued{0};  // connections waiting for a worker
  std::atomic<int64_t> busy{0};    // workers serving a connection
};

class WorkerPool : public httplib::TaskQueue {
 public:
  // `evict` ends a connection that waits for or dawdles over its request
  // within a poll, so that its worker serves the newest; false when none
  // may go.
  WorkerPool(size_t workers, const std::atomic<bool>& warming_up, WorkerGauges& gauges, std::function<bool()> evict)
      : warming_up_(warming_up), gauges_(gauges), evict_(std::move(evict)) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    evictor_ = std::thread([this] { EvictWhileStuck(); });
  }
  ~WorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> connection) override {
    if (warming_up_) {
      connection();
      return;
    }
    ++gauges_.queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(std::move(connection));
    }
    wake_.notify_one();
    if (static_cast<size_t>(gauges_.busy.load()) >= threads_.size()) evict_();
  }
  // Serves what still waits (each closes its connection at once, as the
  // server has stopped), then ends the workers.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutting_down_ = true;
    }
    wake_.notify_all();
    retry_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    if (evictor_.joinable()) evictor_.join();
  }

 private:
  static constexpr std::chrono::milliseconds kEvictionRetry{100};

  void EvictWhileStuck() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!retry_.wait_for(lock, kEvictionRetry, [this] { return shutting_down_; })) {
      if (waiting_.empty() || static_cast<size_t>(gauges_.busy.load()) < threads_.size()) continue;
      lock.unlock();
      evict_();
      lock.lock();
    }
  }

  void Work() {
    for (;;) {
      std::function<void()> connection;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return shutting_down_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        connection = std::move(waiting_.back());  // the newest
        waiting_.pop_back();
      }
      --gauges_.queued;
      ++gauges_.busy;
      connection();
      --gauges_.busy;
    }
  }

  const std::atomic<bool>& warming_up_;
  WorkerGauges& gauges_;
  const std::function<bool()> evict_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable retry_;
  std::vector<std::function<void()>> waiting_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
  std::thread evictor_;
};

}  // namespace pendra::server
