/*
 * Checks that a stored code reads back unchanged, and that its signed form keeps the same 32 bits:
 * 0x80070005 is 2147942405, less 4294967296 gives -2147024891.
 */
#include "framework/utils/platform/last_error.h"

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(LastError, CodeIsTheSignedFormThatExceptionsCarry) {
  const struct {
    uint32_t last_error;
    int32_t code;
  } kCases[] = {
      {kErrorSuccess, 0},
      {kErrorPathNotFound, 3},
      {kErrorResourceTypeNotFound, 1813},
      {0x7FFFFFFFu, 2147483647},
      {0x80070005u, -2147024891},
      {0xFFFFFFFFu, -1},
  };
  for (const auto& c : kCases) {
    SetLastError(c.last_error);
    EXPECT_EQ(LastErrorCode(), c.code) << c.last_error;
    EXPECT_EQ(LastError(), c.last_error);
  }
  // Later code on this thread would otherwise still see 0xFFFFFFFF.
  SetLastError(kErrorSuccess);
}

}  // namespace
}  // namespace zel::platform
