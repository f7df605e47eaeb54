// The decision cache alone: which version of a file a decision belongs to,
// what goes first when it is full, and what makes a decision go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pendrad/decision_cache.h"

namespace pendrad {
namespace {

platform::FileIdentity File(uint64_t inode, int64_t mtime_ns = 1) {
  platform::FileIdentity file;
  file.device = 7;
  file.inode = inode;
  file.size = 100;
  file.mtime_ns = mtime_ns;
  file.ctime_ns = mtime_ns;
  return file;
}

const Sha256 kHashA(32, 0xA);
const Sha256 kHashB(32, 0xB);

TEST(DecisionCacheTest, ADecisionBelongsToOneVersionOfTheFile) {
  DecisionCache cache(8, std::chrono::milliseconds(60000));
  cache.Put(File(1), kHashA, true);
  EXPECT_EQ(cache.Find(File(1)), std::optional<bool>(true));
  // Written since: another size or time is another version.
  EXPECT_EQ(cache.Find(File(1, 2)), std::nullopt);
  EXPECT_EQ(cache.Find(File(1)), std::nullopt);  // the old one went with it
}

TEST(DecisionCacheTest, TheLeastRecentlyUsedGoesFirstWhenFull) {
  DecisionCache cache(2, std::chrono::milliseconds(60000));
  cache.Put(File(1), kHashA, true);
  cache.Put(File(2), kHashA, true);
  ASSERT_TRUE(cache.Find(File(1)));  // 2 is now the least recently used
  cache.Put(File(3), kHashB, true);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.Find(File(1)));
  EXPECT_FALSE(cache.Find(File(2)));
  EXPECT_TRUE(cache.Find(File(3)));
}

TEST(DecisionCacheTest, FilesAndHashesAreForgotten) {
  DecisionCache cache(8, std::chrono::milliseconds(60000));
  cache.Put(File(1), kHashA, true);
  cache.Put(File(2), kHashA, false);
  cache.Put(File(3), kHashB, true);
  cache.ForgetHash(kHashA);
  EXPECT_FALSE(cache.Find(File(1)));
  EXPECT_FALSE(cache.Find(File(2)));
  EXPECT_TRUE(cache.Find(File(3)));
  cache.ForgetFile(7, 3);
  EXPECT_FALSE(cache.Find(File(3)));
  EXPECT_EQ(cache.size(), 0u);
  // A reload clears it all, and it fills again afterwards.
  cache.Put(File(1), kHashA, true);
  cache.Put(File(2), kHashB, false);
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.Find(File(1)));
  cache.Put(File(2), kHashB, true);
  EXPECT_EQ(cache.Find(File(2)), std::optional<bool>(true));
  cache.ForgetHash(kHashB);
  EXPECT_EQ(cache.size(), 0u);
}

// The reading thread looks up while workers put and forget: a file nobody
// forgets keeps its answer throughout (and the thread sanitizer watches the
// lock).
TEST(DecisionCacheTest, LookupsKeepTheirAnswerWhileOtherThreadsChangeTheCache) {
  DecisionCache cache(64, std::chrono::milliseconds(60000));
  cache.Put(File(1000), kHashA, true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 3; ++worker) {
    workers.emplace_back([&cache, &stop, worker] {
      for (uint64_t round = 0; !stop.load(); ++round) {
        const Sha256 hash(32, static_cast<uint8_t>(round % 5));
        cache.Put(File(round % 16 + 100 * worker), hash, round % 2 == 0);
        if (round % 7 == 0) cache.ForgetHash(hash);
        if (round % 11 == 0) cache.ForgetFile(7, round % 16 + 100 * worker);
      }
    });
  }
  // The workers' 48 files and this one fit: nothing is pushed out.
  int lost = 0;
  for (int lookup = 0; lookup < 200000; ++lookup) {
    if (cache.Find(File(1000)) != std::optional<bool>(true)) ++lost;
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(lost, 0);
  EXPECT_LE(cache.size(), 64u);
}

TEST(DecisionCacheTest, DenialsAreKeptBrieflyAndAllowsUntilTheyChange) {
  DecisionCache brief(8, std::chrono::milliseconds(1));
  brief.Put(File(1), kHashA, false);
  brief.Put(File(2), kHashB, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(brief.Find(File(1)));
  EXPECT_EQ(brief.Find(File(2)), std::optional<bool>(true));
  DecisionCache none(8, std::chrono::milliseconds(0));
  none.Put(File(1), kHashA, false);
  EXPECT_FALSE(none.Find(File(1)));
  // Allows kept for a while: the daemon asks again after that.
  DecisionCache refreshed(8, std::chrono::milliseconds(60000), std::chrono::milliseconds(1));
  refreshed.Put(File(1), kHashA, true);
  refreshed.Put(File(2), kHashB, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(refreshed.Find(File(1)));
  EXPECT_EQ(refreshed.Find(File(2)), std::optional<bool>(false));
  DecisionCache disabled(0, std::chrono::milliseconds(1500));
  disabled.Put(File(1), kHashA, true);
  EXPECT_FALSE(disabled.Find(File(1)));
}

}  // namespace
}  // namespace pendrad
