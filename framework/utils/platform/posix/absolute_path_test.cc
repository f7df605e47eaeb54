/*
 * Checks that relative paths get the current folder in front, that dot segments and double slashes
 * stay as written, and that an empty path is refused with its error code.
 */
#include "framework/utils/platform/absolute_path.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"

namespace zel::platform {
namespace {

// Widens byte by byte, which matches the real conversion only while the folder's path is ASCII.
std::wstring CurrentFolder() {
  char folder[4096];
  return ::getcwd(folder, sizeof folder) != nullptr ? std::wstring(folder, folder + std::char_traits<char>::length(folder))
                                                    : std::wstring();
}

// Relative paths are joined to the current folder and nothing else
// changes; absolute ones come back as they are.
TEST(PosixAbsolutePathTest, JoinsRelativePathsToTheCurrentFolderOnly) {
  testing::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // The current folder belongs to the whole process, so it is saved here and restored once the
  // cases are done.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  const std::wstring here = CurrentFolder();  // links resolved, as the system names it
  struct Case {
    const char* current;
    std::wstring path;
    std::wstring expected;
  };
  const Case cases[] = {
      {folder.path().c_str(), L"a.exe", here + L"/a.exe"},
      {folder.path().c_str(), L"./x/../b", here + L"/./x/../b"},
      {folder.path().c_str(), L"/etc//passwd", L"/etc//passwd"},
      {"/", L"tmp", L"/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    // The current folder is an input of each case; the root case shows that no second slash is
    // added.
    ASSERT_EQ(::chdir(c.current), 0);
    std::wstring absolute;
    EXPECT_TRUE(AbsolutePath(c.path, &absolute));
    EXPECT_EQ(absolute, c.expected);
  }
  ASSERT_EQ(::chdir(previous), 0);
  std::wstring absolute;
  // Cleared first, so the code checked below can only come from this call.
  SetLastError(0);
  EXPECT_FALSE(AbsolutePath(L"", &absolute));
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace zel::platform
