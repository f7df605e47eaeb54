// The Unix socket that serves the daemon's live figures, and its client.
// The socket is 0600 in a folder made 0700, and every client's credentials
// are checked as well, since a configured folder may be wider than that.
#pragma once

#include <cstdint>
#include <string>

namespace pendrad::platform {

class StatusListener {
 public:
  // Makes the folder (0700) where missing, replaces a socket left by an
  // earlier run, listens. Throws std::runtime_error "cannot serve the status
  // on PATH: reason".
  explicit StatusListener(const std::string& path);
  ~StatusListener();  // closes and removes the socket
  StatusListener(const StatusListener&) = delete;
  StatusListener& operator=(const StatusListener&) = delete;

  // Waits up to `timeout_ms` for a client: its descriptor (non-blocking,
  // close it with CloseClient), or -1.
  int Accept(int timeout_ms);

 private:
  std::string path_;
  int fd_ = -1;
};

// The user id of the process at the other end, false when unknown.
bool PeerUserId(int client_fd, uint32_t* uid);
uint32_t EffectiveUserId();

// Writes all of `text` within `timeout_ms`; false when the client did not
// take it in time (it is then dropped).
bool SendWithin(int client_fd, const std::string& text, int timeout_ms);
void CloseClient(int client_fd);

enum class StatusRead {
  ok,
  no_daemon,    // no socket there, or nobody listens on it
  not_allowed,  // the socket's mode keeps this user out
  failed,       // anything else: `error` says what
};
// Connects to `path` and reads until the daemon closes, within `timeout_ms`.
StatusRead ReadStatus(const std::string& path, int timeout_ms, std::string* text, std::string* error);

}  // namespace pendrad::platform
