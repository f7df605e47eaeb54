#include "framework/utils/platform/stop_request.h"

#include <signal.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

// One sequence, since catching cannot be undone: once caught, SIGINT and
// SIGTERM no longer end this test program either.
TEST(PosixStopRequestTest, ASignalWakesEveryWaiterAndStaysRequested) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  ASSERT_FALSE(StopRequested());
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(WaitForStopRequest(30));  // not caught yet: a plain sleep
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  ASSERT_TRUE(CatchStopRequests());
  EXPECT_TRUE(CatchStopRequests()) << "a second call does nothing";
  EXPECT_FALSE(WaitForStopRequest(10));
  std::future<bool> waiter = std::async(std::launch::async, [] { return WaitForStopRequest(kWaitForever); });
  EXPECT_EQ(waiter.wait_for(milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(StopRequested());
  EXPECT_TRUE(WaitForStopRequest(kWaitForever)) << "stays requested";
  ASSERT_EQ(::raise(SIGINT), 0);  // caught as well: the program goes on
  EXPECT_TRUE(StopRequested());
}

}  // namespace
}  // namespace zel::platform
