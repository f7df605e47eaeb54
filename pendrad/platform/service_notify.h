// The daemon's state told to systemd through its notification socket
// (NOTIFY_SOCKET): ready, reloading, stopping, and the watchdog's pings.
// Each is a no-op when the daemon was not started by systemd.
#pragma once

#include <chrono>

namespace pendrad::platform {

// The marks are in place and the workers run.
void NotifyReady();
// A new configuration is being read; NotifyReloaded once it runs (or once
// the old one is kept).
void NotifyReloading();
void NotifyReloaded();
void NotifyStopping();
// "Still alive": send only while the daemon makes progress.
void NotifyWatchdog();

// How often systemd expects a ping (WatchdogSec), zero when it expects none.
std::chrono::microseconds WatchdogInterval();

}  // namespace pendrad::platform
