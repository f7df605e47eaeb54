// The hashes that the shared-store test's host processes work on, the same
// in every process.
#pragma once

#include <cstdint>
#include <vector>

#include "zel/pendra/pendra_entry.h"

namespace zel::testing::store {

// Hash `index` of the set `set`: 32 bytes, like a file's SHA-256.
inline pendra::Hash StoreHash(uint8_t set, uint8_t index) {
  pendra::Hash hash(32, 0x5A);
  hash[0] = set;
  hash[1] = index;
  return hash;
}

// Only captured: every capture that returned must be counted.
inline std::vector<pendra::Hash> CaptureHashes() {
  std::vector<pendra::Hash> hashes;
  for (uint8_t i = 0; i < 6; ++i) hashes.push_back(StoreHash(1, i));
  return hashes;
}
// Captured, and resolved to Malicious once: the verdict must stay.
inline std::vector<pendra::Hash> ResolveHashes() { return {StoreHash(2, 0), StoreHash(2, 1)}; }
// Captured, and enabled once: the flag must stay.
inline std::vector<pendra::Hash> EnableHashes() { return {StoreHash(3, 0), StoreHash(3, 1)}; }
// The hashes whose captures are counted: the three sets above.
inline std::vector<pendra::Hash> CountedHashes() {
  std::vector<pendra::Hash> hashes = CaptureHashes();
  for (const pendra::Hash& hash : ResolveHashes()) hashes.push_back(hash);
  for (const pendra::Hash& hash : EnableHashes()) hashes.push_back(hash);
  return hashes;
}
// Captured and removed by every process: every file must stay readable.
inline std::vector<pendra::Hash> RemovalHashes() { return {StoreHash(4, 0), StoreHash(4, 1)}; }
// The hash whose lock the killed holder holds.
inline pendra::Hash HoldHash() { return StoreHash(5, 0); }
// The hash that one process saves while another reads it.
inline pendra::Hash RaceHash() { return StoreHash(7, 0); }

}  // namespace zel::testing::store
