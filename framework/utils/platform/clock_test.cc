/*
 * Checks that SystemTime counts in the promised unit and follows a test clock only while its
 * override lives.
 */
#include "framework/utils/platform/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

int64_t units_since_1970() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

int64_t read_fake(void* context) { return *static_cast<int64_t*>(context); }

TEST(Clock, SystemTimeCountsHundredNanosecondsSince1970) {
  // Two readings of the system clock enclose the tested one, so no tolerance is needed.
  const int64_t before = units_since_1970();
  const int64_t now = SystemTime();
  const int64_t after = units_since_1970();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(Clock, OverrideTakesEffectAndIsRemoved) {
  int64_t fake = 42 * 600000000LL;  // 42 minutes after 1970
  const int64_t before = RealSystemTime();
  {
    // The clock reads through the pointer, so changes to fake show at once; fake must outlive the
    // override.
    ScopedClockOverride clock(&read_fake, &fake);
    EXPECT_EQ(SystemTime(), fake);
    fake += 600000000LL;  // a test moves its clock by a minute
    EXPECT_EQ(SystemTime(), fake);
    EXPECT_GE(RealSystemTime(), before);
  }
  // The fake time, minutes after 1970, would fail here.
  EXPECT_GE(SystemTime(), before);
}

}  // namespace
}  // namespace zel::platform
