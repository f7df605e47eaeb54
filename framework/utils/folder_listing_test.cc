#include "framework/utils/folder_listing.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(FilesTest, EmptyAndMissingFoldersListNothing) {
  fs::create_directory(fs::path(Path(L"empty")));
  EXPECT_THAT(list_folder(Path(L"empty"), L"*", false, true), IsEmpty());
  EXPECT_THAT(list_folder(Path(L"missing"), L"*", true, false), IsEmpty());
  Write(L"file", "x");
  // A plain file cannot be listed as a folder and gives the same empty set as a missing one.
  EXPECT_THAT(list_folder(Path(L"file"), L"*", false, true), IsEmpty());
}

// Every listing fails with one code, as a folder without read permission
// (5) or a disk that fails (1117) makes it.
class FailingListings : public platform::EnvWrapper {
 public:
  explicit FailingListings(uint32_t code) : EnvWrapper(platform::Env::Default()), code_(code) {}
  bool ListFileNames(const std::wstring&, std::vector<std::string>* names) override {
    names->clear();
    platform::SetLastError(code_);
    return false;
  }

 private:
  uint32_t code_;
};

class ListFolderTest : public FilesTest {
 protected:
  void SetUp() override {
    folder_ = Path(L"list");
    // Makes the parents of the deepest folder as well; std::ofstream creates no folders, so they
    // must exist before the files are written.
    fs::create_directories(fs::path(join_path(folder_, P(L"sub|deeper"))));
    for (const std::wstring name : {L"c", L"a", L"B", L"ab.txt", L"sub|s1", L"sub|deeper|d1"}) {
      std::ofstream(fs::path(join_path(folder_, P(name)))) << "x";
    }
  }
  std::wstring In(const std::wstring& name) const { return join_path(folder_, P(name)); }
  std::wstring folder_;
};

TEST_F(ListFolderTest, FilesOnlyWithoutRecursionInOrdinalOrder) {
  // The order goes by character code, so B (66) comes before a (97), although matching ignores
  // case.
  EXPECT_THAT(list_folder(folder_, L"*", false, true), ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c")));
}

TEST_F(ListFolderTest, FileNamesAreTheFilesListedWithoutTheirFolder) {
  std::vector<std::string> names;
  ASSERT_TRUE(list_file_names(folder_, &names));
  EXPECT_THAT(names, ElementsAre("B", "a", "ab.txt", "c"));
  names = {"stale"};
  EXPECT_TRUE(list_file_names(In(L"missing"), &names));
  EXPECT_THAT(names, IsEmpty());
}

// A folder that cannot be listed is no empty folder; the folders of
// list_folder stay quiet.
TEST_F(ListFolderTest, FileNamesOfAFolderThatCannotBeListedFail) {
  std::vector<std::string> names = {"stale"};
  platform::SetLastError(0);
  EXPECT_FALSE(list_file_names(In(L"c"), &names));
  EXPECT_EQ(platform::LastError(), platform::kErrorDirectory);
  EXPECT_THAT(names, IsEmpty());
  EXPECT_THAT(list_folder(In(L"c"), L"*", false, true), IsEmpty());

  for (const uint32_t code : {platform::kErrorAccessDenied, platform::kErrorIoDevice}) {
    SCOPED_TRACE(code);
    FailingListings env(code);
    platform::ScopedEnvOverride use(&env);
    names = {"stale"};
    EXPECT_FALSE(list_file_names(folder_, &names));
    EXPECT_EQ(platform::LastError(), code);
    EXPECT_THAT(names, IsEmpty());
  }
}

TEST_F(ListFolderTest, FoldersAndRecursion) {
  EXPECT_THAT(list_folder(folder_, L"*", false, false),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub")));
  // Folders are still entered when only files are wanted; they are just not listed themselves.
  EXPECT_THAT(list_folder(folder_, L"*", true, true),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub|deeper|d1"), In(L"sub|s1")));
  EXPECT_THAT(list_folder(folder_, L"*", true, false),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub"), In(L"sub|deeper"),
                          In(L"sub|deeper|d1"), In(L"sub|s1")));
}

TEST_F(ListFolderTest, PatternAppliesInEveryFolder) {
  // The capital A matches a and ab.txt; sub does not match, so it is not entered at all.
  EXPECT_THAT(list_folder(folder_, L"A*", true, true), ElementsAre(In(L"a"), In(L"ab.txt")));
  // A question mark takes exactly one character, which rules out ab.txt.
  EXPECT_THAT(list_folder(folder_, L"?", false, true), ElementsAre(In(L"B"), In(L"a"), In(L"c")));
  EXPECT_THAT(list_folder(folder_, L"*.txt", false, true), ElementsAre(In(L"ab.txt")));
  // "s*" reaches sub but not its subfolder deeper, whose name does not match.
  EXPECT_THAT(list_folder(folder_, L"s*", true, false), ElementsAre(In(L"sub"), In(L"sub|s1")));
}

}  // namespace
}  // namespace zel::utils
