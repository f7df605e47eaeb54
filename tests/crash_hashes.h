// The hashes that the crash test's host works on, shared by the host and
// the test that checks its entries.
#pragma once

#include <cstdint>

#include "zel/pendra/pendra_entry.h"

namespace zel::testing {

inline constexpr int kCrashHashes = 8;

inline pendra::Hash CrashHash(int index) {
  pendra::Hash hash(32);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(index * 31 + i * 7 + 1);
  return hash;
}

}  // namespace zel::testing
