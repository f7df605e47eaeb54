// The HTTP workers of pendra-server: a thread pool that runs connections
// on the accepting thread instead while `warming_up` is set.
//
// httplib is a prebuilt library, so ThreadSanitizer cannot see the guards of
// its function-local statics, and the first worker that sets one up races,
// to its eyes, with the next that reads it. Start sends one request while
// warming up, so those statics are set up on the accepting thread before
// any worker runs; later connections reach the workers through the pool's
// lock.
//
// Used by httplib from its accepting thread only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>

namespace pendra::server {

// What the pool is doing, for the metrics.
struct WorkerGauges {
  std::atomic<int64_t> queued{0};  // connections waiting for a worker
  std::atomic<int64_t> busy{0};    // workers serving a connection
};

class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, const std::atomic<bool>& warming_up, WorkerGauges& gauges)
      : warming_up_(warming_up), gauges_(gauges), pool_(workers) {}

  void enqueue(std::function<void()> connection) override {
    if (warming_up_) {
      connection();
      return;
    }
    ++gauges_.queued;
    WorkerGauges& gauges = gauges_;
    pool_.enqueue([&gauges, connection = std::move(connection)] {
      --gauges.queued;
      ++gauges.busy;
      connection();
      --gauges.busy;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  const std::atomic<bool>& warming_up_;
  WorkerGauges& gauges_;
  httplib::ThreadPool pool_;
};

}  // namespace pendra::server
