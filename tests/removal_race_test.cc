// A removal by the check cycle races with other work on the same entry: a
// second check of the same old verdict, or a capture. The removal must be
// one step under the entry lock, or the second check signals the removal a
// second time and the capture is deleted with the old entry.
//
// The first check is held inside its delete; the racing operation then gets
// up to two seconds to overtake it. Where the removal is under the lock, the
// racer cannot overtake, and the outcome does not depend on that time.
#include <algorithm>
#include <condition_variable>
#include <future>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/unique_file.h"

namespace zel::pendra::detail::testing {
namespace {

// Holds the first removal of one path (its delete, or its move to the
// staging folder on the way to the delete) until Release.
class HeldDelete : public platform::EnvWrapper {
 public:
  explicit HeldDelete(std::wstring path) : EnvWrapper(platform::Env::Default()), path_(std::move(path)) {}
  bool DeleteFile(const std::wstring& path) override {
    HoldFirst(path);
    return EnvWrapper::DeleteFile(path);
  }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    HoldFirst(from);
    return EnvWrapper::ReplaceFile(from, to);
  }
  // False when no delete of the path came within 10 seconds.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void HoldFirst(const std::wstring& path) {
    if (path != path_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  const std::wstring path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

class RemovalRaceTest : public ModuleTest {
 protected:
  // An entry with a verdict and a status check 6 minutes old: the next
  // check removes it.
  Hash Resolved() {
    const Hash hash = TestHash(1);
    module->AddFile(hash, L"/a", 0, L"");
    module->ResolveFile(hash, Clean);
    clock.Advance(6 * kMinute);
    return hash;
  }
  // Runs `racer` while a check of `hash` is held in the removal's delete,
  // then lets the check finish.
  void RaceWithRemoval(const Hash& hash, const std::function<void()>& racer) {
    HeldDelete held(to_wide(EntryFile(hash).string()));
    platform::ScopedEnvOverride override_env(&held);
    std::future<void> check = std::async(std::launch::async, [&] { module->GetEntry(hash); });
    if (!held.WaitUntilHeld()) {
      held.Release();
      check.get();
      FAIL() << "the check did not delete the entry file";
    }
    std::future<void> race = std::async(std::launch::async, racer);
    race.wait_for(std::chrono::seconds(2));
    held.Release();
    check.get();
    race.get();
  }
};

TEST_F(RemovalRaceTest, TwoChecksOfAnOldVerdictRemoveTheEntryOnce) {
  const Hash hash = Resolved();
  SignalRecorder signals(*module);
  RaceWithRemoval(hash, [&] { module->GetEntry(hash); });
  EXPECT_EQ(signals.events(), std::vector<std::string>{"removed"});
  EXPECT_FALSE(std::filesystem::exists(EntryFile(hash)));
}

TEST_F(RemovalRaceTest, CaptureDuringTheRemovalStartsAFreshEntry) {
  const Hash hash = Resolved();
  SignalRecorder signals(*module);
  RaceWithRemoval(hash, [&] { module->AddFile(hash, L"/b", 0, L""); });
  // The removal came first, so the capture made a new entry that holds it.
  const EntryRef entry = module->FindEntry(hash);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetInsertedCount(), 1);
  EXPECT_EQ(entry->GetFilePaths(), std::vector<std::wstring>{L"/b"});
  EXPECT_EQ(entry->GetClassification(), Unclassified);
  // Both are told. Each signal fires once its entry's lock is left, so the
  // two threads' signals may come in either order on a busy machine.
  const std::vector<std::string> events = signals.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "removed"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "added:/b"), 1);
}

// The export reads entry files without their locks. A removal while it has
// the file open must still free the entry's name at once: a capture right
// after it starts a fresh entry, and a look finds that entry, not the old one.
TEST_F(RemovalRaceTest, CaptureAfterARemovalWhileAReaderHasTheOldFileOpen) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  const std::wstring path = to_wide(EntryFile(hash).string());
  utils::unique_file reader = utils::unique_file::open(
      path, platform::kFileReadData, platform::kShareRead | platform::kShareDelete, platform::kOpenExisting, 0);
  ASSERT_TRUE(reader);
  SignalRecorder signals(*module);

  module->RemoveFile(hash);
  EXPECT_EQ(module->FindEntry(hash), nullptr);
  module->AddFile(hash, L"/b", 0, L"");
  const EntryRef found = module->FindEntry(hash);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetInsertedCount(), 1);
  EXPECT_EQ(found->GetFilePaths(), std::vector<std::wstring>{L"/b"});
  const std::vector<std::string> events = signals.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "removed");
  EXPECT_EQ(events[1], "added:/b");

  reader.reset();
  EXPECT_EQ(data.StagedFileCount(), 0u);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
