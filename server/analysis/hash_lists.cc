/*
 * Reads text with one hash per line into raw 32-byte hashes with their reasons, puts them on the
 * allow or deny list, and answers whether a given hash is on one. ImportHashList parses the whole
 * text before its first write, so a bad line throws while the store is still untouched. Hashes are
 * stored and looked up as raw bytes, not as digits.
 */
#include "server/analysis/hash_lists.h"

#include <optional>
#include <stdexcept>

#include "server/protocol/hex_text.h"

namespace pendra::server {
namespace {

constexpr size_t kHexDigits = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

AnalysisRecord CheckHashLists(Store& store, const std::string& hash) {
  AnalysisRecord record;
  record.hash = hash;
  record.analyzer = "hash-list";
  const std::optional<ListEntry> entry = store.ListEntryOf(hash);
  if (!entry) return record;
  record.outcome = AnalysisOutcome::match;
  record.match = entry->kind == ListKind::allow ? "allow" : "deny";
  record.verdict = entry->kind == ListKind::allow ? "clean" : "malicious";
  record.detail = entry->reason;
  return record;
}

std::vector<HashListLine> ParseHashList(const std::string& text) {
  std::vector<HashListLine> entries;
  size_t start = 0;
  // Skipped lines are counted too, so the number in an error is the line's place in the file.
  for (size_t number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t first = 0;
    while (first < line.size() && IsSpace(line[first])) ++first;
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    if (first >= line.size() || line[first] == '#') continue;
    size_t digits_end = first;
    while (digits_end < line.size() && !IsSpace(line[digits_end])) ++digits_end;
    const std::string digits = line.substr(first, digits_end - first);
    // The length is checked first, so valid digits of another kind of hash, such as the 32 of an
    // MD5, are refused.
    const std::optional<std::string> hash = digits.size() == kHexDigits ? FromHex(digits) : std::nullopt;
    if (!hash) {
      throw std::invalid_argument("line " + std::to_string(number) + ": \"" + digits.substr(0, 80) +
                                  "\" is not the 64 hexadecimal digits of a SHA-256");
    }
    size_t reason_start = digits_end;
    while (reason_start < line.size() && IsSpace(line[reason_start])) ++reason_start;
    // Without a reason, reason_start equals line.size(), for which substr gives an empty string
    // and does not throw.
    entries.push_back({*hash, line.substr(reason_start)});
  }
  return entries;
}

size_t ImportHashList(Store& store, ListKind kind, const std::string& text, const std::string& reason,
                      uint64_t now_ms) {
  const std::vector<HashListLine> entries = ParseHashList(text);
  for (const HashListLine& entry : entries) {
    store.PutOnList(entry.hash, kind, entry.reason.empty() ? reason : entry.reason, now_ms);
  }
  return entries.size();
}

}  // namespace pendra::server
