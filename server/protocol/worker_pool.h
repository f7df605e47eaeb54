// The HTTP workers of pendra-server: a fixed set of threads that serve
// accepted connections newest first, and run them on the accepting thread
// instead while `warming_up` is set.
//
// Connection model: httplib gives each connection a worker for as long as
// it is open, and a connection that sends nothing holds its worker for the
// keep-alive time-out (5 s) before it is closed. Served oldest first, as
// httplib's own pool does, 10,000 connections that send nothing would make
// a client that connects after them wait for all of them (over 15 minutes
// with 48 workers); served newest first, it gets the next worker that
// comes free, within the time-out, while the idle ones wait (the kernel
// holds their sockets, one descriptor each, bounded by the process's
// limit) and are closed in their turn. A connection that is being served
// and stalls is bounded by the read time-out.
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
  WorkerPool(size_t workers, const std::atomic<bool>& warming_up, WorkerGauges& gauges)
      : warming_up_(warming_up), gauges_(gauges) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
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
  }
  // Serves what still waits (each closes its connection at once, as the
  // server has stopped), then ends the workers.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutting_down_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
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
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> waiting_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pendra::server
