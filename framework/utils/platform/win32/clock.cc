/*
 * Gives the system time in 100 ns units since 1970, negative for earlier times, and suspends the
 * calling thread.
 */
#include "framework/utils/platform/clock.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {
namespace {

// 1970-01-01 in file time units (100 ns since 1601-01-01).
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

}  // namespace

int64_t RealSystemTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32.
  const int64_t file_time = static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
  return file_time - kUnixEpochInFileTime;
}

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace zel::platform
