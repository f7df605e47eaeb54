// A clock that stands still until the test moves it, installed as the
// module's clock for its lifetime (one at a time, as the clock seam allows).
// Reading is safe from any thread; the test moves it from one.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/utils/platform/clock.h"

namespace zel::testing {

class TestClock {
 public:
  // Starts on a whole millisecond of the real time, as the entry's time
  // fields store them.
  TestClock() : TestClock(platform::RealSystemTime() / 10000 * 10000) {}
  explicit TestClock(int64_t now) : now_(now), override_(&Read, this) {}

  int64_t now() const { return now_.load(); }
  void Set(int64_t now) { now_ = now; }
  void Advance(int64_t units) { now_ += units; }

 private:
  static int64_t Read(void* self) { return static_cast<TestClock*>(self)->now_.load(); }
  std::atomic<int64_t> now_;
  platform::ScopedClockOverride override_;
};

}  // namespace zel::testing
