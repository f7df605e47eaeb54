// The allow and deny lists as an analysis step, and their import from a
// file of hashes. The lists themselves are the store's.
//
// A hash list file holds one SHA-256 per line, as 64 hexadecimal digits,
// optionally followed by white space and a comment that becomes the
// entry's reason; empty lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server {

// What the lists say of `hash`: a "hash-list" record that matched
// "allow" or "deny" (with the entry's reason), or no match.
AnalysisRecord CheckHashLists(Store& store, const std::string& hash);

struct HashListLine {
  std::string hash;  // 32 raw bytes
  std::string reason;
};

// The entries of a hash list file. Throws std::invalid_argument naming the
// first bad line ("line 3: ...") and changes nothing then.
std::vector<HashListLine> ParseHashList(const std::string& text);

// Puts every entry of `text` on `kind`, the entry's own reason or else
// `reason`; returns how many. Throws as ParseHashList before any is put.
size_t ImportHashList(Store& store, ListKind kind, const std::string& text, const std::string& reason,
                      uint64_t now_ms);

}  // namespace pendra::server
