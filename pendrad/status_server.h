// The thread that serves the live figures on the status socket: each client
// gets one JSON document and the connection closes. Only root and the
// daemon's own user are served; anyone else who reaches the socket gets a
// line that says so. A client that does not take its answer within a
// second is dropped, so that none can hold the thread; the figures are read
// from atomics and short locks, so that serving one never holds the reader
// or a worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pendrad/platform/status_socket.h"

namespace pendrad {

// The first line of an answer to a client that may not read the status.
extern const char kStatusRefusal[];

class StatusServer {
 public:
  // Throws std::runtime_error when the socket cannot be served.
  StatusServer(const std::string& path, std::function<std::string()> document);
  ~StatusServer();  // stops, joins, removes the socket
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

 private:
  void Run();
  void Serve(int client);

  platform::StatusListener listener_;
  const std::function<std::string()> document_;
  const uint32_t own_uid_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pendrad
