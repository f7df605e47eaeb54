// The task queue of the ui server's connections: a thread for each
// connection, so that a connection that is slow to send its request, or
// idle, holds its own thread and never a worker that others wait for.
//
// Any local user can open connections, so their number is bounded: at
// `most` connections, a new one takes the place of the one that has waited
// longest for its request (its thread ends within a poll of its reads);
// when every one is being served, or twice `most` threads are still
// ending, the new one is closed at once.
//
// While `run_inline` is set, a connection runs on the accepting thread
// instead. httplib is a prebuilt library, so ThreadSanitizer cannot see the
// guards of its function-local statics: the first thread that sets one up
// and the next that reads it look like a race. The server sends requests of
// its own while connections run inline, so those statics are set up on the
// accepting thread, which hands every later connection to its thread
// through the queue's lock.
//
// enqueue and shutdown from httplib's accepting thread; Current, Serving
// and the state of a connection from the connection's own thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace pendractl {

class UiConnectionQueue : public httplib::TaskQueue {
 public:
  // One accepted connection, as its thread and the queue see it.
  struct Connection {
    // Set by the queue: the connection is to end as soon as it reads.
    std::atomic<bool> evicted{false};
    // Whether its current request has reached a handler or an answer; a
    // connection that is still waiting for or reading a request can be
    // evicted.
    std::atomic<bool> serving{false};
    // When it began to wait for its current request (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> waiting_since{0};
  };

  UiConnectionQueue(size_t most, const std::atomic<bool>& run_inline) : most_(most), run_inline_(run_inline) {}
  ~UiConnectionQueue() override { shutdown(); }

  void enqueue(std::function<void()> connection) override;
  // Waits for every connection's thread.
  void shutdown() override;

  // The connection that the calling thread serves; nullptr on a thread of
  // no connection (the warm-up's run inline).
  static Connection* Current();
  // Marks the calling thread's request as being served: no longer evictable.
  static void Serving();
  // Marks the calling thread's connection as waiting for its next request.
  static void Waiting();

 private:
  struct Running {
    std::shared_ptr<Connection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  // Joins the threads that have ended; under mutex_.
  void ReapLocked();
  // Evicts the connection that has waited longest for its request; false
  // when every one is being served. Under mutex_.
  bool EvictLocked();

  const size_t most_;
  const std::atomic<bool>& run_inline_;
  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace pendractl
