// The verdicts pendrad has learnt, kept in SQLite under its state folder so
// that they outlive the module's entries (it forgets a classified entry
// minutes after its last check), the back end and the daemon itself. Each
// record is the file's hash, its verdict, whether the verdict is the
// module's time-out rather than the back end's, and when it was learnt.
//
// Reads come from a copy in memory and take one short lock; a write goes to
// the database first and then to the copy, on the caller's thread (never
// the one that reads fanotify events). Safe from any thread.
//
// The `rules` table keeps the allow and deny lists the back end serves
// (kind 'allow' or 'deny' by hash; one row a hash), and `rules_cursor` the
// position in the back end's list changes they reflect; a page of changes
// and its cursor are written in one transaction, so that a crash never
// leaves changes applied under an older cursor or the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pendrad/config.h"

struct sqlite3;

namespace pendrad {

struct StoredVerdict {
  int32_t verdict = 0;
  bool timed_out = false;
  int64_t learnt_ms = 0;  // Unix time, milliseconds
  // The module's last status check of the entry when it was learnt: a
  // time-out and the verdict 0 the module reports right after it come from
  // one check.
  int64_t checked_at = 0;
  bool operator==(const StoredVerdict& other) const {
    return verdict == other.verdict && timed_out == other.timed_out && learnt_ms == other.learnt_ms &&
           checked_at == other.checked_at;
  }
};

enum class RuleList { allow, deny, none };

// One change of the back end's lists: the hash goes on that list and off
// the other, or with `none` off both.
struct RuleChange {
  Sha256 hash;
  RuleList list = RuleList::none;
  std::string reason;
};

struct VerdictStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VerdictStore {
 public:
  // Opens (or creates) FOLDER/verdicts.sqlite; the folder is made 0700.
  // Throws VerdictStoreError naming the file and why.
  explicit VerdictStore(const std::string& folder);
  ~VerdictStore();
  VerdictStore(const VerdictStore&) = delete;
  VerdictStore& operator=(const VerdictStore&) = delete;

  std::optional<StoredVerdict> Find(const Sha256& hash);
  // A verdict from the back end. A verdict 0 from the same check as a
  // stored time-out keeps the time-out. False (with the reason logged)
  // when the database refused it; the copy in memory keeps what it had.
  bool Resolved(const Sha256& hash, int32_t verdict, int64_t checked_at, int64_t now_ms);
  bool TimedOut(const Sha256& hash, int64_t checked_at, int64_t now_ms);
  // The back end says the verdict changed: the record is made as old as
  // can be, so that the next execution that meets it asks again. False when
  // there is no record or the database refused it.
  bool MarkStale(const Sha256& hash);
  size_t size();

  // The back end's list the hash is on: allow, deny or none.
  RuleList FindRule(const Sha256& hash);
  // The changes in order and the cursor after them, in one transaction;
  // false (logged) when the database refused it, and then nothing changed.
  bool ApplyRuleChanges(const std::vector<RuleChange>& changes, uint64_t cursor, int64_t now_ms);
  // The cursor to ask the back end with; 0 before the first page.
  uint64_t RulesCursor();
  // Back to 0, every rule kept: the next pages replay the lists.
  bool ResetRulesCursor();
  size_t rule_count();

  const std::string& path() const { return path_; }

 private:
  bool Write(const Sha256& hash, const StoredVerdict& record);
  void LoadRules();  // in the constructor; throws VerdictStoreError
  bool WriteRules(const std::vector<RuleChange>& changes, uint64_t cursor, int64_t now_ms);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::mutex write_mutex_;  // the database; held over a write
  std::mutex mutex_;        // the copy; held only for a map operation
  std::map<Sha256, StoredVerdict> records_;
  std::map<Sha256, RuleList> rules_;  // allow or deny only
  uint64_t rules_cursor_ = 0;
};

}  // namespace pendrad
