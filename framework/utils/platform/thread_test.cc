/*
 * Compares CurrentThreadId within one thread and across two.
 */
#include "framework/utils/platform/thread.h"

#include <thread>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(Thread, IdentifierIsStablePerThreadAndDistinctBetweenThreads) {
  const uint32_t mine = CurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CurrentThreadId(), mine);
  // Starts equal to mine, so the last check also fails if the thread stored nothing.
  uint32_t other = mine;
  std::thread thread([&] { other = CurrentThreadId(); });
  thread.join();
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace zel::platform
