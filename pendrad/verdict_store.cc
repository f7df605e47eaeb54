/*
 * Keeps verdicts and rules in a SQLite file and answers lookups from maps in memory. The
 * constructor opens the file, creates the tables and fills the maps; after that the file is only
 * written. A change holds write_mutex_ from start to end and takes mutex_ inside it just to touch
 * the maps, so a lookup does not wait for the disk. The lock order is write_mutex_, then mutex_,
 * and the maps change only after SQLite has accepted the write.
 */
#include "pendrad/verdict_store.h"

#include <sqlite3.h>

#include "pendrad/log.h"
#include "pendrad/hex.h"
#include "pendrad/platform/files.h"

namespace pendrad {

namespace {

// Run at each opening, hence IF NOT EXISTS: tables already there keep their rows. The last CHECK
// of rules demands exactly one of hash and path_prefix.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS verdicts ("
    "  hash BLOB PRIMARY KEY NOT NULL,"
    "  verdict INTEGER NOT NULL,"
    "  timed_out INTEGER NOT NULL,"
    "  learnt_ms INTEGER NOT NULL,"
    "  checked_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS rules ("
    "  kind TEXT NOT NULL CHECK (kind IN ('allow', 'deny')),"
    "  hash BLOB,"
    "  path_prefix TEXT,"
    "  reason TEXT NOT NULL DEFAULT '',"
    "  received_ms INTEGER NOT NULL,"
    "  CHECK ((hash IS NULL) <> (path_prefix IS NULL)));"
    // One row a hash: a change replaces what the hash had.
    "CREATE UNIQUE INDEX IF NOT EXISTS rules_by_hash ON rules (hash) WHERE hash IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS rules_cursor ("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  cursor INTEGER NOT NULL);"
    "PRAGMA user_version = 2;";

// Owns one prepared statement and finalizes it at the end of its scope. A failed prepare leaves a
// null, which the bool conversion tells and sqlite3_finalize accepts.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

VerdictStore::VerdictStore(const std::string& folder) : path_(folder + "/verdicts.sqlite") {
  std::string error;
  if (!platform::MakePrivateFolder(folder, &error)) {
    throw VerdictStoreError("cannot create the state folder " + folder + ": " + error);
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open can still
    // leave a handle, and the destructor does not run for a constructor that throws, so it is
    // closed here.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw VerdictStoreError("cannot open " + path_ + ": " + reason);
  }
  // Another process may hold the file for a moment (a copy for a backup).
  sqlite3_busy_timeout(db_, 2000);
  char* message = nullptr;
  if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, &message) !=
          SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    sqlite3_close(db_);
    db_ = nullptr;
    throw VerdictStoreError("cannot use " + path_ + ": " + reason);
  }
  Statement select(db_, "SELECT hash, verdict, timed_out, learnt_ms, checked_at FROM verdicts");
  if (!select) {
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw VerdictStoreError("cannot read " + path_ + ": " + reason);
  }
  // Needed after the loop, to tell the end of the rows from a read that failed midway, which must
  // not pass for a smaller store.
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select.get(), 0));
    const int length = sqlite3_column_bytes(select.get(), 0);
    if (!bytes || length != 32) continue;  // not a SHA-256: no execution can meet it
    StoredVerdict record;
    record.verdict = sqlite3_column_int(select.get(), 1);
    record.timed_out = sqlite3_column_int(select.get(), 2) != 0;
    record.learnt_ms = sqlite3_column_int64(select.get(), 3);
    record.checked_at = sqlite3_column_int64(select.get(), 4);
    records_[Sha256(bytes, bytes + length)] = record;
  }
  if (step != SQLITE_DONE) {
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw VerdictStoreError("cannot read " + path_ + ": " + reason);
  }
  LoadRules();
}

// Takes no lock, since the constructor has not yet let another thread see the store. Rows with a
// path_prefix are passed over, as rules_ is keyed by hash.
void VerdictStore::LoadRules() {
  Statement rules(db_, "SELECT kind, hash FROM rules WHERE hash IS NOT NULL");
  Statement cursor(db_, "SELECT cursor FROM rules_cursor WHERE id = 1");
  // Stays an error when a statement could not be prepared, so that the one test at the end covers
  // that too.
  int step = SQLITE_ERROR;
  if (rules && cursor) {
    while ((step = sqlite3_step(rules.get())) == SQLITE_ROW) {
      const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(rules.get(), 0));
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(rules.get(), 1));
      const int length = sqlite3_column_bytes(rules.get(), 1);
      if (!kind || !bytes || length != 32) continue;
      rules_[Sha256(bytes, bytes + length)] = std::string(kind) == "deny" ? RuleList::deny : RuleList::allow;
    }
    if (step == SQLITE_DONE) {
      step = sqlite3_step(cursor.get());
      // Without a row no cursor was saved yet: step is already SQLITE_DONE and the cursor stays 0.
      if (step == SQLITE_ROW) {
        const int64_t value = sqlite3_column_int64(cursor.get(), 0);
        rules_cursor_ = value > 0 ? static_cast<uint64_t>(value) : 0;
        step = SQLITE_DONE;
      }
    }
  }
  if (step != SQLITE_DONE) {
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw VerdictStoreError("cannot read the rules of " + path_ + ": " + reason);
  }
}

VerdictStore::~VerdictStore() { sqlite3_close(db_); }

std::optional<StoredVerdict> VerdictStore::Find(const Sha256& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(hash);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

// Find and Write run under one hold of write_mutex_, so that no other writer changes the record in
// between. With a time-out stored for checked_at 30, a 0 for 30 returns true and writes nothing,
// not even learnt_ms; a 0 for 40, or a 2 for 30, replaces it.
bool VerdictStore::Resolved(const Sha256& hash, int32_t verdict, int64_t checked_at, int64_t now_ms) {
  std::lock_guard<std::mutex> writing(write_mutex_);
  if (verdict == 0) {
    const std::optional<StoredVerdict> stored = Find(hash);
    if (stored && stored->timed_out && stored->checked_at == checked_at) return true;
  }
  return Write(hash, StoredVerdict{verdict, false, now_ms, checked_at});
}

// Replaces whatever was stored, a back end's verdict included. The verdict becomes 0, and
// timed_out alone tells it from a resolved 0.
bool VerdictStore::TimedOut(const Sha256& hash, int64_t checked_at, int64_t now_ms) {
  std::lock_guard<std::mutex> writing(write_mutex_);
  return Write(hash, StoredVerdict{0, true, now_ms, checked_at});
}

bool VerdictStore::MarkStale(const Sha256& hash) {
  std::lock_guard<std::mutex> writing(write_mutex_);
  std::optional<StoredVerdict> stored = Find(hash);
  if (!stored) return false;
  // Only the age changes: Find still returns the old verdict, and Resolved can still match a
  // time-out by its checked_at.
  stored->learnt_ms = 0;
  return Write(hash, *stored);
}

// Call with write_mutex_ held and mutex_ free, as mutex_ is taken here. A failure returns before
// the map is touched, so memory and file both keep the earlier record.
bool VerdictStore::Write(const Sha256& hash, const StoredVerdict& record) {
  Statement upsert(db_,
                   "INSERT INTO verdicts (hash, verdict, timed_out, learnt_ms, checked_at) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (hash) DO UPDATE SET verdict = excluded.verdict, timed_out = excluded.timed_out, "
                   "learnt_ms = excluded.learnt_ms, checked_at = excluded.checked_at");
  bool written = false;
  if (upsert) {
    sqlite3_bind_blob(upsert.get(), 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert.get(), 2, record.verdict);
    sqlite3_bind_int(upsert.get(), 3, record.timed_out ? 1 : 0);
    sqlite3_bind_int64(upsert.get(), 4, record.learnt_ms);
    sqlite3_bind_int64(upsert.get(), 5, record.checked_at);
    written = sqlite3_step(upsert.get()) == SQLITE_DONE;
  }
  if (!written) {
    Log("cannot save the verdict of " + HexOf(hash) + " in " + path_ + ": " + sqlite3_errmsg(db_));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  records_[hash] = record;
  return true;
}

RuleList VerdictStore::FindRule(const Sha256& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = rules_.find(hash);
  return found == rules_.end() ? RuleList::none : found->second;
}

uint64_t VerdictStore::RulesCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_cursor_;
}

size_t VerdictStore::rule_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_.size();
}

// An empty page at cursor 0 goes through the same transaction and leaves rules_ as it is.
bool VerdictStore::ResetRulesCursor() { return ApplyRuleChanges({}, 0, 0); }

bool VerdictStore::ApplyRuleChanges(const std::vector<RuleChange>& changes, uint64_t cursor, int64_t now_ms) {
  std::lock_guard<std::mutex> writing(write_mutex_);
  // IMMEDIATE takes SQLite's write lock at once, so that another process in the way shows here,
  // after the busy time-out, and not halfway through the page.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Log("cannot save the back end's rules in " + path_ + ": " + sqlite3_errmsg(db_));
    return false;
  }
  if (!WriteRules(changes, cursor, now_ms) || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Logged before the ROLLBACK, which would replace the handle's error message.
    Log("cannot save the back end's rules in " + path_ + ": " + sqlite3_errmsg(db_));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // One lock over the whole page, so that a lookup does not meet it half applied. The order is
  // that of WriteRules: the last change of a hash wins in both.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RuleChange& change : changes) {
    if (change.list == RuleList::none) {
      rules_.erase(change.hash);
    } else {
      rules_[change.hash] = change.list;
    }
  }
  rules_cursor_ = cursor;
  return true;
}

// Runs inside the caller's transaction and leaves the rollback to it. Each change deletes the
// hash's row before it inserts one, as rules_by_hash allows a single row: deny, then allow, of one
// hash ends as one allow row. path_prefix is not bound and so stays NULL, as the CHECK demands.
bool VerdictStore::WriteRules(const std::vector<RuleChange>& changes, uint64_t cursor, int64_t now_ms) {
  Statement remove(db_, "DELETE FROM rules WHERE hash = ?");
  Statement insert(db_, "INSERT INTO rules (kind, hash, reason, received_ms) VALUES (?, ?, ?, ?)");
  Statement position(db_,
                     "INSERT INTO rules_cursor (id, cursor) VALUES (1, ?) "
                     "ON CONFLICT (id) DO UPDATE SET cursor = excluded.cursor");
  if (!remove || !insert || !position) return false;
  for (const RuleChange& change : changes) {
    // A statement that has been stepped must be reset before it can be bound again.
    sqlite3_reset(remove.get());
    sqlite3_bind_blob(remove.get(), 1, change.hash.data(), static_cast<int>(change.hash.size()), SQLITE_STATIC);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return false;
    // The delete was all there was to do. It ends in SQLITE_DONE also when no row matched, so
    // taking off an unknown hash succeeds.
    if (change.list == RuleList::none) continue;
    sqlite3_reset(insert.get());
    sqlite3_bind_text(insert.get(), 1, change.list == RuleList::deny ? "deny" : "allow", -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert.get(), 2, change.hash.data(), static_cast<int>(change.hash.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 3, change.reason.data(), static_cast<int>(change.reason.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert.get(), 4, now_ms);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return false;
  }
  sqlite3_bind_int64(position.get(), 1, static_cast<int64_t>(cursor));
  return sqlite3_step(position.get()) == SQLITE_DONE;
}

size_t VerdictStore::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

}  // namespace pendrad
