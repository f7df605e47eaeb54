/*
 * Runs create_folder_chain on real folders and checks the outcome through std::filesystem,
 * together with the last error the call leaves.
 */
#include "framework/utils/folder_chain.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/last_error.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;

TEST_F(FilesTest, CreatesMissingFoldersOfAChain) {
  // This folder exists beforehand, so its creation within the chain fails; the 0 below shows that
  // such a failure does not reach the caller.
  fs::create_directory(fs::path(Path(L"a")));
  const std::wstring chain = Path(P(L"a|b|c"));
  EXPECT_TRUE(create_folder_chain(chain));
  EXPECT_TRUE(fs::is_directory(fs::path(chain)));
  EXPECT_EQ(platform::LastError(), 0u);
}

TEST_F(FilesTest, ExistingFolderChainLeavesAlreadyExists) {
  EXPECT_TRUE(create_folder_chain(root_));
  EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);
}

TEST_F(FilesTest, TrailingSeparatorIsAccepted) {
  EXPECT_TRUE(create_folder_chain(Path(P(L"x|y|"))));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(P(L"x|y")))));
}

TEST_F(FilesTest, FileInTheWayMakesTheChainFail) {
  Write(L"file", "x");
  // An existing file has attributes but lacks the directory bit, which makes the result false.
  EXPECT_FALSE(create_folder_chain(Path(L"file")));
  EXPECT_FALSE(create_folder_chain(Path(P(L"file|sub"))));
  EXPECT_TRUE(fs::is_regular_file(fs::path(Path(L"file"))));
}

}  // namespace
}  // namespace zel::utils
