#include "framework/utils/folders.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/exceptions/error.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/process_environment.h"
#include "framework/utils/platform/system.h"
#include "tests/test_data_folder.h"

namespace zel::utils {
namespace {

using exceptions::error;

constexpr int kFlagCreate = 0x8000;

class FoldersTest : public ::testing::Test {
 protected:
  void WriteRegistry(const std::string& json) const { std::ofstream(data_.root() / "registry.json") << json; }
  // A common application data folder too long for the shell's buffer, so that
  // the shell lookup fails and the registry fallback is taken.
  void BreakShellLookup() const {
    platform::SetEnvironmentVariable("PENDRA_COMMON_APPDATA", "/" + std::string(300, 'a'));
  }
  // The code and message of the failure of `call`.
  template <class F>
  static std::pair<int32_t, std::string> Failure(F call) {
    try {
      call();
    } catch (const error& e) {
      return {e.code(), e.what()};
    }
    return {0, "no exception"};
  }

  testing::TestDataFolder data_;
  std::wstring root_ = data_.root().wstring();
  const std::wstring sep_ = std::wstring(1, platform::PathSeparator());
};

TEST_F(FoldersTest, ProductDataFolderIsUnderCommonAppData) {
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData), root_);
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData | kFlagCreate), root_);
  EXPECT_EQ(product_data_folder(), root_ + sep_ + L"KORVO Software" + sep_ + L"Korvo");
  EXPECT_EQ(product_data_folder(), data_.product_folder().wstring());
}

TEST_F(FoldersTest, CommonAppDataFallsBackToTheRegistryWithFlagBitsIgnored) {
  BreakShellLookup();
  WriteRegistry(R"({"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders": {
      "Common AppData": {"type": "REG_EXPAND_SZ", "text": "%SystemDrive%\\ProgramData"}}})");
  platform::SetEnvironmentVariable("SystemDrive", "C:");
  EXPECT_EQ(known_folder_path(platform::kCsidlCommonAppData | kFlagCreate), L"C:\\ProgramData");
}

TEST_F(FoldersTest, FailedFallbackShowsTheCsidlWithItsFlagBits) {
  BreakShellLookup();
  WriteRegistry("{}");
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlCommonAppData | kFlagCreate); }),
            std::make_pair(2, std::string("Unable to retrieve a path of the known folder (32803)!")));
  EXPECT_THROW(product_data_folder(), error);
}

TEST_F(FoldersTest, OverlongRegistryFallbackIsRefused) {
  BreakShellLookup();
  WriteRegistry(R"({"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders": {
      "Common AppData": {"type": "REG_SZ", "text": ")" + std::string(260, 'p') + R"("}}})");
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlCommonAppData); }),
            std::make_pair(234, std::string("Unable to retrieve a path of the known folder (35)!")));
}

TEST_F(FoldersTest, WindowsFolderFallsBackToTheWindowsDirectory) {
  platform::SetEnvironmentVariable("PENDRA_WINDOWS_DIR", "C:\\Windows");
  EXPECT_EQ(known_folder_path(platform::kCsidlWindows), L"C:\\Windows");
  platform::SetEnvironmentVariable("PENDRA_WINDOWS_DIR", std::string(300, 'w'));
  EXPECT_EQ(Failure([] { known_folder_path(platform::kCsidlWindows | kFlagCreate); }),
            std::make_pair(234, std::string("Unable to retrieve a path of the known folder (32804)!")));
}

TEST_F(FoldersTest, OtherFoldersFailWithTheShellResult) {
  EXPECT_EQ(Failure([] { known_folder_path(5); }),
            std::make_pair(static_cast<int32_t>(0x80004005u), std::string("Unable to retrieve a path of the known folder (5)!")));
}

TEST_F(FoldersTest, ProgramFolderComesFromTheRegistry) {
  WriteRegistry(R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_SZ", "text": "/opt/korvo"}}})");
  EXPECT_EQ(product_program_folder(), L"/opt/korvo");
}

TEST_F(FoldersTest, MissingProgramFolderValueFailsWithFileNotFound) {
  WriteRegistry(R"({"SOFTWARE\\KORVO Software\\Korvo": {}})");
  EXPECT_EQ(Failure([] { product_program_folder(); }),
            std::make_pair(2, std::string("Unable to retrieve path of the program directory!")));
}

TEST_F(FoldersTest, ProgramFolderOfAnotherTypeFailsWithInvalidData) {
  WriteRegistry(R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_DWORD", "number": 1}}})");
  EXPECT_EQ(Failure([] { product_program_folder(); }).first, 13);
}

}  // namespace
}  // namespace zel::utils
