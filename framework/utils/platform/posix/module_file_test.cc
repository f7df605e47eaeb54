/*
 * Checks that an address inside the test program leads to the program's own file, with
 * /proc/self/exe as the yardstick.
 */
#include "framework/utils/platform/module_file.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(PosixOwnFileTest, NamesTheRealPathOfTheBinaryThatHoldsTheAddress) {
  // Static, so that it lies in the program's image; a local would be on the stack.
  static const char kOfThisProgram = 0;
  char program[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(length, 0);
  program[length] = '\0';
  std::wstring name;
  ASSERT_TRUE(GetMappedFileNameOf(&kOfThisProgram, &name));
  EXPECT_EQ(name, std::wstring(program, program + length));
}

}  // namespace
}  // namespace zel::platform
