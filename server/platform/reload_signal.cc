/*
 * Turns an asynchronous signal into a flag that ordinary code polls; taking it reads and clears in
 * one atomic step, so a signal between the two is not lost.
 */
#include "server/platform/reload_signal.h"

#include <signal.h>

#include <atomic>

namespace pendra::server::platform {
namespace {

std::atomic<bool> g_reload{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnReloadRequest(int) { g_reload.store(true); }

}  // namespace

bool CatchReloadRequests() {
  struct sigaction action = {};
  action.sa_handler = &OnReloadRequest;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGHUP, &action, nullptr) == 0;
}

bool TakeReloadRequest() { return g_reload.exchange(false); }

}  // namespace pendra::server::platform
