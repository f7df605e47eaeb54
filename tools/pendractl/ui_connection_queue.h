// The task queue of the ui server's HTTP workers: a thread pool that, while
// `run_inline` is set, runs a connection on the accepting thread instead.
//
// httplib is a prebuilt library, so ThreadSanitizer cannot see the guards
// of its function-local statics: the first worker that sets one up and the
// next that reads it look like a race. The server sends requests of its own
// while connections run inline, so those statics are set up on the
// accepting thread, which hands every later connection to the workers
// through the pool's lock.
//
// Used by httplib from its accepting thread only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <utility>

namespace pendractl {

class UiConnectionQueue : public httplib::TaskQueue {
 public:
  UiConnectionQueue(size_t workers, const std::atomic<bool>& run_inline) : run_inline_(run_inline), pool_(workers) {}

  void enqueue(std::function<void()> connection) override {
    if (run_inline_) {
      connection();
      return;
    }
    pool_.enqueue(std::move(connection));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  const std::atomic<bool>& run_inline_;
  httplib::ThreadPool pool_;
};

}  // namespace pendractl
