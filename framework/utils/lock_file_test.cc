#include "framework/utils/lock_file.h"

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "testing/test_data_folder.h"

namespace zel::utils {
namespace {

using std::chrono::milliseconds;

class LockFileTest : public ::testing::Test {
 protected:
  testing::TestDataFolder data_;
  // In a folder that does not exist yet: the first lock makes it.
  std::wstring path_ = (data_.root() / "a" / "b" / "store.lock").wstring();
};

TEST_F(LockFileTest, AHeldSlotKeepsTheNextHolderWaitingUntilItIsGivenUp) {
  lock_file_slot first = lock_file_slot::lock(path_, 7);
  ASSERT_TRUE(first.held());
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path_)));

  // Another hold in this process waits like one of another process.
  std::future<bool> second = std::async(std::launch::async, [this] { return lock_file_slot::lock(path_, 7).held(); });
  EXPECT_EQ(second.wait_for(milliseconds(300)), std::future_status::timeout);
  first.unlock();
  EXPECT_FALSE(first.held());
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second.get());
}

TEST_F(LockFileTest, SlotsOfOtherKeysAreFree) {
  lock_file_slot first = lock_file_slot::lock(path_, 7);
  // Keys beyond the mask name the slots of their low bits, all within reach.
  for (const uint64_t key : {uint64_t{8}, lock_file_slot::kKeyMask, ~uint64_t{0} - 7}) {
    EXPECT_TRUE(lock_file_slot::lock(path_, key).held()) << key;
  }
  std::future<bool> same = std::async(std::launch::async, [this] {
    return lock_file_slot::lock(path_, (uint64_t{1} << 62) + 7).held();
  });
  EXPECT_EQ(same.wait_for(milliseconds(300)), std::future_status::timeout) << "the key was not taken modulo 2^62";
  first.unlock();
  ASSERT_EQ(same.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(same.get());
}

TEST_F(LockFileTest, MovedSlotsHoldOnceAndAFileThatCannotBeMadeHoldsNone) {
  lock_file_slot moved = lock_file_slot::lock(path_, 1);
  lock_file_slot target;
  target = std::move(moved);
  EXPECT_TRUE(target.held());
  EXPECT_FALSE(moved.held());  // NOLINT(bugprone-use-after-move): the moved-from slot is empty
  target.unlock();
  EXPECT_TRUE(lock_file_slot::lock(path_, 1).held());

  // The lock file's place is taken by a folder.
  std::filesystem::create_directories(std::filesystem::path(path_ + L"d"));
  EXPECT_FALSE(lock_file_slot::lock(path_ + L"d", 1).held());
}

}  // namespace
}  // namespace zel::utils
