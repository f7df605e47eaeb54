#include "framework/utils/random.h"

#include "framework/utils/platform/entropy.h"
#include "framework/utils/platform/never_destroyed.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/threading/critical_section.h"

namespace zel::utils {
namespace {

// The seed the standard engines use in place of 0.
constexpr uint32_t kDefaultSeed = 19780503u;

void reseed(std::ranlux48& engine, uint32_t value) { engine.seed(value == 0 ? kDefaultSeed : value); }

// Draws from the engine and reseeds it with the draw folded into `value`, so
// each source changes the whole state, whatever the state was.
void mix_in(std::ranlux48& engine, uint64_t value) {
  reseed(engine, static_cast<uint32_t>(draw_u64(engine) ^ value));
}

uint64_t clock_nanoseconds() {
  int64_t counter = 0;
  int64_t frequency = 0;
  if (!platform::PerformanceCounter(&counter) || !platform::PerformanceFrequency(&frequency) || frequency <= 0) {
    return 0;
  }
  // Whole seconds and remainder apart: counter * 10^9 overflows after a few
  // hours of uptime at common counter frequencies.
  const uint64_t c = static_cast<uint64_t>(counter);
  const uint64_t f = static_cast<uint64_t>(frequency);
  return (c / f) * 1000000000u + (c % f) * 1000000000u / f;
}

struct process_generator {
  threading::critical_section lock;
  bool seeded = false;
  std::ranlux48 engine;
};

// Constructed on first use (thread-safe), so callers during the start-up of
// other statics find it ready, and never destroyed: a host's exit handler
// that runs after the library's static destructors may still save a
// submission, which needs a fresh name.
process_generator& generator() {
  static platform::NeverDestroyed<process_generator> instance;
  return *instance;
}

}  // namespace

uint64_t draw_u64(std::ranlux48& engine) {
  const uint64_t a = engine();
  const uint64_t b = engine();
  return (a << 48) | b;
}

uint64_t gather_entropy() {
  std::ranlux48 engine(clock_nanoseconds());
  mix_in(engine, platform::CurrentThreadId());

  uint64_t physical = 0, page_file = 0;
  if (platform::MemoryStatus(&physical, &page_file)) {
    mix_in(engine, static_cast<uint32_t>(physical));
    mix_in(engine, static_cast<uint32_t>(page_file));
  }
  uint64_t free_bytes = 0;
  if (platform::DiskFreeBytes(&free_bytes)) mix_in(engine, static_cast<uint32_t>(free_bytes));
  uint64_t idle = 0, kernel = 0, user = 0;
  if (platform::SystemTimes(&idle, &kernel, &user)) {
    mix_in(engine, static_cast<uint32_t>(idle));
    mix_in(engine, static_cast<uint32_t>(kernel));
    mix_in(engine, static_cast<uint32_t>(user));
  }
  int64_t counter = 0;
  if (platform::PerformanceCounter(&counter)) mix_in(engine, static_cast<uint32_t>(counter));

  uint8_t bytes[8] = {};
  if (platform::CryptoRandom(bytes, sizeof bytes)) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    mix_in(engine, value);
  }
  return draw_u64(engine);
}

uint64_t random_u64() {
  process_generator& g = generator();
  threading::critical_section::guard guard(g.lock);
  if (!g.seeded) {
    const uint64_t seed = gather_entropy();
    g.engine.seed(seed == 0 ? kDefaultSeed : seed);
    g.seeded = true;
  }
  return draw_u64(g.engine);
}

}  // namespace zel::utils
