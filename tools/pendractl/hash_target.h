// What pendractl accepts where a hash is asked for: a file (its SHA-256), a
// hash as 64 hexadecimal digits, or the first digits of a stored entry's
// hash, at least kShortestHashPrefix of them and naming one entry alone.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "zel/pendra/pendra_module.h"

namespace pendractl {

inline constexpr size_t kShortestHashPrefix = 8;

// No entry has the hash, or no entry's hash begins with the prefix.
struct NoEntryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The hash that `target` names. Throws InputError for text that is no file
// and no hexadecimal digits, and for a prefix that is too short or that
// several entries share; NoEntryError for a prefix that no entry has. Only
// a prefix reads the store (every entry, through the module's export).
zel::pendra::Hash ResolveTarget(zel::pendra::IPendraModule& module, const std::string& target);

}  // namespace pendractl
