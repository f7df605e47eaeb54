/*
 * Exercises the process-wide registry through the fixture, which registers tokens for the thread
 * running the test. As the registry outlives each test, TearDown has to take out what add_token
 * put in, or a cancelled token would make later tests fail.
 */
#include "framework/utils/threading/cancellation.h"

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/thread.h"

namespace zel::threading {
namespace {

static_assert(!std::is_base_of_v<std::exception, canceled_exception>,
              "handlers for std::exception must not stop a cancellation");

// Registers tokens for one thread and removes them again.
class CancellationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test may already have removed its token; remove ignores one it does not find.
    for (const auto& token : added_) cancellations().remove(thread_, token);
  }

  static ThreadCancellations& cancellations() { return ThreadCancellations::instance(); }

  std::shared_ptr<simple_cancellation_token> add_token(bool canceled) {
    auto token = std::make_shared<simple_cancellation_token>();
    if (canceled) token->cancel();
    cancellations().add(thread_, token);
    added_.push_back(token);
    return token;
  }

  const uint32_t thread_ = platform::CurrentThreadId();
  std::vector<std::shared_ptr<cancellation_token>> added_;
};

TEST_F(CancellationTest, ThreadWithoutTokensIsNotCanceled) {
  EXPECT_FALSE(cancellations().is_canceled(thread_));
  EXPECT_NO_THROW(cancellation_check());
}

// The first token stays uncancelled, so the answer must come from looking beyond it. Cancelling
// after registration shows that the state is read at each query.
TEST_F(CancellationTest, AnswersWhetherAnyTokenIsCanceled) {
  add_token(false);
  EXPECT_FALSE(cancellations().is_canceled(thread_));
  const auto later = add_token(false);
  later->cancel();
  EXPECT_TRUE(cancellations().is_canceled(thread_));
}

TEST_F(CancellationTest, CheckThrowsOnTheCanceledThreadOnly) {
  add_token(true);
  EXPECT_THROW(cancellation_check(), canceled_exception);

  // Starts as true so that only a normal return from cancellation_check clears it. The catch is
  // needed because an exception leaving a thread function ends the process.
  bool other_thread_threw = true;
  std::thread other([&] {
    try {
      cancellation_check();
      other_thread_threw = false;
    } catch (const canceled_exception&) {
    }
  });
  other.join();
  EXPECT_FALSE(other_thread_threw);
}

TEST_F(CancellationTest, RemovedTokenNoLongerCancels) {
  const auto token = add_token(true);
  cancellations().remove(thread_, token);
  EXPECT_FALSE(cancellations().is_canceled(thread_));
  EXPECT_NO_THROW(cancellation_check());
}

}  // namespace
}  // namespace zel::threading
