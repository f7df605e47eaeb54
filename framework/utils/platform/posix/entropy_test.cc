/*
 * Calls each entropy source once on the real machine and checks only relations that hold on any
 * host, not exact readings.
 */
#include "framework/utils/platform/entropy.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(PosixEntropyTest, EverySourceAnswers) {
  uint64_t words[4] = {};
  ASSERT_TRUE(CryptoRandom(words, sizeof words));
  // Four random words are all zero with a chance of 1 in 2^256.
  EXPECT_FALSE(words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0);
  // Large enough that the system may deliver it in parts.
  std::vector<unsigned char> large(100000);
  EXPECT_TRUE(CryptoRandom(large.data(), static_cast<uint32_t>(large.size())));

  uint64_t physical = 0, page_file = 0;
  ASSERT_TRUE(MemoryStatus(&physical, &page_file));
  EXPECT_GT(physical, 0u);
  // Both figures come from one sysinfo call, and the second adds free swap to the first.
  EXPECT_GE(page_file, physical);

  uint64_t free_bytes = 0;
  EXPECT_TRUE(DiskFreeBytes(&free_bytes));

  uint64_t idle = 0, kernel = 0, user = 0;
  ASSERT_TRUE(SystemTimes(&idle, &kernel, &user));
  // Kernel time includes idle time.
  EXPECT_GE(kernel, idle);
  EXPECT_GT(kernel + user, 0u);

  int64_t frequency = 0, first = 0, second = 0;
  ASSERT_TRUE(PerformanceFrequency(&frequency));
  EXPECT_EQ(frequency, 1000000000);
  ASSERT_TRUE(PerformanceCounter(&first));
  ASSERT_TRUE(PerformanceCounter(&second));
  EXPECT_GE(second, first);
}

}  // namespace
}  // namespace zel::platform
