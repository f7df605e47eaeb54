// The entries as the page of `pendractl ui` shows them, kept from one look
// at the store to the next: what changed since the last look (the records
// that differ in what a page shows, and the hashes that left), and pages of
// them, filtered and sorted, for a page's window of rows.
//
// Thread-safe: Update from one thread at a time, Page and Summary from any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace pendractl {

class UiEntryTable {
 public:
  enum class Sort { kCaptured, kState, kVerdict };

  struct Query {
    size_t offset = 0;
    size_t limit = 100;
    // kCaptured newest first; kState in the order waiting, submitted, on
    // server, resolved, timed out; kVerdict malicious, suspicious,
    // undetermined, clean, none; each then newest first.
    Sort sort = Sort::kCaptured;
    bool reversed = false;
    std::string state;  // empty: every state
    std::string text;   // words that must all be in the hash, state, verdict, signer or a path (any case)
  };

  struct Changes {
    std::vector<std::string> changed;  // compact records, new ones among them
    std::vector<std::string> removed;  // hashes
    bool empty() const { return changed.empty() && removed.empty(); }
  };

  // The store's entries as EntryRecord gives them, now; what changed since
  // the last Update (on the first, every entry).
  Changes Update(const std::vector<Json::Value>& records);
  // The same, the records one at a time from `next`, which answers false
  // after the last: the caller need not hold them all. Pages are answered
  // from the table as it was meanwhile.
  Changes Update(const std::function<bool(Json::Value* record)>& next);

  // {"version":V,"total":N,"counts":{"waiting":N,...}}: a change counts up
  // the version, total counts every entry.
  std::string Summary() const;
  // The summary's members, then "matching" (the entries the query takes),
  // "offset" and "entries" (the query's window of records).
  std::string Page(const Query& query) const;
  // Every record, a JSON array.
  std::string All() const;

  // "captured" (or empty), "state", "verdict"; false for another.
  static bool SortByName(const std::string& name, Sort* sort);
  static bool IsStateName(const std::string& name);

 private:
  struct Row {
    std::string record;  // compact JSON
    size_t shown = 0;    // a hash of what a page shows of it, to tell a change
    std::string search;  // lower case
    int state = 0;       // in the order of kStates
    int verdict = -1;    // -1: none
    int verdict_rank = 0;
    int64_t captured = 0;
  };

  std::string SummaryLocked() const;

  mutable std::mutex mutex_;
  std::map<std::string, Row> rows_;  // by hash
  uint64_t version_ = 0;
  std::vector<size_t> counts_;  // by state
};

}  // namespace pendractl
