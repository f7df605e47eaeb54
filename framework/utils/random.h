// Random 64-bit values for identifiers that must be unique, not secret.
//
// random_u64() draws from one process-wide RANLUX-48 generator that is
// seeded once, on first use, from gather_entropy(); it is safe to call from
// any thread (the generator is used only under its own critical section).
// gather_entropy() and draw_u64() use only their caller's state.
#pragma once

#include <cstdint>
#include <random>

namespace zel::utils {

// Two consecutive 48-bit outputs a and b of the engine as (a << 48) | b,
// keeping the low 64 bits.
uint64_t draw_u64(std::ranlux48& engine);

// One 64-bit value from a fresh engine seeded from the high-resolution
// clock and mixed with the thread identifier, memory, disk and processor
// statistics, the performance counter and 8 bytes of the cryptographic
// random source. Every source is optional.
uint64_t gather_entropy();

// The next value of the process-wide generator.
uint64_t random_u64();

}  // namespace zel::utils
