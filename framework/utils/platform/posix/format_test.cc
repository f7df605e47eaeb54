#include "framework/utils/platform/format.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::platform {
namespace {

// glibc converts narrow arguments of a wide format in the current locale; in
// the "C" locale of a process that never called setlocale, a byte above 0x7F
// has no conversion and the formatting fails as a whole.
TEST(FormatWidePosixTest, UnconvertibleNarrowArgumentGivesEmpty) {
  EXPECT_EQ(FormatWide(L"file %hs", "f\xc3\xbcr"), L"");
  EXPECT_EQ(FormatWide(L"char %hc", 0xfc), L"");
  EXPECT_EQ(FormatWide(L"file %hs", "plain"), L"file plain");
}

}  // namespace
}  // namespace zel::platform
