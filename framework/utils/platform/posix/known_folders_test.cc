/*
 * Sets the layer's environment variables and checks that the folder calls follow them at once,
 * fall back to a default when they are unset, and report a path that does not fit. The variables
 * belong to the whole process, so each test sets or clears its own before it reads.
 */
#include "framework/utils/platform/known_folders.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(PosixKnownFoldersTest, CommonApplicationDataComesFromTheLayerSetting) {
  wchar_t buffer[kMaxPath];
  ::setenv("PENDRA_COMMON_APPDATA", "/tmp/pendra data", 1);
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"/tmp/pendra data");
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData | 0x8000, buffer), 0);  // CSIDL_FLAG_CREATE

  ::unsetenv("PENDRA_COMMON_APPDATA");
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"/var/lib");

  ::setenv("PENDRA_COMMON_APPDATA", std::string(kMaxPath, 'a').c_str(), 1);
  // A path of kMaxPath characters leaves no room for the terminating zero, so it fails.
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), kEFail);
  EXPECT_EQ(GetShellFolderPath(kCsidlWindows, buffer), kEFail);
  EXPECT_EQ(GetShellFolderPath(26, buffer), kEFail);  // CSIDL_APPDATA
  EXPECT_LT(kEFail, 0);
}

TEST(PosixKnownFoldersTest, WindowsFolderComesFromTheLayerSetting) {
  wchar_t buffer[kMaxPath];
  ::unsetenv("PENDRA_WINDOWS_DIR");
  EXPECT_EQ(GetWindowsDirectory(buffer, kMaxPath), 1u);
  EXPECT_EQ(std::wstring(buffer), L"/");

  ::setenv("PENDRA_WINDOWS_DIR", "/srv/windows", 1);
  // Success counts the characters without the zero: /srv/windows has 12, so a buffer of 12 is one
  // short and the answer is 13.
  EXPECT_EQ(GetWindowsDirectory(buffer, kMaxPath), 12u);
  EXPECT_EQ(std::wstring(buffer), L"/srv/windows");
  EXPECT_EQ(GetWindowsDirectory(buffer, 12), 13u);  // too small: the size needed
}

}  // namespace
}  // namespace zel::platform
