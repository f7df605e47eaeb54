/*
 * Sends the daemon's state to systemd as newline-separated assignments, one message per call, and
 * reads back the watchdog period. A reload is a pair: NotifyReloading opens it with a timestamp,
 * and NotifyReloaded closes it.
 */
#include "pendrad/platform/service_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

namespace pendrad::platform {

void NotifyReady() { sd_notify(0, "READY=1\nSTATUS=watching"); }

void NotifyReloading() {
  // systemd matches the reload by this clock reading (CLOCK_MONOTONIC, µs).
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole microseconds, the rest cut off: 12 s and 345678 ns give 12000345.
  const unsigned long long usec =
      static_cast<unsigned long long>(now.tv_sec) * 1000000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000;
  const std::string state = "RELOADING=1\nSTATUS=reloading the configuration\nMONOTONIC_USEC=" + std::to_string(usec);
  sd_notify(0, state.c_str());
}

// systemd takes READY=1 as the end of a reload too, so the start message serves again.
void NotifyReloaded() { NotifyReady(); }

void NotifyStopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping"); }

void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }

std::chrono::microseconds WatchdogInterval() {
  uint64_t usec = 0;
  // Zero means no watchdog is set and a negative value is an error; both are told as no pings
  // expected.
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

}  // namespace pendrad::platform
