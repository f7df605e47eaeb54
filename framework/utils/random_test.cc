#include "framework/utils/random.h"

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

TEST(RandomTest, EntropyVariesBetweenCalls) {
  // The clock alone changes between two calls.
  EXPECT_NE(gather_entropy(), gather_entropy());
}

}  // namespace
}  // namespace zel::utils
