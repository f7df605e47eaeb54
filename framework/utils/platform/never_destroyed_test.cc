/*
 * Checks that the wrapper keeps its object inside itself, skips the object's destructor, and
 * builds a function-local static once.
 */
#include "framework/utils/platform/never_destroyed.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace zel::platform {
namespace {

struct Recorder {
  Recorder(int value, bool* destroyed) : value(value), destroyed(destroyed) {}
  ~Recorder() { *destroyed = true; }
  int value;
  bool* destroyed;
};

// Trivially destructible: a static of it registers nothing to run at exit.
static_assert(std::is_trivially_destructible_v<NeverDestroyed<Recorder>>);

TEST(NeverDestroyed, HoldsTheObjectInItsOwnStorageAndNeverDestroysIt) {
  bool destroyed = false;
  {
    NeverDestroyed<Recorder> holder(7, &destroyed);
    // Compared as bytes, since a heap allocation would put the object outside the holder's own
    // range.
    const auto* object = reinterpret_cast<const unsigned char*>(holder.get());
    const auto* begin = reinterpret_cast<const unsigned char*>(&holder);
    EXPECT_GE(object, begin);
    EXPECT_LT(object, begin + sizeof holder);
    EXPECT_EQ(holder->value, 7);
    EXPECT_EQ(&*holder, holder.get());
  }
  // The holder's scope has ended, so a destructor call would already have set the flag, which
  // outlives the holder.
  EXPECT_FALSE(destroyed);
}

TEST(NeverDestroyed, AFunctionLocalStaticIsMadeOnce) {
  static int made = 0;
  const auto instance = []() -> int& {
    // The increment runs only when the static is initialised, so the second call leaves made at 1.
    static NeverDestroyed<int> value(++made);
    return *value;
  };
  EXPECT_EQ(&instance(), &instance());
  EXPECT_EQ(instance(), 1);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace zel::platform
