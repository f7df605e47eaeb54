#include "framework/utils/platform/clock.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <atomic>

namespace zel::platform {
namespace {

// The test clock. The context is stored before the function and read after
// it, so a reader that sees the function also sees its context.
std::atomic<ClockFunction> g_override{nullptr};
std::atomic<void*> g_override_context{nullptr};

// 1970-01-01 in file time units (100 ns since 1601-01-01).
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

}  // namespace

int64_t RealSystemTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const int64_t file_time = static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
  return file_time - kUnixEpochInFileTime;
}

int64_t SystemTime() {
  if (const ClockFunction clock = g_override.load(std::memory_order_acquire)) {
    return clock(g_override_context.load(std::memory_order_relaxed));
  }
  return RealSystemTime();
}

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

ScopedClockOverride::ScopedClockOverride(ClockFunction clock, void* context) {
  g_override_context.store(context, std::memory_order_relaxed);
  g_override.store(clock, std::memory_order_release);
}

ScopedClockOverride::~ScopedClockOverride() { g_override.store(nullptr, std::memory_order_release); }

}  // namespace zel::platform
