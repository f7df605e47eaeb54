/*
 * Checks the folder lookups and the errors they throw. FoldersTest covers lookups that need no
 * broken shell, with the common application data folder expected at the root of the test data.
 * FoldersShellFailureTest sets environment variables that make the shell's answer fail, so that
 * the registry and Windows directory fallbacks are reached. Failure turns a thrown error into a
 * pair, which lets one comparison cover code and message.
 */
#include "framework/utils/folders.h"

#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/known_folders.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/test_machine.h"
#include "testing/test_data_folder.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;
namespace machine = platform::testing;

// Added to a folder number it gives the values in the messages below: 0x8000 + 35 is 32803 and
// 0x8000 + 36 is 32804.
constexpr int kFlagCreate = 0x8000;
constexpr wchar_t kProductKey[] = L"SOFTWARE\\KORVO Software\\Korvo";
constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class FoldersTest : public ::testing::Test {
 protected:
  // The code and message of the failure of `call`.
  template <class F>
  static std::pair<int32_t, std::string> Failure(F call) {
    try {
      call();
    } catch (const error& e) {
      return {e.code(), e.what()};
    }
    // Reached only when the call returned normally; the pair then differs from every expected
    // failure, and the text says why. Exceptions of other types are not caught and fail the test
    // themselves.
    return {0, "no exception"};
  }

  zel::testing::TestDataFolder data_;
  // Initialized from data_, so it must stay declared after it: members are built in the order of
  // their declaration.
  std::wstring root_ = data_.root().wstring();
  const std::wstring sep_ = std::wstring(1, platform::PathSeparator());
};

TEST_F(FoldersTest, ProductDataFolderIsUnderCommonAppData) {
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData), root_);
  // A flag bit must not change which folder is found.
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData | kFlagCreate), root_);
  EXPECT_EQ(product_data_folder(), root_ + sep_ + L"KORVO Software" + sep_ + L"Korvo");
  EXPECT_EQ(product_data_folder(), data_.product_folder().wstring());
}

TEST_F(FoldersTest, WindowsFolderIsTheWindowsDirectory) {
  wchar_t buffer[platform::kMaxPath];
  const uint32_t length = platform::GetWindowsDirectory(buffer, platform::kMaxPath);
  // The buffer starts uninitialized and the length is used to read it, so both bounds are asserted
  // before the comparison.
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<uint32_t>(platform::kMaxPath));
  EXPECT_EQ(known_folder_path(platform::kCsidlWindows), std::wstring(buffer, length));
  EXPECT_EQ(known_folder_path(platform::kCsidlWindows | kFlagCreate), std::wstring(buffer, length));
}

// No shell knows folder 255; its failure is the shell's own.
TEST_F(FoldersTest, OtherFoldersFailWithTheShellResult) {
  wchar_t buffer[platform::kMaxPath];
  // The expected code is taken from the shell rather than written down; a negative HRESULT
  // confirms that the call really failed.
  const long shell = platform::GetShellFolderPath(0xFF, buffer);
  ASSERT_LT(shell, 0);
  EXPECT_EQ(Failure([] { known_folder_path(0xFF); }),
            std::make_pair(static_cast<int32_t>(shell), std::string("Unable to retrieve a path of the known folder (255)!")));
}

TEST_F(FoldersTest, ProgramFolderComesFromTheRegistry) {
  ASSERT_TRUE(machine::WriteRegistryString(kProductKey, L"ProgramFolder", platform::kRegSz, L"/opt/korvo"));
  EXPECT_EQ(product_program_folder(), L"/opt/korvo");
}

TEST_F(FoldersTest, MissingProgramFolderValueFailsWithFileNotFound) {
  ASSERT_TRUE(machine::DeleteRegistryValue(kProductKey, L"ProgramFolder"));
  EXPECT_EQ(Failure([] { product_program_folder(); }),
            std::make_pair(2, std::string("Unable to retrieve path of the program directory!")));
}

TEST_F(FoldersTest, ProgramFolderOfAnotherTypeFailsWithInvalidData) {
  const uint32_t one = 1;
  // The value exists but is a number, so the read fails with 13 (invalid data) and not with the 2
  // of a missing value.
  ASSERT_TRUE(machine::WriteRegistryValue(kProductKey, L"ProgramFolder", platform::kRegDword, &one, sizeof one));
  EXPECT_EQ(Failure([] { product_program_folder(); }).first, 13);
}

// The shell's failure made through the Linux layer's settings: a common
// application data folder too long for the shell's buffer, a Windows
// directory likewise. The Windows shell cannot be made to fail this way
// (Win32LayerTest covers its fallback there).
class FoldersShellFailureTest : public FoldersTest {
 protected:
  static void BreakShellLookup() {
    // With the slash the path has 301 characters, more than the 260 of MAX_PATH.
    platform::SetEnvironmentVariable("PENDRA_COMMON_APPDATA", "/" + std::string(300, 'a'));
  }
};

TEST_F(FoldersShellFailureTest, CommonAppDataFallsBackToTheRegistryWithFlagBitsIgnored) {
  BreakShellLookup();
  // The value is of the expandable type, so %SystemDrive% is replaced when it is read; the
  // variable therefore has to be set before the lookup.
  ASSERT_TRUE(machine::WriteRegistryString(kShellFolders, L"Common AppData", platform::kRegExpandSz,
                                           L"%SystemDrive%\\ProgramData"));
  platform::SetEnvironmentVariable("SystemDrive", "C:");
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData | kFlagCreate), L"C:\\ProgramData");
}

TEST_F(FoldersShellFailureTest, FailedFallbackShowsTheCsidlWithItsFlagBits) {
  BreakShellLookup();
  // No registry value is written in this test, so the fallback fails as well, with 2.
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlCommonAppData | kFlagCreate); }),
            std::make_pair(2, std::string("Unable to retrieve a path of the known folder (32803)!")));
  EXPECT_THROW(product_data_folder(), error);
}

TEST_F(FoldersShellFailureTest, OverlongRegistryFallbackIsRefused) {
  BreakShellLookup();
  // 260 characters is the shortest length refused, as the terminator would need a 261st place; 259
  // would still pass.
  ASSERT_TRUE(machine::WriteRegistryString(kShellFolders, L"Common AppData", platform::kRegSz, std::wstring(260, L'p')));
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlCommonAppData); }),
            std::make_pair(234, std::string("Unable to retrieve a path of the known folder (35)!")));
}

TEST_F(FoldersShellFailureTest, WindowsFolderFallsBackToTheWindowsDirectory) {
  platform::SetEnvironmentVariable("PENDRA_WINDOWS_DIR", "C:\\Windows");
  EXPECT_EQ(known_folder_path(platform::kCsidlWindows), L"C:\\Windows");
  // 300 characters do not fit the buffer, so the fallback reports 234 (more data) instead of
  // returning a cut path.
  platform::SetEnvironmentVariable("PENDRA_WINDOWS_DIR", std::string(300, 'w'));
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlWindows | kFlagCreate); }),
            std::make_pair(234, std::string("Unable to retrieve a path of the known folder (32804)!")));
  // Later tests of the process read the Windows folder too.
  platform::SetEnvironmentVariable("PENDRA_WINDOWS_DIR", "");
}

}  // namespace
}  // namespace zel::utils
