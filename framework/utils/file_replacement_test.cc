#include "framework/utils/file_replacement.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;
using exceptions::error;

// Passed as the message callback, so the text of a thrown error is the name of its step. The final
// return is reached only by a value outside the enumerators.
std::string StepName(replace_step step) {
  switch (step) {
    case replace_step::create: return "create";
    case replace_step::write: return "write";
    case replace_step::replace: return "replace";
  }
  return "?";
}

class ReplaceTest : public FilesTest {
 protected:
  void Save(const std::string& content) {
    write_file_replacing(target_, content.data(), content.size(), staging_, StepName);
  }
  // The step and the code of the failure of a save.
  std::pair<std::string, int32_t> FailedSave(const std::string& content) {
    try {
      Save(content);
    } catch (const error& e) {
      return {e.what(), e.code()};
    }
    // A save that unexpectedly succeeds gives a text that matches no step, so the comparison in
    // the test fails and shows why.
    return {"no exception", 0};
  }
  // Path() needs root_ of the base class, which is initialised before these members.
  std::wstring target_ = Path(L"entry");
  // Two levels deep, so the first save has to make a chain of folders, not just the last one.
  std::wstring staging_ = Path(P(L"staging|inner"));
};

TEST_F(ReplaceTest, CreatesAndReplacesTheFile) {
  Save("first");
  EXPECT_EQ(Read(L"entry"), "first");
  // With size 0 the write loop does not run; the empty temporary file is still flushed and takes
  // the target's place.
  Save("");
  EXPECT_EQ(Read(L"entry"), "");
  Save("second");
  EXPECT_EQ(Read(L"entry"), "second");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

TEST_F(ReplaceTest, StagingFolderRemovedBetweenSavesIsMadeAgain) {
  Save("first");
  fs::remove_all(fs::path(Path(L"staging")));
  Save("second");
  EXPECT_EQ(Read(L"entry"), "second");
  EXPECT_TRUE(fs::is_directory(fs::path(staging_)));
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

// The first saves into a new folder race for its creation; none may fail.
TEST_F(ReplaceTest, ConcurrentFirstSavesAllMakeOrShareTheStagingFolder) {
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(fs::path(Path(L"staging")));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 16; ++t) {
      // The index is captured by value because the loop changes it while the threads run. What is
      // captured by reference outlives them, as they are joined within the round.
      threads.emplace_back([&, t] {
        const std::wstring target = Path(L"entry" + std::to_wstring(t));
        try {
          write_file_replacing(target, "x", 1, staging_, StepName);
        } catch (const error&) {
          // An exception leaving a thread function would end the process, so failures are counted
          // here and asserted after the join.
          ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
  }
}

// Every write fails as on a full disk.
class FullDiskEnv : public CountingEnv {
 public:
  bool WriteFile(platform::FileHandle, const void*, uint32_t, uint32_t*) override {
    platform::SetLastError(platform::kErrorDiskFull);
    return false;
  }
};

TEST_F(ReplaceTest, FullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
  Save("old");
  FullDiskEnv env;
  platform::ScopedEnvOverride override_env(&env);
  // The code must be the one set by the failed write, although the temporary file is closed and
  // deleted before the error is thrown.
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("write"), 112));
  EXPECT_EQ(Read(L"entry"), "old");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
  EXPECT_EQ(env.open_files, 0);
}

class FailingStepEnv : public CountingEnv {
 public:
  // Set one at a time by the test, so that a single override can fail first one step, then the
  // other.
  bool flush_fails = false, replace_fails = false;
  bool FlushFile(platform::FileHandle file) override {
    if (!flush_fails) return CountingEnv::FlushFile(file);
    platform::SetLastError(platform::kErrorIoDevice);
    return false;
  }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    if (!replace_fails) return CountingEnv::ReplaceFile(from, to);
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
};

TEST_F(ReplaceTest, FailedFlushOrReplacementKeepsTheOldFile) {
  Save("old");
  FailingStepEnv env;
  platform::ScopedEnvOverride override_env(&env);
  env.flush_fails = true;
  // A failed flush counts as the write step: replace_step has no value of its own for it.
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("write"), 1117));
  env.flush_fails = false;
  env.replace_fails = true;
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("replace"), 5));
  EXPECT_EQ(Read(L"entry"), "old");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
  EXPECT_EQ(env.open_files, 0);
}

TEST_F(ReplaceTest, StagingFolderThatCannotBeCreatedFailsTheCreateStep) {
  // A plain file has the name of the outer folder, so the inner one cannot be made beneath it.
  Write(L"staging", "a file in the way");
  EXPECT_EQ(FailedSave("new").first, "create");
  EXPECT_FALSE(fs::exists(fs::path(target_)));
}

TEST_F(ReplaceTest, MissingTargetFolderFailsTheReplaceStepAndCleansUp) {
  // Only the staging folder is made on demand. The target's folder is not, so the save gets as far
  // as the final replacement before it fails.
  target_ = Path(P(L"no|such|entry"));
  const auto [step, code] = FailedSave("new");
  EXPECT_EQ(step, "replace");
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

TEST_F(ReplaceTest, WithoutMessageTheErrorNamesTheFileTheStepAndTheReason) {
  Save("old");
  FullDiskEnv env;
  platform::ScopedEnvOverride override_env(&env);
  try {
    write_file_replacing(target_, "new", 3, staging_, nullptr);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 112);
    EXPECT_EQ(std::string(e.what()), "write_file_replacing '" + to_narrow(target_) +
                                         "': cannot write the temporary file: " + platform::ErrorText(112));
  }
}

}  // namespace
}  // namespace zel::utils
