/*
 * Checks that lazy_module runs its factory once when eight threads race for the first get, and
 * runs it again after a throw. Each test has its own factory, counting calls in a global atomic
 * that the test resets first.
 */
#include "framework/utils/threading/lazy_module.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zel::threading {
namespace {

struct Module {};

std::atomic<int> g_factory_calls{0};

std::shared_ptr<Module> counting_factory() {
  ++g_factory_calls;
  return std::make_shared<Module>();
}

TEST(LazyModule, ConcurrentGetsOnAnEmptyReferenceCallTheFactoryOnce) {
  g_factory_calls = 0;
  lazy_module<Module> module(&counting_factory);
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<Module>> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Every thread waits here until all eight have arrived, so that their gets overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes only its own element, so the vector needs no lock.
      results[i] = module.get();
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(g_factory_calls.load(), 1);
  // Eight null results would also equal each other and pass the loop below.
  ASSERT_NE(results[0], nullptr);
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(module.get(), results[0]);
}

std::atomic<int> g_flaky_calls{0};

std::shared_ptr<Module> fails_once_factory() {
  if (++g_flaky_calls == 1) throw std::runtime_error("not yet");
  return std::make_shared<Module>();
}

TEST(LazyModule, ThrowingFactoryLeavesItEmptyAndTheNextGetRetries) {
  g_flaky_calls = 0;
  lazy_module<Module> module(&fails_once_factory);
  EXPECT_THROW(module.get(), std::runtime_error);
  const std::shared_ptr<Module> acquired = module.get();
  EXPECT_NE(acquired, nullptr);
  EXPECT_EQ(module.get(), acquired);
  // The throwing call and the successful retry make 2; the third get adds none.
  EXPECT_EQ(g_flaky_calls.load(), 2);
}

}  // namespace
}  // namespace zel::threading
