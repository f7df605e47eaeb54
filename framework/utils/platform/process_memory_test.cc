#include "framework/utils/platform/process_memory.h"

#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

// The peaks are in bytes and count memory the process writes to. (Earlier
// cases may have left a higher peak, so only the block's size is a bound.)
TEST(ProcessMemoryTest, PeaksCountMemoryTheProcessTouches) {
  ProcessMemoryPeaks before;
  ASSERT_TRUE(ReadProcessMemoryPeaks(&before));

  constexpr size_t kSize = 256u << 20;
  const std::unique_ptr<char[]> block(new char[kSize]);
  volatile char* const bytes = block.get();
  for (size_t at = 0; at < kSize; at += 4096) bytes[at] = 1;  // each page, so that it is resident
  ProcessMemoryPeaks after;
  ASSERT_TRUE(ReadProcessMemoryPeaks(&after));
  EXPECT_GE(after.working_set, kSize);
  EXPECT_GE(after.committed, kSize);
  EXPECT_GE(after.working_set, before.working_set);
  EXPECT_GE(after.committed, before.committed);
}

}  // namespace
}  // namespace zel::platform
