/*
 * Checks re-entry, mutual exclusion and shared ownership of the lock with real threads. Several
 * faults would show as a hang in a lock or join, not as a failed expectation.
 */
#include "framework/utils/threading/critical_section.h"

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zel::threading {
namespace {

// A lock without re-entry would block at `inner`. If one level stayed held, `other` could not
// enter and the join would not return.
TEST(CriticalSection, IsReentrantForItsOwner) {
  critical_section section;
  {
    critical_section::guard outer(section);
    critical_section::guard inner(section);
  }
  // Both levels were left: another thread can enter now.
  std::thread other([&] { critical_section::guard guard(section); });
  other.join();
}

TEST(CriticalSection, ExcludesOtherThreads) {
  critical_section section;
  long counter = 0;  // deliberately not atomic
  constexpr int kThreads = 8;
  constexpr int kIncrements = 10000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kIncrements; ++n) {
        critical_section::guard guard(section);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Unguarded increments could overwrite each other and leave less than 8 * 10000 = 80000.
  EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

TEST(CriticalSection, SharedSectionOutlivesItsTableEntry) {
  critical_section table_lock;
  std::map<std::string, std::shared_ptr<critical_section>> table;
  // Returns a copy of the pointer, made while table_lock is held, so a later erase cannot
  // invalidate it.
  auto fetch = [&](const std::string& key) {
    critical_section::guard guard(table_lock);
    auto& entry = table[key];
    if (!entry) entry = std::make_shared<critical_section>();
    return entry;
  };

  std::promise<void> entered;
  std::promise<void> erased;
  std::thread holder([&, erased_future = erased.get_future()]() mutable {
    // Declared before the guard and so destroyed after it: the section is left before its last
    // reference may go.
    const std::shared_ptr<critical_section> lock = fetch("entry");
    critical_section::guard guard(*lock);
    entered.set_value();
    erased_future.wait();
    // Still inside the section after the table dropped it.
    critical_section::guard again(*lock);
  });
  entered.get_future().wait();
  {
    critical_section::guard guard(table_lock);
    table.erase("entry");
  }
  // A new fetch hands out a fresh section that the holder does not block.
  const std::shared_ptr<critical_section> fresh = fetch("entry");
  { critical_section::guard guard(*fresh); }
  // The holder keeps its section until this point, so entering `fresh` above would have deadlocked
  // had both been the same section.
  erased.set_value();
  holder.join();
}

}  // namespace
}  // namespace zel::threading
