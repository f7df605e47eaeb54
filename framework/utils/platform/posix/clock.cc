#include "framework/utils/platform/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace zel::platform {
namespace {

// The test clock. The context is stored before the function and read after
// it, so a reader that sees the function also sees its context.
std::atomic<ClockFunction> g_override{nullptr};
std::atomic<void*> g_override_context{nullptr};

constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units

}  // namespace

int64_t RealSystemTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * kUnitsPerSecond + now.tv_nsec / 100;
}

int64_t SystemTime() {
  if (const ClockFunction clock = g_override.load(std::memory_order_acquire)) {
    return clock(g_override_context.load(std::memory_order_relaxed));
  }
  return RealSystemTime();
}

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal interrupts the sleep; finish the rest of it.
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

ScopedClockOverride::ScopedClockOverride(ClockFunction clock, void* context) {
  g_override_context.store(context, std::memory_order_relaxed);
  g_override.store(clock, std::memory_order_release);
}

ScopedClockOverride::~ScopedClockOverride() {
  g_override.store(nullptr, std::memory_order_release);
}

}  // namespace zel::platform
