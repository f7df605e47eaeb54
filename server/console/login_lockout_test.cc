/*
 * Checks LockedUntil and AfterFailure with made-up times, so no test waits for a real clock. One
 * test builds a lock failure by failure, one takes single steps from given rows, and one turns the
 * clock back during a lockout.
 */
#include "server/console/login_lockout.h"

#include <gtest/gtest.h>

namespace pendra::server::console {
namespace {

constexpr uint64_t kMinute = 60'000;
// Far enough from zero that the tests can subtract a minute or a whole lockout without the
// unsigned time wrapping.
constexpr uint64_t kStart = 1'000 * kMinute;

TEST(LoginLockoutTest, FiveFailuresInARowLockForTheLockoutAndNoLonger) {
  const LockoutPolicy policy;
  FailedLogins failures;
  for (uint32_t i = 0; i < 4; ++i) {
    failures = AfterFailure(failures, policy, kStart + i * kMinute);
    EXPECT_FALSE(LockedUntil(failures, policy, kStart + i * kMinute)) << "after " << i + 1;
  }
  failures = AfterFailure(failures, policy, kStart + 4 * kMinute);
  const uint64_t last = kStart + 4 * kMinute;
  // The lock is checked at its first and last millisecond and then at the end itself, which is
  // already free.
  EXPECT_EQ(LockedUntil(failures, policy, last), last + policy.lockout_ms);
  EXPECT_EQ(LockedUntil(failures, policy, last + policy.lockout_ms - 1), last + policy.lockout_ms);
  EXPECT_FALSE(LockedUntil(failures, policy, last + policy.lockout_ms));
}

TEST(LoginLockoutTest, HowARowOfFailuresGoesOn) {
  const LockoutPolicy policy;
  struct Case {
    const char* what;
    FailedLogins before;
    uint64_t now;
    FailedLogins after;
  };
  const Case cases[] = {
      {"a first failure", {0, 0}, kStart, {1, kStart}},
      {"within the window", {2, kStart}, kStart + kMinute, {3, kStart + kMinute}},
      {"just within the window", {2, kStart}, kStart + policy.window_ms, {3, kStart + policy.window_ms}},
      {"after the window", {4, kStart}, kStart + policy.window_ms + 1, {1, kStart + policy.window_ms + 1}},
      {"while locked: unchanged", {5, kStart}, kStart + kMinute, {5, kStart}},
      {"after the lockout", {5, kStart}, kStart + policy.lockout_ms, {1, kStart + policy.lockout_ms}},
      {"the clock set back", {3, kStart}, kStart - kMinute, {1, kStart - kMinute}},
  };
  for (const Case& c : cases) {
    const FailedLogins after = AfterFailure(c.before, policy, c.now);
    EXPECT_EQ(after.count, c.after.count) << c.what;
    EXPECT_EQ(after.last_ms, c.after.last_ms) << c.what;
  }
}

TEST(LoginLockoutTest, AClockSetBackNeverLocksLongerThanTheLockout) {
  const LockoutPolicy policy;
  const FailedLogins locked{5, kStart};
  EXPECT_TRUE(LockedUntil(locked, policy, kStart));
  // The lock would end at kStart plus 15 minutes, but now_ms + lockout_ms comes to kStart - 1,
  // which is below that, so the lock is dropped.
  EXPECT_FALSE(LockedUntil(locked, policy, kStart - policy.lockout_ms - 1));
}

}  // namespace
}  // namespace pendra::server::console
