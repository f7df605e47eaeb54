/*
 * Resolves what the user typed to a hash, trying the cheap and exact readings first: an existing
 * file, then a full hash, then a prefix looked up among the stored entries. The order of the
 * checks in ResolveTarget matters, since each one relies on what those before it have ruled out.
 */
#include "tools/pendractl/hash_target.h"

#include <algorithm>
#include <vector>

#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/hex.h"
#include "framework/utils/text.h"
#include "tools/pendractl/file_digest.h"

namespace pendractl {

namespace {

constexpr size_t kHashDigits = 64;

// True for empty text too, so the caller tests for that itself.
bool AllHexDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return zel::platform::HexDigitValue(c) >= 0; });
}

zel::pendra::Hash EntryWithPrefix(zel::pendra::IPendraModule& module, const std::string& prefix) {
  // HashText writes lower case, so the prefix is lowered before the two are compared.
  std::string lower = prefix;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
  std::vector<zel::pendra::Hash> matches;
  // Goes through all entries instead of stopping at the first match, to tell a shared prefix and
  // how many share it.
  for (const zel::pendra::EntryRef& entry : module.ReadEntriesFromJson(module.WriteEntriesToJson())) {
    zel::pendra::Hash hash = entry->GetHash();
    if (HashText(hash).compare(0, lower.size(), lower) == 0) matches.push_back(std::move(hash));
  }
  if (matches.empty()) throw NoEntryError("no entry for " + lower);
  if (matches.size() > 1) {
    throw InputError("the hash prefix " + lower + " names " + std::to_string(matches.size()) +
                     " entries; give more digits");
  }
  return matches.front();
}

}  // namespace

zel::pendra::Hash ResolveTarget(zel::pendra::IPendraModule& module, const std::string& target) {
  zel::platform::FileStatus status;
  // A file wins over a hash: one named "deadbeef" is digested, not looked up as a prefix.
  if (zel::platform::GetFileStatus(zel::to_wide(target), &status) && status.kind == zel::platform::FileKind::kFile) {
    return DigestFile(target).sha256;
  }
  if (target.empty() || target.size() > kHashDigits || !AllHexDigits(target)) {
    throw InputError("no such file, and not a hash (64 hexadecimal digits): " + target);
  }
  // Returned without asking the store, so a full hash that no entry has is not refused here.
  if (target.size() == kHashDigits) return ParseHash(target);
  if (target.size() < kShortestHashPrefix) {
    throw InputError("a hash prefix needs at least " + std::to_string(kShortestHashPrefix) +
                     " hexadecimal digits: " + target);
  }
  // Only 8 to 63 hexadecimal digits get this far.
  return EntryWithPrefix(module, target);
}

}  // namespace pendractl
