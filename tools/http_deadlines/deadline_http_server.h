// The HTTP server under `pendractl ui`: httplib's request handling, with a
// connection model of its own that no local user can stall.
//
// Every connection has a thread of its own (UiConnectionQueue), and its
// reads have limits: a request's line, headers and body must all arrive
// within `request_limit` of its first byte (the first request: of the
// connection's accept), a kept-alive connection is closed after
// `idle_limit` without a new request, and a read gives up within
// `poll` once the server stops or the queue evicts the connection. A client
// that sends a byte now and then, or nothing, thus holds one thread for a
// bounded time, and never the answers to others.
//
// Configure before listening; StopReading from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>

namespace pendractl {

struct UiHttpLimits {
  std::chrono::milliseconds request_limit{5000};
  std::chrono::milliseconds idle_limit{2000};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds write_limit{5000};  // of each send
  size_t most_requests_per_connection = 100;
};

class UiHttpServer : public httplib::Server {
 public:
  explicit UiHttpServer(UiHttpLimits limits) : limits_(limits) {}

  // Lets the kernel queue `backlog` connections not yet accepted; after
  // binding. False when the system refused.
  bool WidenBacklog(int backlog);

  // Ends every wait for a request and every read under way, within a poll;
  // answers already being written go on. For good.
  void StopReading() { stopping_ = true; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  const UiHttpLimits limits_;
  std::atomic<bool> stopping_{false};
};

}  // namespace pendractl
