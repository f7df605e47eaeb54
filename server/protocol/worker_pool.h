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

class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, const std::atomic<bool>& warming_up) : warming_up_(warming_up), pool_(workers) {}

  void enqueue(std::function<void()> connection) override {
    if (warming_up_) {
      connection();
      return;
    }
    pool_.enqueue(std::move(connection));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  const std::atomic<bool>& warming_up_;
  httplib::ThreadPool pool_;
};

}  // namespace pendra::server
