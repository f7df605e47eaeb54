/*
 * Checks that concurrent first acquisitions yield a single module, that the module makes a
 * separate client per call, and that acquisition fails once the clean-up has run. The first two
 * tests use the module of the test process itself; the last one spends it in a child process,
 * which reports through its exit status.
 */
#include "framework/backend/src/vesk/vesk_client_module.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend/src/vesk/vesk_client_module_internal.h"
#include "gtest/gtest.h"
#include "zel/exceptions/error.h"

namespace zel::vesk {
namespace {

TEST(VeskClientModule, IsOneObjectAcrossThreads) {
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::shared_ptr<IVeskClientModule>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = AcquireVeskClientModule(); });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& module : seen) EXPECT_EQ(module, seen[0]);
  EXPECT_EQ(AcquireVeskClientModule(), seen[0]);
  EXPECT_EQ(seen[0]->Query(), 1);
}

TEST(VeskClientModule, CreatesANewClientEachTime) {
  const std::shared_ptr<IVeskClientModule> module = AcquireVeskClientModule();
  const std::string a = "a", b = "b", product = "qmx/ombrelix", version = "1.0.0.1", c = "c";
  const std::shared_ptr<IVeskClient> first = module->CreateClient(a, b, product, version, c);
  const std::shared_ptr<IVeskClient> second = module->CreateClient(a, b, product, version, c);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<VeskClient*>(first.get()), nullptr);
}

// The clean-up ends the module for the rest of the process, so it runs in a
// process of its own: the other tests of this program still acquire it.
TEST(VeskClientModuleDeathTest, AcquisitionAfterTheStaticCleanUpThrowsAccessViolation) {
  const auto clean_up_then_acquire = [] {
    // A weak reference, so the published one stays the last owner and its release by the clean-up
    // shows as expiry.
    std::weak_ptr<IVeskClientModule> before = AcquireVeskClientModule();
    internal::CleanUpVeskClientModule();
    if (!before.expired()) std::_Exit(1);
    // The second attempt shows that a failed acquisition does not reset the marker.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        AcquireVeskClientModule();
        std::_Exit(2);  // no exception
      } catch (const exceptions::fatal& error) {
        if (error.code() != static_cast<int32_t>(0xC0000005u) || std::string(error.what()) != "") std::_Exit(3);
      }
    }
    // _Exit runs no static destructors, so the clean-up does not run a second time on the way out.
    std::_Exit(0);
  };
  EXPECT_EXIT(clean_up_then_acquire(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel::vesk
