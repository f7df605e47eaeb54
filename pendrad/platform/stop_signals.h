// SIGTERM and SIGINT (stop) and SIGHUP (reload) as a readable descriptor, so
// that the thread that reads events sees them in the same wait. Construct it before any other
// thread starts: the signals are blocked for the threads created after it.
#pragma once

namespace pendrad::platform {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int descriptor() const { return fd_; }

  enum class Request { none, stop, reload };
  // The next signal that came, without waiting.
  Request Take();

 private:
  int fd_ = -1;
};

// Waits until one of the descriptors is readable, or `timeout_ms` passed
// (-1: no limit); the readable ones get true. Returns false when the wait
// itself failed.
bool WaitReadable(int first, bool* first_ready, int second, bool* second_ready, int timeout_ms = -1);

}  // namespace pendrad::platform
