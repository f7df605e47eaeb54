// What the tests need to stand where systemd stands: the notification
// socket a daemon reports to (NOTIFY_SOCKET), and clients of the daemon's
// own sockets. Never linked into the daemon.
#pragma once

#include <string>

namespace pendrad::platform::test {

// A datagram socket bound at `path`, as systemd's notification socket is.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path);  // check bound()
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return fd_ >= 0; }
  // The next message within `timeout_ms`; empty when none came.
  std::string Receive(int timeout_ms);

 private:
  std::string path_;
  int fd_ = -1;
};

// A stream connection to the Unix socket at `path` that the caller keeps
// and never reads: -1 when it could not connect. CloseConnection ends it.
int ConnectAndStall(const std::string& path);
void CloseConnection(int fd);

// A named pipe at `path` that the caller holds open for reading and never
// reads: a standard error that stops taking lines once its 64 KiB are
// full. The reading end, or -1; CloseConnection ends it.
int MakeUnreadPipe(const std::string& path);

// The mode bits (e.g. 0600) of what is at `path`, -1 when nothing is.
int ModeOf(const std::string& path);
bool SetMode(const std::string& path, int mode);

}  // namespace pendrad::platform::test
