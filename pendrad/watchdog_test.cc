/*
 * The judge is driven through tables of looks, each with the answer expected. The spacing test
 * calls only the static functions, so no watchdog thread starts and no systemd is needed. The last
 * test covers the percentiles and the hold times kept by StatusFigures.
 */
#include "pendrad/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pendrad/status_figures.h"

namespace pendrad {
namespace {

struct Look {
  uint64_t reader_rounds;
  uint64_t jobs_done;
  size_t queued;
  size_t busy;
  bool healthy;
};

TEST(ProgressJudgeTest, PingsOnlyWhileTheReaderAndTheWorkersMove) {
  struct Case {
    const char* what;
    std::vector<Look> looks;
  };
  // The last case feeds zero counts, equal to the judge's initial ones, with 100 jobs queued: only
  // the exception for a first look makes it healthy.
  const Case cases[] = {
      {"idle: the reader wakes, nothing queued", {{1, 0, 0, 0, true}, {2, 0, 0, 0, true}, {3, 0, 0, 0, true}}},
      {"busy and moving", {{1, 0, 5, 4, true}, {2, 3, 9, 4, true}, {3, 7, 2, 1, true}}},
      {"a stalled reader", {{1, 0, 0, 0, true}, {1, 0, 0, 0, false}, {1, 0, 0, 0, false}, {2, 0, 0, 0, true}}},
      {"a stalled worker pool",
       {{1, 4, 0, 0, true}, {2, 5, 3, 4, true}, {3, 5, 3, 4, false}, {4, 5, 8, 4, false}, {5, 9, 1, 1, true}}},
      {"a worker stuck on its job with nothing queued",
       {{1, 2, 0, 1, true}, {2, 2, 0, 1, false}, {3, 3, 0, 0, true}}},
      {"workers stalled with the reader stalled too", {{1, 1, 2, 4, true}, {1, 1, 2, 4, false}}},
      {"the first look is taken as it is", {{0, 0, 100, 4, true}}},
  };
  for (const Case& test : cases) {
    // The judge remembers the previous look, so each case gets a new one and its looks share it in
    // order.
    ProgressJudge judge;
    for (size_t i = 0; i < test.looks.size(); ++i) {
      const Look& look = test.looks[i];
      EXPECT_EQ(judge.Healthy(look.reader_rounds, look.jobs_done, look.queued, look.busy), look.healthy)
          << test.what << ", look " << i;
    }
  }
}

TEST(WatchdogTest, TheReaderWakesOftenEnoughForTheLooksAndTheLooksForThePings) {
  using std::chrono::microseconds;
  EXPECT_EQ(Watchdog::ReaderWakeMs(microseconds(0)), -1);
  EXPECT_EQ(Watchdog::LookEvery(microseconds(0)), std::chrono::milliseconds(1000));
  // 30000 us gives looks of 10 ms and wakes of 5, the least either function returns for a positive
  // interval. From 10 s on the cap of 1000 ms decides.
  for (const int64_t usec : {30000, 300000, 10000000, 60000000}) {
    const int wake = Watchdog::ReaderWakeMs(microseconds(usec));
    const auto look = Watchdog::LookEvery(microseconds(usec));
    // Two reader rounds fit in each look, and three looks in the interval.
    EXPECT_LE(2 * wake, look.count()) << usec;
    EXPECT_LE(3 * look.count(), usec / 1000) << usec;
    EXPECT_LE(look.count(), 1000) << usec;  // the suppressed count within a second
  }
}

TEST(StatusFiguresTest, HoldTimesByNearestRankOfTheRecentHolds) {
  std::vector<uint32_t> none;
  EXPECT_EQ(NearestRank(none, 0.5), 0u);
  std::vector<uint32_t> one = {7};
  EXPECT_EQ(NearestRank(one, 0.99), 7u);
  std::vector<uint32_t> hundred;
  // Filled in descending order, so a lookup that did not order the values would fail: the 99th
  // entry as pushed is 2, not 99.
  for (uint32_t i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(NearestRank(hundred, 0.50), 50u);
  EXPECT_EQ(NearestRank(hundred, 0.99), 99u);
  EXPECT_EQ(NearestRank(hundred, 1.0), 100u);

  StatusFigures figures;
  // One long hold, then enough short ones to push it out of the recent ring:
  // the maximum keeps it, the percentiles no longer see it.
  figures.HoldEnded(std::chrono::seconds(9));
  for (size_t i = 0; i < StatusFigures::kRecentHolds; ++i) figures.HoldEnded(std::chrono::milliseconds(2));
  const StatusFigures::HoldTimes times = figures.hold_times();
  // The count, like the maximum, still includes the hold that left the ring.
  EXPECT_EQ(times.count, StatusFigures::kRecentHolds + 1);
  EXPECT_DOUBLE_EQ(times.max_ms, 9000.0);
  EXPECT_DOUBLE_EQ(times.p50_ms, 2.0);
  EXPECT_DOUBLE_EQ(times.p99_ms, 2.0);
}

}  // namespace
}  // namespace pendrad
