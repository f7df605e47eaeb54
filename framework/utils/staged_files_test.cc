#include "framework/utils/staged_files.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/folder_chain.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/text.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;

class StagedFilesTest : public FilesTest {
 protected:
  std::wstring staging_ = Path(P(L"staging|inner"));
};

// What a process that ended mid-save left in the staging folder goes once
// it is old; a save under way, whose staged file is fresh, keeps its file.
TEST_F(StagedFilesTest, StaleStagedFilesAreRemovedAndFreshOnesKept) {
  ASSERT_TRUE(create_folder_chain(staging_));
  constexpr int64_t kHour = int64_t{36000000000};
  const auto staged = [](int64_t time) {
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(time >> shift));
    return to_hex(bytes, true) + L"-00000000-0000-0000-0000-000000000000.tmp";
  };
  const int64_t now = platform::RealSystemTime();
  const std::wstring fresh = staged_file_name();
  // Staged names are written in lower case: an old one in upper case is not ours.
  std::wstring upper_case = staged(now - 3 * kHour);
  for (size_t i = 0; i < 16; ++i) {
    if (upper_case[i] >= L'a' && upper_case[i] <= L'f') upper_case[i] = static_cast<wchar_t>(upper_case[i] - 32);
  }
  ASSERT_NE(upper_case, staged(now - 3 * kHour));
  const std::wstring names[] = {fresh, staged(now - 2 * kHour), staged(now + 2 * kHour), staged(now - kHour / 2),
                                L"notes.tmp", L"zzzzzzzzzzzzzzzz-x.tmp", upper_case};
  for (const std::wstring& name : names) std::ofstream(fs::path(join_path(staging_, name))) << "x";
  fs::create_directory(fs::path(join_path(staging_, staged(now - 2 * kHour) + L"d")));

  EXPECT_EQ(remove_stale_staged_files(staging_, kHour), 2u);
  std::set<std::wstring> left;
  for (const auto& entry : fs::directory_iterator(fs::path(staging_))) left.insert(entry.path().filename().wstring());
  EXPECT_EQ(left, (std::set<std::wstring>{fresh, staged(now - kHour / 2), L"notes.tmp", L"zzzzzzzzzzzzzzzz-x.tmp",
                                          staged(now - 2 * kHour) + L"d", upper_case}));
  EXPECT_EQ(remove_stale_staged_files(Path(L"missing"), kHour), 0u);
}

}  // namespace
}  // namespace zel::utils
