// The hashes that the crash test's host works on, and the request it
// submits, shared by the host and the test that checks what it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zel/pendra/pendra_entry.h"

namespace zel::testing {

inline constexpr int kCrashHashes = 8;

inline pendra::Hash CrashHash(int index) {
  pendra::Hash hash(32);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(index * 31 + i * 7 + 1);
  return hash;
}

// Request bytes of `size` in which no shorter prefix passes for the whole.
inline std::string CrashRequest(size_t size) {
  std::string request(size, '\0');
  for (size_t i = 0; i < size; ++i) request[i] = static_cast<char>(i * 131 + (i >> 12));
  return request;
}

}  // namespace zel::testing
