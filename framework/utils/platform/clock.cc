// The test clock seam, the same on every platform; each platform's clock.cc
// reads the real clock.
#include "framework/utils/platform/clock.h"

#include <atomic>

namespace zel::platform {
namespace {

// The test clock. The context is stored before the function and read after
// it, so a reader that sees the function also sees its context.
std::atomic<ClockFunction> g_override{nullptr};
std::atomic<void*> g_override_context{nullptr};

}  // namespace

int64_t SystemTime() {
  if (const ClockFunction clock = g_override.load(std::memory_order_acquire)) {
    return clock(g_override_context.load(std::memory_order_relaxed));
  }
  return RealSystemTime();
}

ScopedClockOverride::ScopedClockOverride(ClockFunction clock, void* context) {
  g_override_context.store(context, std::memory_order_relaxed);
  g_override.store(clock, std::memory_order_release);
}

ScopedClockOverride::~ScopedClockOverride() { g_override.store(nullptr, std::memory_order_release); }

}  // namespace zel::platform
