// The decision cache alone: which version of a file a decision belongs to,
// what goes first when it is full, and what makes a decision go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
