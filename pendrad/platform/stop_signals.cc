/*
 * Turns termination and reload signals into data read from a descriptor, so no signal handler
 * runs. WaitReadable watches two descriptors at once; after it marks the signal one, Take fetches
 * one pending request per call.
 */
#include "pendrad/platform/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pendrad::platform {

StopSignals::StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // A signal left unblocked would still take its default action and end the process instead of
  // waiting in the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A submitter or back end that goes away must not end the daemon.
  signal(SIGPIPE, SIG_IGN);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("cannot wait for stop signals");
}

StopSignals::Request StopSignals::Take() {
  signalfd_siginfo info;
  for (;;) {
    const ssize_t got = ::read(fd_, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    // With nothing pending, the non-blocking read fails with EAGAIN and ends here as none.
    if (got != static_cast<ssize_t>(sizeof info)) return Request::none;
    return info.ssi_signo == SIGHUP ? Request::reload : Request::stop;
  }
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

// Any returned event counts as ready, including a hang-up or error, so the caller's next read
// meets the condition. The flags are written only when the wait succeeds.
bool WaitReadable(int first, bool* first_ready, int second, bool* second_ready, int timeout_ms) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  for (;;) {
    const int got = ::poll(fds, 2, timeout_ms);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    *first_ready = fds[0].revents != 0;
    *second_ready = fds[1].revents != 0;
    return true;
  }
}

}  // namespace pendrad::platform
