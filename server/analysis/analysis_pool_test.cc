/*
 * Promises rather than sleeps tell the tests when the single worker has taken its job, so the
 * state of the queue is known before anything is checked.
 */
#include "server/analysis/analysis_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace pendra::server {
namespace {

TEST(AnalysisPoolTest, AFullQueueRefusesAtOnceAndTakesJobsAgainOnceItDrains) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  {
    AnalysisPool pool(1, 2);
    ASSERT_TRUE(pool.Submit([&] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    started.get_future().wait();  // the one worker is busy
    // The first job has left the queue, so these two fill its capacity of 2 and the next is
    // refused.
    EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
    EXPECT_EQ(pool.queued(), 2u);
    std::promise<void> last;
    release.set_value();
    // The queue drains in order; a job submitted after the refusal runs.
    while (!pool.Submit([&] { last.set_value(); })) std::this_thread::yield();
    last.get_future().wait();
    // One worker runs jobs in order, so the last job's signal means the three before it are done;
    // the refused one never ran.
    EXPECT_EQ(ran.load(), 3);
  }
}

TEST(AnalysisPoolTest, DestroyingThePoolWaitsForTheRunningJob) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  auto pool = std::make_unique<AnalysisPool>(1, 4);
  pool->Submit([&] {
    started.set_value();
    std::this_thread::yield();
    finished = true;
  });
  // Without this wait the destructor could drop the job while it was still queued.
  started.get_future().wait();
  pool.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace pendra::server
