/*
 * Both counters go through AddToHalf, which retries until its edit of one half lands on an
 * unchanged word, so a concurrent change to the other half is not lost.
 */
#include "framework/mi/module.h"

#include <atomic>

namespace zel::mi {
namespace {

// Low half: live modules; high half: live exported objects.
std::atomic<uint64_t> g_counts{0};

void AddToHalf(int shift, int32_t delta) {
  uint64_t old_value = g_counts.load(std::memory_order_relaxed);
  uint64_t new_value;
  do {
    const uint32_t half = static_cast<uint32_t>(old_value >> shift);
    const uint32_t changed = half + static_cast<uint32_t>(delta);  // wraps within the half
    // With shift 0, a half of 0 and delta -1, the half becomes 0xFFFFFFFF and the mask keeps the
    // upper half; a plain 64-bit add would borrow from it.
    new_value = (old_value & ~(uint64_t{0xFFFFFFFF} << shift)) | (uint64_t{changed} << shift);
  } while (!g_counts.compare_exchange_weak(old_value, new_value, std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
}

}  // namespace

uint32_t LiveModules() { return static_cast<uint32_t>(g_counts.load()); }
uint32_t LiveExported() { return static_cast<uint32_t>(g_counts.load() >> 32); }

namespace detail {
void AddModules(int32_t delta) { AddToHalf(0, delta); }
void AddExported(int32_t delta) { AddToHalf(32, delta); }
}  // namespace detail

}  // namespace zel::mi
