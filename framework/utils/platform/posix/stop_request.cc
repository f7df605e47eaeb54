#include "framework/utils/platform/stop_request.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "framework/utils/platform/posix/errno_map.h"

namespace zel::platform {
namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The handler writes a byte here to wake a waiter. Nobody reads it, so the
// read end stays readable once a request came and every later wait ends at
// once.
int g_wake[2] = {-1, -1};

extern "C" void OnStopRequest(int) {
  const int saved = errno;
  g_requested.store(true);
  const ssize_t ignored = ::write(g_wake[1], "", 1);  // a full pipe has woken everyone already
  (void)ignored;
  errno = saved;
}

bool Install() {
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return posix::FailFromErrno();
  struct sigaction action = {};
  action.sa_handler = &OnStopRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    return posix::FailFromErrno();
  }
  return true;
}

}  // namespace

bool CatchStopRequests() {
  static const bool caught = Install();
  return caught;
}

bool StopRequested() { return g_requested.load(); }

bool WaitForStopRequest(uint32_t milliseconds) {
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (g_requested.load()) return true;
    int timeout = -1;
    if (milliseconds != kWaitForever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    }
    // Without CatchStopRequests the descriptor is -1, which poll skips: a
    // plain sleep.
    struct pollfd wake = {g_wake[0], POLLIN, 0};
    const int ready = ::poll(&wake, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) return g_requested.load();
    if (errno != EINTR) return posix::FailFromErrno();
    // A signal cut the wait short (the stop request itself among them).
  }
}

}  // namespace zel::platform
