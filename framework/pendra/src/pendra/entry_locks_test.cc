// The entry locks: what exists per hash, and when the lock file's slot is held.
#include "framework/pendra/src/pendra/entry_locks.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "testing/test_data_folder.h"

namespace zel::pendra::detail {
namespace {

using std::chrono::milliseconds;

Hash TestHash(uint8_t seed) { return Hash(32, seed); }

class EntryLocksTest : public ::testing::Test {
 protected:
  // Whether another process could take `hash`'s slot now: another open of
  // the lock file stands for it. Waits briefly when it could not.
  bool SlotIsFree(const Hash& hash) {
    std::future<bool> other = std::async(std::launch::async, [this, hash] {
      return utils::lock_file_slot::lock(lock_file_, EntryLocks::SlotKey(hash)).held();
    });
    if (other.wait_for(milliseconds(200)) == std::future_status::ready) return other.get();
    pending_.emplace(std::move(other));
    return false;
  }

  zel::testing::TestDataFolder data_;
  std::wstring lock_file_ = (data_.root() / ".staging" / "entries.lock").wstring();
  EntryLocks locks_;
  // A look at a held slot still waits; the fixture keeps it until the end,
  // when the slot has been given up.
  std::optional<std::future<bool>> pending_;
};

TEST_F(EntryLocksTest, AHashHasALockOnlyWhileItIsHeldOrWaitedFor) {
  for (uint8_t seed = 0; seed < 100; ++seed) {
    const EntryLocks::Guard reader = locks_.Lock(TestHash(seed));
    EXPECT_EQ(locks_.size(), 1u);
  }
  EXPECT_EQ(locks_.size(), 0u);

  // A waiter keeps the element that the holder leaves: the next holder must
  // find the same lock, not a fresh one of its own.
  std::optional<EntryLocks::Guard> held(locks_.LockForChange(TestHash(1), lock_file_));
  std::future<void> waiter = std::async(std::launch::async, [this] {
    const EntryLocks::Guard change = locks_.LockForChange(TestHash(1), lock_file_);
  });
  EXPECT_EQ(waiter.wait_for(milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(locks_.size(), 1u);
  held.reset();
  waiter.get();
  EXPECT_EQ(locks_.size(), 0u);
}

TEST_F(EntryLocksTest, TheSlotIsHeldExactlyWhileAChangeIsUnderWay) {
  const Hash hash = TestHash(7);
  {
    // A reader's lock, and the changes made within it (as a signal fired
    // under the lock may call back into the module).
    const EntryLocks::Guard reader = locks_.Lock(hash);
    EXPECT_TRUE(SlotIsFree(hash));
    {
      const EntryLocks::Guard change = locks_.LockForChange(hash, lock_file_);
      {
        const EntryLocks::Guard nested = locks_.LockForChange(hash, lock_file_);
        EXPECT_FALSE(SlotIsFree(TestHash(7)));
      }
      EXPECT_FALSE(pending_->wait_for(milliseconds(100)) == std::future_status::ready)
          << "the inner change gave the slot up while the outer one goes on";
      EXPECT_TRUE(SlotIsFree(TestHash(8)));
    }
    ASSERT_EQ(pending_->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pending_->get());
    pending_.reset();
  }
  EXPECT_EQ(locks_.size(), 0u);
}

TEST_F(EntryLocksTest, AnUnusableLockFileLeavesTheLockAmongThreads) {
  // The lock file's place is taken by a folder.
  std::filesystem::create_directories(std::filesystem::path(lock_file_));
  std::optional<EntryLocks::Guard> held(locks_.LockForChange(TestHash(1), lock_file_));
  std::future<void> waiter = std::async(std::launch::async, [this] {
    const EntryLocks::Guard change = locks_.LockForChange(TestHash(1), lock_file_);
  });
  EXPECT_EQ(waiter.wait_for(milliseconds(200)), std::future_status::timeout);
  held.reset();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(EntryLockSlots, KeysAreTheSameInEveryProcessAndVersion) {
  // Processes of different versions share one store: the key of a hash
  // must never change.
  // FNV-1a of 32 zero bytes, then the splitmix64 finaliser.
  EXPECT_EQ(EntryLocks::SlotKey(Hash(32, 0)), 0xd991e919042832c6u);
  EXPECT_NE(EntryLocks::SlotKey(Hash(32, 0)), EntryLocks::SlotKey(Hash(32, 1)));
}

}  // namespace
}  // namespace zel::pendra::detail
