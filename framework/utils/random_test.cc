#include "framework/utils/random.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

namespace zel::utils {
namespace {

// A 64-bit draw is the first 48-bit output shifted over the second, not
// whatever a library's uniform distribution makes of the engine.
TEST(RandomTest, DrawComposesTwoEngineOutputs) {
  std::ranlux48 engine(12345u);
  std::ranlux48 reference(12345u);
  for (int i = 0; i < 3; ++i) {
    const uint64_t a = reference();
    const uint64_t b = reference();
    EXPECT_EQ(draw_u64(engine), (a << 48) | b);
  }
}

TEST(RandomTest, GeneratorSeedsOnceAndMoves) {
  const uint64_t first = random_u64();
  const uint64_t second = random_u64();
  EXPECT_NE(first, second);
}

// Runs after the static destructors of everything made after it was
// registered, as a host's exit handler that saves a submission does.
void DrawAtExit() {
  if (random_u64() == random_u64()) std::_Exit(1);
}

TEST(RandomDeathTest, GeneratorOutlivesTheStaticDestructors) {
  // A fresh process, so that the generator is made only after the handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&DrawAtExit);
        random_u64();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RandomTest, EntropyVariesBetweenCalls) {
  // The clock alone changes between two calls.
  EXPECT_NE(gather_entropy(), gather_entropy());
}

}  // namespace
}  // namespace zel::utils
