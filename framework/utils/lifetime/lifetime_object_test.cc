#include "framework/utils/lifetime/lifetime_object.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zel::lifetime {
namespace {

using impl::registry;
using ::testing::ElementsAre;

// Destruction order across all recorded objects of one test.
std::vector<int>& destroyed() {
  static std::vector<int> order;
  return order;
}

template <int Tag>
struct Recorded {
  ~Recorded() { destroyed().push_back(Tag); }
};

template <int Tag, uint32_t Priority>
Recorded<Tag>& get_recorded() {
  return lifetime_object<Recorded<Tag>, Priority>::get();
}

// A one-shot gate that one thread opens and others wait for.
class gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

std::atomic<int> g_constructions{0};
gate g_constructing;  // opened when a construction has started
gate g_may_finish;    // a construction finishes once this is open

struct Slow {
  Slow() {
    ++g_constructions;
    g_constructing.open();
    g_may_finish.wait();
  }
};

TEST(LifetimeObject, ConcurrentFirstGetsCreateTheObjectOnce) {
  constexpr int kThreads = 8;
  std::vector<Slow*> results(kThreads, nullptr);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { results[0] = &lifetime_object<Slow, 100>::get(); });
  g_constructing.wait();
  for (int i = 1; i < kThreads; ++i) {
    threads.emplace_back([&results, i] { results[i] = &lifetime_object<Slow, 100>::get(); });
  }
  g_may_finish.open();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(g_constructions.load(), 1);
  for (Slow* result : results) EXPECT_EQ(result, results[0]);
}

TEST(LifetimeObject, HigherPriorityDiesFirstWhateverTheCreationOrder) {
  destroyed().clear();
  get_recorded<1, 200>();
  get_recorded<2, 10000>();
  get_recorded<3, 10000>();
  get_recorded<4, 200>();
  registry::shutdown_all(impl::this_binary);
  EXPECT_THAT(destroyed(), ElementsAre(3, 2, 4, 1));
}

TEST(LifetimeObject, PrioritiesCompareUnsigned) {
  destroyed().clear();
  get_recorded<10, 0x7FFFFFFFu>();
  get_recorded<11, 0x80000000u>();
  get_recorded<12, 1>();
  registry::shutdown_all(impl::this_binary);
  EXPECT_THAT(destroyed(), ElementsAre(11, 10, 12));
}

TEST(LifetimeObject, EqualPrioritiesDieLastRegisteredFirst) {
  destroyed().clear();
  get_recorded<20, 500>();
  get_recorded<21, 500>();
  get_recorded<22, 500>();
  registry::shutdown_all(impl::this_binary);
  EXPECT_THAT(destroyed(), ElementsAre(22, 21, 20));
}

std::atomic<int> g_never_made_attempts{0};

// Its creation fails until the shutdown; nothing may try it after that.
struct NeverMade {
  NeverMade() {
    ++g_never_made_attempts;
    throw std::runtime_error("not yet");
  }
};

template <class T, uint32_t Priority>
void ExpectAlreadyDestroyed() {
  try {
    lifetime_object<T, Priority>::get();
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "zel::lifetime::impl::lifetime_object::get_object_ptr: Object was already "
                 "destroyed.");
  }
}

TEST(LifetimeObject, GetAfterDestructionThrows) {
  get_recorded<30, 200>();
  EXPECT_THROW((lifetime_object<NeverMade, 200>::get()), std::runtime_error);
  registry::shutdown_all(impl::this_binary);
  ExpectAlreadyDestroyed<Recorded<30>, 200>();
  // Its tracker was destroyed too: the creation is not tried again.
  ExpectAlreadyDestroyed<NeverMade, 200>();
  EXPECT_EQ(g_never_made_attempts.load(), 1);
}

// Its destruction creates another lifetime object for the first time.
struct CreatesDuringShutdown {
  ~CreatesDuringShutdown() {
    destroyed().push_back(40);
    get_recorded<41, 300>();
  }
};

TEST(LifetimeObject, TrackerRegisteredDuringShutdownDiesInTheSameShutdown) {
  destroyed().clear();
  lifetime_object<CreatesDuringShutdown, 300>::get();
  // One step is scheduled per tracker registered before the shutdown; the
  // object created during it must not need a step of its own.
  registry::shutdown_step(impl::this_binary);
  EXPECT_THAT(destroyed(), ElementsAre(40, 41));
  EXPECT_THROW((get_recorded<41, 300>()), std::logic_error);
}

std::atomic<int> g_attempts{0};
gate g_first_attempt_started;
gate g_first_attempt_may_fail;

// The first construction fails once another thread has had the chance to
// start waiting for it; later ones succeed.
struct FailsFirst {
  FailsFirst() {
    if (++g_attempts == 1) {
      g_first_attempt_started.open();
      g_first_attempt_may_fail.wait();
      throw std::runtime_error("first attempt");
    }
  }
};

TEST(LifetimeObject, FailedCreationLeavesNoWaiterBlockedAndIsRetried) {
  std::string first_error;
  std::thread creator([&] {
    try {
      lifetime_object<FailsFirst, 100>::get();
    } catch (const std::runtime_error& e) {
      first_error = e.what();
    }
  });
  g_first_attempt_started.wait();
  FailsFirst* waited = nullptr;
  std::thread waiter([&] { waited = &lifetime_object<FailsFirst, 100>::get(); });
  g_first_attempt_may_fail.open();
  creator.join();
  waiter.join();

  EXPECT_EQ(first_error, "first attempt");
  EXPECT_EQ(g_attempts.load(), 2);
  EXPECT_EQ((&lifetime_object<FailsFirst, 100>::get()), waited);
  EXPECT_EQ(g_attempts.load(), 2);
}

std::atomic<int> g_failures{0};

struct AlwaysFails {
  AlwaysFails() {
    ++g_failures;
    throw std::runtime_error("cannot create");
  }
};

TEST(LifetimeObject, EveryGetRetriesAFailingCreationAndShutdownCopes) {
  EXPECT_THROW((lifetime_object<AlwaysFails, 100>::get()), std::runtime_error);
  EXPECT_THROW((lifetime_object<AlwaysFails, 100>::get()), std::runtime_error);
  EXPECT_EQ(g_failures.load(), 2);
  // Its tracker stays registered; its shutdown finds nothing to destroy.
  destroyed().clear();
  get_recorded<50, 1>();
  registry::shutdown_all(impl::this_binary);
  EXPECT_THAT(destroyed(), ElementsAre(50));
}

}  // namespace
}  // namespace zel::lifetime
