#include "framework/utils/platform/clock.h"

#include <errno.h>
#include <time.h>

namespace zel::platform {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units

}  // namespace

int64_t RealSystemTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * kUnitsPerSecond + now.tv_nsec / 100;
}

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal interrupts the sleep; finish the rest of it.
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

}  // namespace zel::platform
