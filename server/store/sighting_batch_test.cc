#include "server/store/sighting_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace pendra::server {
namespace {

TEST(MergeSightingsTest, EachRowOnceWithItsCountSpanAndLastAnswer) {
  struct Case {
    const char* name;
    std::vector<PendingSighting> batch;
    std::vector<MergedSighting> rows;
  };
  const Case cases[] = {
      {"one query", {{"h1", "a", 100, 2}}, {{"h1", "a", 100, 100, 1, 2}}},
      // Queued out of time order: the span is the earliest to the latest,
      // the answer the one queued last (it was given last).
      {"one endpoint asking again",
       {{"h1", "a", 300, std::nullopt}, {"h1", "a", 100, 1}, {"h1", "a", 200, 2}},
       {{"h1", "a", 100, 300, 3, 2}}},
      {"a verdict told, then none",
       {{"h1", "a", 100, 2}, {"h1", "a", 150, std::nullopt}},
       {{"h1", "a", 100, 150, 2, std::nullopt}}},
      // Ordered by hash, then endpoint: nodes lock rows in one order.
      {"several rows",
       {{"h2", "a", 100, 1}, {"h1", "b", 110, std::nullopt}, {"h1", "a", 120, 2}, {"h2", "a", 130, 1}},
       {{"h1", "a", 120, 120, 1, 2}, {"h1", "b", 110, 110, 1, std::nullopt}, {"h2", "a", 100, 130, 2, 1}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MergedSighting> rows = MergeSightings(c.batch);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].hash, c.rows[i].hash);
      EXPECT_EQ(rows[i].endpoint, c.rows[i].endpoint);
      EXPECT_EQ(rows[i].first_ms, c.rows[i].first_ms);
      EXPECT_EQ(rows[i].last_ms, c.rows[i].last_ms);
      EXPECT_EQ(rows[i].queries, c.rows[i].queries);
      EXPECT_EQ(rows[i].answered, c.rows[i].answered);
    }
  }
}

// A write that holds the first batch until the test lets it go, so that
// the others queue behind it.
class HeldWrite {
 public:
  void operator()(const std::vector<PendingSighting>& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    batches_.push_back(batch.size());
    if (batches_.size() == 1) released_.wait(lock, [this] { return go_; });
    if (fail_next_ && batches_.size() == 2) throw std::runtime_error("disk full");
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    released_.notify_all();
  }
  std::vector<size_t> Batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }
  bool Writing() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !batches_.empty();
  }
  void FailTheSecond() { fail_next_ = true; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool go_ = false;
  bool fail_next_ = false;
  std::vector<size_t> batches_;
};

void WaitFor(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(SightingBatchTest, QueriesThatComeDuringAWriteAreWrittenTogetherAndEachWaitsForItsOwn) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the second write fails" : "every write succeeds");
    HeldWrite write;
    if (fail) write.FailTheSecond();
    SightingBatch batch([&write](const std::vector<PendingSighting>& sightings) { write(sightings); });
    constexpr int kWaiting = 6;
    std::atomic<int> returned{0};
    std::atomic<int> failed{0};
    auto record = [&](int n) {
      try {
        batch.Record({"h", "endpoint-" + std::to_string(n), 100, std::nullopt});
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
        ++failed;
      }
      ++returned;
    };
    std::thread first(record, 0);
    WaitFor([&] { return write.Writing(); });
    std::vector<std::thread> others;
    for (int n = 1; n <= kWaiting; ++n) others.emplace_back(record, n);
    WaitFor([&] { return batch.queued() == kWaiting; });
    // Nobody returns before its own sighting was written.
    EXPECT_EQ(returned, 0);
    write.Release();
    first.join();
    for (std::thread& thread : others) thread.join();
    EXPECT_EQ(write.Batches(), (std::vector<size_t>{1, kWaiting}));
    // A failed write is every one of its callers' failure, and theirs alone.
    EXPECT_EQ(failed, fail ? kWaiting : 0);

    batch.Record({"h", "endpoint-0", 200, 2});
    EXPECT_EQ(write.Batches().size(), 3u);
  }
}

}  // namespace
}  // namespace pendra::server
