/*
 * Checks the live counts against values taken at the start of each test or case, so that whatever
 * else is alive in the process does not matter. Building, destroying, pinning and unpinning a
 * module must move one half of the counts, and doing the same to an exported object the other. The
 * last test drives both halves at once from several threads, far enough to wrap below zero and
 * back.
 */
#include "framework/mi/module.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zel::mi {
namespace {

class ITestModule : public virtual IModule {};
class TestModule : public Module<ITestModule> {};

class ITestObject : public virtual IExportable {};
class TestObject : public Exportable<ITestObject> {};

struct Counts {
  uint32_t modules;
  uint32_t exported;
  bool operator==(const Counts& other) const {
    return modules == other.modules && exported == other.exported;
  }
  bool operator!=(const Counts& other) const { return !(*this == other); }
};

// The halves are loaded one after the other, so the pair is a true snapshot just while no other
// thread changes the counts; the threaded test joins its threads before it calls this.
Counts counts() { return {LiveModules(), LiveExported()}; }

// Lets a failed comparison print the two counts by name.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{modules " << c.modules << ", exported " << c.exported << "}";
}

TEST(Module, CreatingAModuleCountsOneModuleAndNoExportedObject) {
  const Counts before = counts();
  {
    TestModule module;
    EXPECT_EQ(counts(), (Counts{before.modules + 1, before.exported}));
    EXPECT_EQ(*module.State(), 0);
    EXPECT_EQ(module.Query(), 1);
  }
  EXPECT_EQ(counts(), before);
}

TEST(Module, CreatingAndDestroyingAnExportedObjectLeavesTheCountsAsTheyWere) {
  const Counts before = counts();
  IExportable* object = new TestObject;
  EXPECT_EQ(counts(), (Counts{before.modules, before.exported + 1}));
  EXPECT_EQ(object->Query(), 1);
  delete object;  // through the common base, as a host releases it
  EXPECT_EQ(counts(), before);
}

TEST(Module, PinThenUnpinLeavesBothCountsUnchanged) {
  TestModule module;
  TestObject object;
  IExportable* objects[] = {&module, &object};
  for (IExportable* item : objects) {
    const Counts before = counts();
    item->Pin();
    EXPECT_NE(counts(), before);
    item->Unpin();
    EXPECT_EQ(counts(), before);
  }
}

// Half of the threads move one count below zero, the other half move the
// other count up; neither may borrow from or carry into the other half.
TEST(Module, ConcurrentChangesNeverCrossBetweenTheHalves) {
  TestModule module;
  TestObject object;
  constexpr int kThreads = 8;
  constexpr uint32_t kChanges = 20000;
  // Changes made in each direction: 8 / 2 * 20000 = 80000. A count of 1 that falls by this much
  // wraps to 4294887297, and the expected values wrap the same way in uint32_t arithmetic.
  constexpr uint32_t kTotal = kThreads / 2 * kChanges;

  struct Case {
    IExportable* falling;
    IExportable* rising;
  };
  for (const Case& c : {Case{&module, &object}, Case{&object, &module}}) {
    const Counts before = counts();
    auto run = [&](void (IExportable::*down)(), void (IExportable::*up)()) {
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        IExportable* target = i % 2 == 0 ? c.falling : c.rising;
        auto change = i % 2 == 0 ? down : up;
        threads.emplace_back([=] {
          for (uint32_t n = 0; n < kChanges; ++n) (target->*change)();
        });
      }
      for (auto& thread : threads) thread.join();
    };

    run(&IExportable::Unpin, &IExportable::Pin);
    const bool modules_fell = c.falling == &module;
    const Counts fallen = modules_fell
                              ? Counts{before.modules - kTotal, before.exported + kTotal}
                              : Counts{before.modules + kTotal, before.exported - kTotal};
    EXPECT_EQ(counts(), fallen);

    // The swapped member pointers undo the first run, taking the wrapped half back up through
    // zero.
    run(&IExportable::Pin, &IExportable::Unpin);
    EXPECT_EQ(counts(), before);
  }
}

}  // namespace
}  // namespace zel::mi
