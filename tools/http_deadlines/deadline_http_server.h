// httplib's request handling with limits on what a connection's reads may
// take, so that a client that sends a byte now and then, or nothing, holds
// its thread for a bounded time and never the answers to others.
//
// A request's line, headers and body must all arrive within
// `request_limit` of its first byte (the first request: of the moment its
// connection is taken up), plus a second for every `min_bytes_per_second`
// read, so that a large upload at a sound rate is not cut off; a
// kept-alive connection is closed after `idle_limit` without a new request;
// and a read gives up within `poll` once the server stops reading or the
// connection model abandons the connection (Abandoned). A close with the
// client's bytes unread reaches it as a reset.
//
// A connection model hears, on the connection's thread, when a connection
// waits for a request (Waiting) and when its answer is under way (Serving).
// One whose threads are few can also take one back (EvictOne): of the
// connections waiting for a request, sending none of it (for more than
// 100 ms) or sending it behind the rate above (after a second's grace),
// the one that has waited longest ends within a poll; none whose answer is
// under way, nor a request keeping its pace, is taken.
//
// Configure before listening; StopReading from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace pendra::http {

struct ReadLimits {
  std::chrono::milliseconds request_limit{5000};
  std::chrono::milliseconds idle_limit{2000};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds write_limit{5000};  // of each send
  size_t most_requests_per_connection = 100;
  // 0: the request limit alone, whatever the request's size.
  size_t min_bytes_per_second = 0;
};

class DeadlineHttpServer : public httplib::Server {
 public:
  explicit DeadlineHttpServer(ReadLimits limits) : limits_(limits) {}

  // Lets the kernel queue `backlog` connections not yet accepted; after
  // binding. False when the system refused.
  bool WidenBacklog(int backlog);

  // Ends every wait for a request and every read under way, within a poll;
  // answers already being written go on. For good.
  void StopReading() { stopping_ = true; }

  // Ends the connection that is the readiest to lose, as above, within a
  // poll; false when none may be taken. From any thread.
  bool EvictOne();

 protected:
  // On the connection's thread: whether it is to end at its next read.
  virtual bool Abandoned() const { return false; }
  virtual void Waiting() {}
  virtual void Serving() {}

 private:
  class Stream;
  // What EvictOne sees of a connection, kept by its thread.
  struct Reading {
    enum State { waiting, reading, serving };
    std::atomic<int> state{reading};
    std::atomic<std::chrono::steady_clock::rep> since{0};  // of the state
    std::atomic<size_t> bytes{0};                          // of the request
    std::atomic<bool> evicted{false};
  };
  bool process_and_close_socket(socket_t sock) override;

  const ReadLimits limits_;
  std::atomic<bool> stopping_{false};
  std::mutex readings_mutex_;
  std::list<Reading*> readings_;
};

}  // namespace pendra::http
