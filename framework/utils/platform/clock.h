// The module's clock: system time in 100-nanosecond units since
// 1970-01-01 00:00 UTC, and a monotonic sleep.
//
// Tests may replace the clock through ScopedClockOverride; production code
// never does. Thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

// 100-ns units since 1970 (the Windows file time minus the 1601 epoch).
int64_t SystemTime();

// The real clock, ignoring any test override.
int64_t RealSystemTime();

// Blocks the calling thread for about `milliseconds`.
void SleepMilliseconds(uint32_t milliseconds);

// A replacement clock for tests. The function must be safe to call from
// any thread for as long as the override is installed.
using ClockFunction = int64_t (*)(void* context);

// Installs a test clock for its lifetime; overrides do not nest.
class ScopedClockOverride {
 public:
  ScopedClockOverride(ClockFunction clock, void* context);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;
};

}  // namespace zel::platform
