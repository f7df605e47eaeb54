/*
 * Keeps files, verdicts, lists, endpoints, sightings, accounts, sessions, audit records and
 * analyses in one SQLite database. Writes, and many of the reads, go through the connection db_
 * under mutex_; FindFile and the endpoint admission read on pooled read-only connections, which
 * WAL lets run beside the writer. Each connection has its own map of prepared statements, which
 * Statement borrows from and returns to. Changes of several statements are wrapped in Transaction,
 * which rolls back unless Commit was reached. Methods ending in Locked expect the caller to hold
 * mutex_, and the constructor brings the schema up to date before any other method can run.
 */
#include "server/store/sqlite_store.h"

#include <sqlite3.h>

#include <utility>

#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// How long a writer waits for another process's transaction.
constexpr int kBusyTimeoutMs = 10000;

// Each step takes the schema from the version before it to its own; a
// database is taken through every step it has not had yet, each in one
// transaction with the version it reaches.
constexpr const char* kMigrations[] = {
    // 1: files, what endpoints saw and sent, verdicts and their history,
    // the allow and deny lists.
    "CREATE TABLE files ("
    "  hash BLOB PRIMARY KEY, first_seen_ms INTEGER NOT NULL, size INTEGER NOT NULL DEFAULT 0,"
    "  submissions INTEGER NOT NULL DEFAULT 0, verdict INTEGER, verdict_source TEXT NOT NULL DEFAULT '',"
    "  verdict_time_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE file_names (hash BLOB NOT NULL, name TEXT NOT NULL, seq INTEGER NOT NULL,"
    "  PRIMARY KEY (hash, name));"
    "CREATE TABLE file_signers (hash BLOB NOT NULL, signer TEXT NOT NULL, seq INTEGER NOT NULL,"
    "  PRIMARY KEY (hash, signer));"
    "CREATE TABLE sightings (hash BLOB NOT NULL, endpoint TEXT NOT NULL, first_ms INTEGER NOT NULL,"
    "  last_ms INTEGER NOT NULL, queries INTEGER NOT NULL, PRIMARY KEY (hash, endpoint));"
    "CREATE TABLE submissions (id INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL,"
    "  file_name TEXT NOT NULL, file_size INTEGER NOT NULL, signer TEXT NOT NULL,"
    "  content_size INTEGER NOT NULL, time_ms INTEGER NOT NULL);"
    "CREATE INDEX submissions_by_hash ON submissions (hash);"
    "CREATE TABLE verdict_history (id INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL,"
    "  old_verdict INTEGER, new_verdict INTEGER NOT NULL, by_whom TEXT NOT NULL, reason TEXT NOT NULL,"
    "  time_ms INTEGER NOT NULL);"
    "CREATE INDEX verdict_history_by_hash ON verdict_history (hash);"
    "CREATE TABLE list_entries (hash BLOB PRIMARY KEY, kind INTEGER NOT NULL, reason TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL);",
    // 2: what each endpoint was last told of each file.
    "ALTER TABLE sightings ADD COLUMN fetched_verdict INTEGER;",
    // 3: endpoints (enrolled, revoked, the list changes they confirmed) and
    // the lists as a sequence of changes, which starts with the entries
    // there are.
    "CREATE TABLE endpoints (identity TEXT PRIMARY KEY, enrolled_ms INTEGER NOT NULL,"
    "  last_seen_ms INTEGER NOT NULL, revoked_ms INTEGER, revoked_reason TEXT NOT NULL DEFAULT '',"
    "  rules_cursor INTEGER NOT NULL DEFAULT 0, rules_confirmed_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE list_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL, kind INTEGER,"
    "  reason TEXT NOT NULL, time_ms INTEGER NOT NULL);"
    "INSERT INTO list_changes (hash, kind, reason, time_ms)"
    "  SELECT hash, kind, reason, added_ms FROM list_entries ORDER BY added_ms, hash;"
    "CREATE INDEX sightings_by_endpoint ON sightings (endpoint);",
    // 4: the console's accounts and sessions, and the audit log.
    "CREATE TABLE accounts (name TEXT PRIMARY KEY, role TEXT NOT NULL, password_hash TEXT NOT NULL,"
    "  failed_logins INTEGER NOT NULL DEFAULT 0, last_failure_ms INTEGER NOT NULL DEFAULT 0,"
    "  created_ms INTEGER NOT NULL);"
    "CREATE TABLE console_sessions (token_digest TEXT PRIMARY KEY, account TEXT NOT NULL, csrf TEXT NOT NULL,"
    "  created_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL);"
    "CREATE TABLE audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL, actor TEXT NOT NULL,"
    "  action TEXT NOT NULL, target TEXT NOT NULL, detail TEXT NOT NULL);",
    // 5: what the analyzers found in each file, the last run only.
    "CREATE TABLE analyses (hash BLOB NOT NULL, analyzer TEXT NOT NULL, match TEXT NOT NULL,"
    "  outcome INTEGER NOT NULL, verdict TEXT NOT NULL, detail TEXT NOT NULL, time_ms INTEGER NOT NULL,"
    "  PRIMARY KEY (hash, analyzer, match));",
};
// The steps are indexed by the version they start from, so they may only be appended to: a
// database that has passed a step never runs it again, and an edit to it would reach new databases
// alone. A new step needs kSchemaVersion raised with it, or this does not compile.
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == kSchemaVersion,
              "every engine's migrations reach the same version");

// Reads the message from the connection, where the next SQLite call may replace it, so call this
// straight after the call that failed. A null `db` is what SQLite leaves when it could not even
// allocate the connection.
[[noreturn]] void Fail(sqlite3* db, const char* operation) {
  throw zel::exceptions::error("pendra::server::SqliteStore::%s: %s", operation,
                               db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

// A prepared statement bound and stepped by one operation; finalized on
// every way out.
class SqliteStore::Statement {
 public:
  // Prepared once per connection and kept: preparing cost more than
  // running most of them. A text already in use (a statement run while
  // another of the same text is open) is prepared for this use alone.
  Statement(SqliteStore& store, const char* operation, const char* sql)
      : Statement(store.db_, store.statements_, operation, sql) {}
  Statement(Reader& reader, const char* operation, const char* sql)
      : Statement(reader.db, reader.statements, operation, sql) {}
  // The SQL text is the key, so two operations with the same text share one prepared statement.
  // `statements` must belong to `db`, and the caller must have both to itself for as long as this
  // object lives: through mutex_ for the writer, through a ReaderLease for a reader.
  Statement(sqlite3* db, KeptStatements& statements, const char* operation, const char* sql)
      : db_(db), operation_(operation) {
    auto [kept, added] = statements.try_emplace(sql);
    if (added) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
        // Without this the map would keep an entry with no statement behind it, and the next use
        // of the same text would take it for a prepared one.
        statements.erase(kept);
        Fail(db_, operation_);
      }
      kept->second.statement = statement_;
    } else if (kept->second.in_use) {
      // kept_ stays null on this path, which tells the destructor to finalize the statement
      // instead of handing it back.
      if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail(db_, operation_);
      return;
    } else {
      statement_ = kept->second.statement;
    }
    kept_ = &kept->second;
    kept_->in_use = true;
  }
  // Many reads stop after their first row. Until such a statement is reset it keeps its read open
  // on the connection, so the reset has to happen here and not at the next use. The result of
  // sqlite3_reset is ignored because it repeats an error that Step has already thrown.
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(statement_);
      return;
    }
    sqlite3_reset(statement_);
    // A reset alone keeps the bound values; clearing them frees their copies and keeps them from
    // leaking into the next use.
    sqlite3_clear_bindings(statement_);
    kept_->in_use = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, columns from 0. Hashes have to go through Blob and not Text, since
  // SQLite never finds a text value equal to a blob. SQLITE_TRANSIENT makes SQLite take its own
  // copy, so the argument may be a temporary.
  Statement& Blob(int index, const std::string& value) {
    Check(sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Text(int index, const std::string& value) {
    Check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // SQLite integers are signed, so callers cast their uint64_t values on the way in and back on
  // the way out; the round trip gives the same number. Comparisons and MAX in SQL see the signed
  // value.
  Statement& Int(int index, int64_t value) {
    Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  Statement& Null(int index) {
    Check(sqlite3_bind_null(statement_, index));
    return *this;
  }
  // True while a row is there to read.
  bool Step() {
    // After SQLITE_DONE a further sqlite3_step would start the statement over, so callers stop at
    // the first false. A lock that outlasts the busy timeout arrives here as an error and is
    // thrown.
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) Fail(db_, operation_);
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }
  // Ready to be bound and run again.
  void Reset() {
    // SQLite refuses to bind to a statement that was stepped and not reset, and Check would turn
    // that refusal into an exception. Loops that reuse one statement therefore call this before
    // binding each row.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::string BlobAt(int column) const {
    // The pointer is fetched before the length, the order SQLite asks for. It is null for a
    // zero-length blob as well as for NULL, so both come back as an empty string.
    const void* data = sqlite3_column_blob(statement_, column);
    return data ? std::string(static_cast<const char*>(data), sqlite3_column_bytes(statement_, column))
                : std::string();
  }
  std::string TextAt(int column) const {
    const unsigned char* data = sqlite3_column_text(statement_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(statement_, column))
                : std::string();
  }
  int64_t IntAt(int column) const { return sqlite3_column_int64(statement_, column); }
  // IntAt gives 0 for NULL, which is also a real value in several columns, so nullable columns
  // have to be tested with this before they are read.
  bool NullAt(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) Fail(db_, operation_);
  }
  sqlite3* db_;
  const char* operation_;
  sqlite3_stmt* statement_ = nullptr;
  KeptStatement* kept_ = nullptr;  // null: prepared for this use alone
};

namespace {

// BEGIN IMMEDIATE takes the write lock at once, so that two processes never
// both read and then fail to upgrade; rolled back unless committed.
class Transaction {
 public:
  // Does not nest: SQLite refuses a BEGIN inside a transaction, so a method that opens one must
  // not call another that does. If BEGIN fails the constructor throws, the destructor never runs,
  // and no ROLLBACK is sent for a transaction that was not started.
  Transaction(sqlite3* db, const char* operation) : db_(db), operation_(operation) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, operation_);
  }
  ~Transaction() {
    // The result is ignored, because after some errors SQLite has already rolled back by itself
    // and a destructor has nobody to tell.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    // When COMMIT fails, done_ is still false as the exception leaves, so the destructor rolls the
    // transaction back and the connection is free for the next one.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, operation_);
    done_ = true;
  }

 private:
  sqlite3* db_;
  const char* operation_;
  bool done_ = false;
};

// A read transaction on a reader: BEGIN takes no lock until the first read,
// and ends at the end of the scope.
class ReadTransaction {
 public:
  ReadTransaction(sqlite3* db, const char* operation) : db_(db) {
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, operation);
  }
  // Nothing was written, so this merely ends the snapshot. Declare the ReadTransaction after its
  // ReaderLease: locals are destroyed in reverse order, and the connection must be out of its
  // transaction before another thread can lease it.
  ~ReadTransaction() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace

// A reader connection, the calling thread's until the lease ends: an idle
// one, or one opened when none is idle (as many as threads read at once).
class SqliteStore::ReaderLease {
 public:
  explicit ReaderLease(SqliteStore& store) : store_(store) {
    {
      // The mutex covers the pool alone. Opening a connection happens after it is released, so a
      // slow open does not stop other threads from taking or returning readers.
      std::lock_guard<std::mutex> lock(store_.readers_mutex_);
      if (!store_.readers_.empty()) {
        reader_ = std::move(store_.readers_.back());
        store_.readers_.pop_back();
        return;
      }
    }
    // If the open fails, the exception leaves the constructor, so ~ReaderLease does not run and
    // the broken reader never enters the pool; the unique_ptr destroys it, which closes the
    // handle.
    reader_ = std::make_unique<Reader>();
    // NOMUTEX drops SQLite's own locking of the connection. That holds up because a lease gives
    // the connection to one thread at a time.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(store_.path_.c_str(), &reader_->db, flags, nullptr) != SQLITE_OK) {
      const std::string reason = reader_->db ? sqlite3_errmsg(reader_->db) : "out of memory";
      throw zel::exceptions::error("pendra::server::SqliteStore::Read: Cannot open the database %s: %s",
                                   store_.path_.c_str(), reason.c_str());
    }
    sqlite3_busy_timeout(reader_->db, kBusyTimeoutMs);
  }
  // The connection goes back open and with its prepared statements, so the next lease skips both
  // costs. A lease closes nothing, so the pool grows to the largest number of readers that were
  // out at once.
  ~ReaderLease() {
    std::lock_guard<std::mutex> lock(store_.readers_mutex_);
    store_.readers_.push_back(std::move(reader_));
  }
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;
  Reader* operator->() { return reader_.get(); }
  Reader& operator*() { return *reader_; }

 private:
  SqliteStore& store_;
  std::unique_ptr<Reader> reader_;
};

// Statements go first, for the same reason as in FinalizeKept.
SqliteStore::Reader::~Reader() {
  for (auto& [sql, kept] : statements) sqlite3_finalize(kept.statement);
  sqlite3_close(db);
}

// The callback keeps `this`, so the store must stay where it was built. It is not called during
// construction: a batch is written only from RecordSighting, by which time db_ is open and
// migrated.
SqliteStore::SqliteStore(const std::string& path)
    : path_(path), sightings_([this](const std::vector<PendingSighting>& batch) { WriteSightings(batch); }) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close. A failed open
    // usually still leaves a handle, which has to be closed.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw zel::exceptions::error("pendra::server::SqliteStore::SqliteStore: Cannot open the database %s: %s",
                                 path.c_str(), reason.c_str());
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // These come before Migrate because SQLite does not change them inside a transaction. WAL is
    // what allows the pooled readers to work while db_ writes.
    Execute("SqliteStore", "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    Migrate();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the cleanup is repeated here.
    // The statements are finalized first, as Migrate may already have left some in the map.
    FinalizeKept();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteStore::~SqliteStore() {
  FinalizeKept();
  sqlite3_close(db_);
}

void SqliteStore::FinalizeKept() {
  // A connection with statements left open does not close.
  for (auto& [sql, kept] : statements_) sqlite3_finalize(kept.statement);
  statements_.clear();
}

void SqliteStore::Execute(const char* operation, const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, operation);
}

void SqliteStore::Migrate() {
  Execute("Migrate", "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  // Taken before the version is read, so that two processes starting on one database cannot both
  // see the old version and run the same step. All outstanding steps share this transaction: if
  // one fails, the database stays at the version it had.
  Transaction transaction(db_, "Migrate");
  int version = 0;
  {
    Statement read(*this, "Migrate", "SELECT MAX(version) FROM schema_version");
    // MAX over an empty table still returns one row, holding NULL; that is a new database and
    // leaves the version at 0.
    if (read.Step() && !read.NullAt(0)) version = static_cast<int>(read.IntAt(0));
  }
  // A database already taken further by a newer server is refused before anything in it is
  // changed.
  if (version > kSchemaVersion) {
    throw zel::exceptions::error(
        "pendra::server::SqliteStore::Migrate: The database %s has schema version %d; this pendra-server "
        "knows versions up to %d.",
        path_.c_str(), version, kSchemaVersion);
  }
  for (; version < kSchemaVersion; ++version) {
    // kMigrations[version] is the step that leads to version + 1. From version 3, index 3 runs and
    // row 4 is added, then index 4 runs and row 5 is added. Each step adds a row of its own, which
    // is why the version is read with MAX.
    Execute("Migrate", kMigrations[version]);
    Statement(*this, "Migrate", "INSERT INTO schema_version (version) VALUES (?)").Int(1, version + 1).Run();
  }
  transaction.Commit();
}

// Pages through the list changes. A caller passes the last seq it has as `cursor`, and 0 starts at
// the beginning, since the numbering starts at 1. With changes 6, 7 and 8 after cursor 5 and a
// limit of 2, the page holds 6 and 7 and `newest` is 8, which shows that there is more to fetch.
ListChanges SqliteStore::ListChangesAfter(uint64_t cursor, size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  ListChanges result;
  Statement read(*this, "ListChangesAfter",
                 "SELECT seq, hash, kind, reason, time_ms FROM list_changes WHERE seq > ? ORDER BY seq LIMIT ?");
  read.Int(1, static_cast<int64_t>(cursor)).Int(2, static_cast<int64_t>(limit));
  while (read.Step()) {
    ListChange change;
    change.seq = static_cast<uint64_t>(read.IntAt(0));
    change.hash = read.BlobAt(1);
    // A NULL kind is the removal written by RemoveFromLists; `kind` is then not set here.
    // Otherwise 0 is allow and any other number is read as deny.
    if (!read.NullAt(2)) change.kind = read.IntAt(2) == 0 ? ListKind::allow : ListKind::deny;
    change.reason = read.TextAt(3);
    change.time_ms = static_cast<uint64_t>(read.IntAt(4));
    result.changes.push_back(std::move(change));
  }
  // Read after the page, so that it is never behind it.
  Statement newest(*this, "ListChangesAfter", "SELECT COALESCE(MAX(seq), 0) FROM list_changes");
  if (newest.Step()) result.newest = static_cast<uint64_t>(newest.IntAt(0));
  return result;
}

// Adds the endpoint, or moves its last_seen_ms forward if it is known. MAX keeps a late or
// backward clock from lowering the time. A revoked row fails the WHERE and stays as it is, without
// an error, so the caller has to read revoked_ms to learn the outcome. The caller holds mutex_.
void SqliteStore::EnrollLocked(const std::string& identity, uint64_t now_ms) {
  Statement(*this, "AdmitEndpoint",
            "INSERT INTO endpoints (identity, enrolled_ms, last_seen_ms) VALUES (?1, ?2, ?2) "
            "ON CONFLICT (identity) DO UPDATE SET last_seen_ms = MAX(last_seen_ms, ?2) WHERE revoked_ms IS NULL")
      .Text(1, identity)
      .Int(2, static_cast<int64_t>(now_ms))
      .Run();
}

EndpointAccess SqliteStore::AdmitEndpoint(const std::string& identity, uint64_t now_ms) {
  {
    // A read alone for the common case, beside the writer: a known endpoint
    // seen lately.
    ReaderLease reader(*this);
    Statement read(*reader, "AdmitEndpoint", "SELECT revoked_ms, last_seen_ms FROM endpoints WHERE identity = ?");
    read.Text(1, identity);
    if (read.Step()) {
      if (!read.NullAt(0)) return EndpointAccess::revoked;
      // Adding to the stored time, where a subtraction could wrap, also admits an endpoint whose
      // last sighting lies after now_ms. For a row last seen at T, the read alone is enough up to
      // T + kLastSeenResolutionMs - 1; from the next millisecond on the time is written again.
      if (static_cast<uint64_t>(read.IntAt(1)) + kLastSeenResolutionMs > now_ms) return EndpointAccess::admitted;
    }
  }
  // Reached by unknown endpoints and by those not seen lately. The reader has been returned by
  // now, and a revocation may have come in since it looked, so the state is read again after the
  // write.
  std::lock_guard<std::mutex> lock(mutex_);
  EnrollLocked(identity, now_ms);
  Statement read(*this, "AdmitEndpoint", "SELECT revoked_ms FROM endpoints WHERE identity = ?");
  read.Text(1, identity);
  return read.Step() && !read.NullAt(0) ? EndpointAccess::revoked : EndpointAccess::admitted;
}

// Answers admission and file lookup from one snapshot on one reader, so that the common query
// needs no write and no wait for mutex_. The record comes from FileRowOn, so its names and signers
// are not loaded.
QueryFacts SqliteStore::AdmitAndFindFile(const std::string& identity, const std::string& hash, uint64_t now_ms) {
  QueryFacts facts;
  bool admitted = false;
  {
    ReaderLease reader(*this);
    ReadTransaction transaction(reader->db, "AdmitAndFindFile");
    Statement endpoint(*reader, "AdmitAndFindFile", "SELECT revoked_ms, last_seen_ms FROM endpoints WHERE identity = ?");
    endpoint.Text(1, identity);
    if (endpoint.Step()) {
      if (!endpoint.NullAt(0)) {
        facts.access = EndpointAccess::revoked;
        return facts;
      }
      // Same test as in AdmitEndpoint; the two must agree, or an endpoint passed here would miss
      // its last_seen_ms update. A row that was first created by a revocation and later restored
      // has last_seen_ms 0, so it normally takes the slow path.
      admitted = static_cast<uint64_t>(endpoint.IntAt(1)) + kLastSeenResolutionMs > now_ms;
    }
    facts.file = FileRowOn(reader->db, reader->statements, hash);
  }
  // The block above has ended, so the lease is back in the pool and AdmitEndpoint can use the same
  // connection instead of opening another. On the fast path facts.access is not assigned and keeps
  // the value QueryFacts starts with.
  if (!admitted) {
    // New, or not seen lately: enrolled or noted by the writer.
    facts.access = AdmitEndpoint(identity, now_ms);
    // The file was read before the writer's verdict on the endpoint was known; a revoked endpoint
    // must not receive it.
    if (facts.access == EndpointAccess::revoked) facts.file.reset();
  }
  return facts;
}

bool SqliteStore::SetEndpointRevoked(const std::string& identity, bool revoked, const std::string& reason,
                                     uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "SetEndpointRevoked");
  const auto now = static_cast<int64_t>(now_ms);
  // Gives an endpoint that was never seen a row to carry the revocation, so that it is refused
  // when it first connects. last_seen_ms is 0 because it has not been seen. An existing row is
  // left alone.
  Statement(*this, "SetEndpointRevoked",
            "INSERT OR IGNORE INTO endpoints (identity, enrolled_ms, last_seen_ms) VALUES (?1, ?2, 0)")
      .Text(1, identity)
      .Int(2, now)
      .Run();
  // Both updates match only a row whose state would really change. Revoking twice thus keeps the
  // time and reason of the first revocation.
  if (revoked) {
    Statement(*this, "SetEndpointRevoked",
              "UPDATE endpoints SET revoked_ms = ?2, revoked_reason = ?3 WHERE identity = ?1 AND revoked_ms IS NULL")
        .Text(1, identity)
        .Int(2, now)
        .Text(3, reason)
        .Run();
  } else {
    Statement(*this, "SetEndpointRevoked",
              "UPDATE endpoints SET revoked_ms = NULL, revoked_reason = '' WHERE identity = ? AND revoked_ms IS NOT NULL")
        .Text(1, identity)
        .Run();
  }
  // Counts the rows of the latest finished statement, which is the UPDATE and not the INSERT
  // before it. Restoring an endpoint that was never revoked gives 0, so false is returned,
  // although its row may have been created just now.
  const bool changed = sqlite3_changes(db_) > 0;
  transaction.Commit();
  return changed;
}

// Stores the cursor exactly as given, even when it is lower than the one before. An unknown
// endpoint is enrolled by this; for a known one last_seen_ms is not touched. A lone statement like
// this needs no Transaction, as SQLite commits it by itself.
void SqliteStore::ConfirmRulesCursor(const std::string& identity, uint64_t cursor, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement(*this, "ConfirmRulesCursor",
            "INSERT INTO endpoints (identity, enrolled_ms, last_seen_ms, rules_cursor, rules_confirmed_ms) "
            "VALUES (?1, ?3, ?3, ?2, ?3) "
            "ON CONFLICT (identity) DO UPDATE SET rules_cursor = ?2, rules_confirmed_ms = ?3")
      .Text(1, identity)
      .Int(2, static_cast<int64_t>(cursor))
      .Int(3, static_cast<int64_t>(now_ms))
      .Run();
}

namespace {
// EndpointAt reads these by position, so a column added or moved here has to be added or moved
// there as well.
constexpr char kEndpointColumns[] =
    "SELECT identity, enrolled_ms, last_seen_ms, revoked_ms, revoked_reason, rules_cursor, rules_confirmed_ms "
    "FROM endpoints ";
}  // namespace

std::optional<EndpointRecord> SqliteStore::FindEndpoint(const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "FindEndpoint", (std::string(kEndpointColumns) + "WHERE identity = ?").c_str());
  read.Text(1, identity);
  if (!read.Step()) return std::nullopt;
  return EndpointAt(read);
}

std::vector<EndpointRecord> SqliteStore::ListEndpoints() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "ListEndpoints", (std::string(kEndpointColumns) + "ORDER BY identity").c_str());
  std::vector<EndpointRecord> endpoints;
  while (read.Step()) endpoints.push_back(EndpointAt(read));
  return endpoints;
}

// `read` must stand on a row of kEndpointColumns. revoked_ms is set only when the column has a
// value, which keeps an endpoint that is not revoked apart from one revoked at time 0.
EndpointRecord SqliteStore::EndpointAt(const Statement& read) {
  EndpointRecord endpoint;
  endpoint.identity = read.TextAt(0);
  endpoint.enrolled_ms = static_cast<uint64_t>(read.IntAt(1));
  endpoint.last_seen_ms = static_cast<uint64_t>(read.IntAt(2));
  if (!read.NullAt(3)) endpoint.revoked_ms = static_cast<uint64_t>(read.IntAt(3));
  endpoint.revoked_reason = read.TextAt(4);
  endpoint.rules_cursor = static_cast<uint64_t>(read.IntAt(5));
  endpoint.rules_confirmed_ms = static_cast<uint64_t>(read.IntAt(6));
  return endpoint;
}

std::vector<Sighting> SqliteStore::SightingsBy(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The primary key starts with the hash and is no help for a search by endpoint; the index
  // sightings_by_endpoint from migration 3 serves this query.
  Statement read(*this, "SightingsBy",
                 "SELECT hash, first_ms, last_ms, queries, fetched_verdict FROM sightings WHERE endpoint = ? "
                 "ORDER BY hash");
  read.Text(1, endpoint);
  std::vector<Sighting> sightings;
  while (read.Step()) {
    sightings.push_back({read.BlobAt(0), endpoint, static_cast<uint64_t>(read.IntAt(1)),
                         static_cast<uint64_t>(read.IntAt(2)), static_cast<uint64_t>(read.IntAt(3)),
                         read.NullAt(4) ? std::nullopt : std::optional<Verdict>(static_cast<Verdict>(read.IntAt(4)))});
  }
  return sightings;
}

int SqliteStore::SchemaVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "SchemaVersion", "SELECT MAX(version) FROM schema_version");
  return read.Step() ? static_cast<int>(read.IntAt(0)) : 0;
}

// Reads the row in `files` alone; names and signers stay empty. The connection and its statements
// are passed as a pair, because a prepared statement works only on the connection that made it.
// Errors carry the name FindFile whichever method called.
std::optional<FileRecord> SqliteStore::FileRowOn(sqlite3* db, KeptStatements& statements, const std::string& hash) {
  Statement file(db, statements, "FindFile",
                 "SELECT first_seen_ms, size, submissions, verdict, verdict_source, verdict_time_ms "
                 "FROM files WHERE hash = ?");
  file.Blob(1, hash);
  if (!file.Step()) return std::nullopt;
  FileRecord record;
  record.hash = hash;
  record.first_seen_ms = static_cast<uint64_t>(file.IntAt(0));
  record.size = static_cast<uint64_t>(file.IntAt(1));
  record.submissions = static_cast<uint32_t>(file.IntAt(2));
  // No verdict yet is NULL in the table and an unset optional here, so a verdict with the number 0
  // is not mistaken for a missing one.
  if (!file.NullAt(3)) record.verdict = static_cast<Verdict>(file.IntAt(3));
  record.verdict_source = file.TextAt(4);
  record.verdict_time_ms = static_cast<uint64_t>(file.IntAt(5));
  return record;
}

// Completes FileRowOn with two more queries. The three see the same state only if the caller has a
// transaction open around them, as FindFile and RecordSubmission do. Names and signers come in the
// order they were first submitted, by seq.
std::optional<FileRecord> SqliteStore::FindFileOn(sqlite3* db, KeptStatements& statements, const std::string& hash) {
  std::optional<FileRecord> found = FileRowOn(db, statements, hash);
  if (!found) return std::nullopt;
  FileRecord& record = *found;
  Statement names(db, statements, "FindFile", "SELECT name FROM file_names WHERE hash = ? ORDER BY seq");
  names.Blob(1, hash);
  while (names.Step()) record.names.push_back(names.TextAt(0));
  Statement signers(db, statements, "FindFile", "SELECT signer FROM file_signers WHERE hash = ? ORDER BY seq");
  signers.Blob(1, hash);
  while (signers.Step()) record.signers.push_back(signers.TextAt(0));
  return found;
}

// Reads on the writer connection, which sees the changes of its own open transaction.
// RecordSubmission relies on that: a pooled reader would not see the new row before the commit.
// The caller holds mutex_.
std::optional<FileRecord> SqliteStore::FindFileLocked(const std::string& hash) {
  return FindFileOn(db_, statements_, hash);
}

std::optional<FileRecord> SqliteStore::FindFile(const std::string& hash) {
  // On a connection of its own: WAL lets reads run beside the writer and
  // beside each other. One read transaction, so that the file's rows are
  // of one moment.
  ReaderLease reader(*this);
  ReadTransaction transaction(reader->db, "FindFile");
  return FindFileOn(reader->db, reader->statements, hash);
}

// Collects the hashes first and then loads each file, which takes up to three more queries per
// file, all with mutex_ held; the time other callers wait grows with the table. A hash whose row
// is gone by then is left out.
std::vector<FileRecord> SqliteStore::ListFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> hashes;
  {
    Statement all(*this, "ListFiles", "SELECT hash FROM files ORDER BY hash");
    while (all.Step()) hashes.push_back(all.BlobAt(0));
  }
  std::vector<FileRecord> files;
  files.reserve(hashes.size());
  for (const std::string& hash : hashes) {
    if (std::optional<FileRecord> file = FindFileLocked(hash)) files.push_back(std::move(*file));
  }
  return files;
}

// Returns one page of the files without a verdict, newest first, with the hash breaking ties so
// that equal times keep one order from page to page. `total` counts all waiting files: with 5 of
// them, limit 2 and offset 4 give one file and a total of 5. An offset past the end gives no files
// and the same total.
WaitingFiles SqliteStore::ListWaitingFiles(size_t limit, size_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  WaitingFiles result;
  std::vector<std::string> hashes;
  {
    Statement page(*this, "ListWaitingFiles",
                   "SELECT hash FROM files WHERE verdict IS NULL ORDER BY first_seen_ms DESC, hash LIMIT ?1 OFFSET ?2");
    page.Int(1, static_cast<int64_t>(limit)).Int(2, static_cast<int64_t>(offset));
    while (page.Step()) hashes.push_back(page.BlobAt(0));
    Statement count(*this, "ListWaitingFiles", "SELECT count(*) FROM files WHERE verdict IS NULL");
    if (count.Step()) result.total = static_cast<uint64_t>(count.IntAt(0));
  }
  result.files.reserve(hashes.size());
  for (const std::string& hash : hashes) {
    if (std::optional<FileRecord> file = FindFileLocked(hash)) result.files.push_back(std::move(*file));
  }
  return result;
}

void SqliteStore::RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                                 std::optional<Verdict> answered) {
  // Blocks until the batch with this sighting is committed, and throws if that write failed. The
  // write may run on this very thread and takes mutex_, so this must not be called with mutex_
  // held.
  sightings_.Record({hash, endpoint, now_ms, answered});
}

// Runs on the thread of whichever caller SightingBatch picked as the writer. The merge is done
// before mutex_ is taken, to keep the lock short. An exception rolls back the whole batch, and
// SightingBatch passes it to every caller in it.
void SqliteStore::WriteSightings(const std::vector<PendingSighting>& batch) {
  const std::vector<MergedSighting> rows = MergeSightings(batch);
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "RecordSighting");
  // first_ms counts only for a new row; an existing one keeps its own. If a row has last_ms 500
  // and 3 queries, a batch with last_ms 450 and 2 queries leaves 500 and makes 5. fetched_verdict
  // is replaced even by NULL, since it records the last answer.
  Statement insert(*this, "RecordSighting",
                   "INSERT INTO sightings (hash, endpoint, first_ms, last_ms, queries, fetched_verdict) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                   "ON CONFLICT (hash, endpoint) DO UPDATE SET last_ms = MAX(last_ms, ?4), queries = queries + ?5, "
                   "fetched_verdict = ?6");
  for (const MergedSighting& row : rows) {
    insert.Reset();
    insert.Blob(1, row.hash)
        .Text(2, row.endpoint)
        .Int(3, static_cast<int64_t>(row.first_ms))
        .Int(4, static_cast<int64_t>(row.last_ms))
        .Int(5, static_cast<int64_t>(row.queries));
    if (row.answered) {
      insert.Int(6, *row.answered);
    } else {
      insert.Null(6);
    }
    insert.Run();
  }
  transaction.Commit();
}

void SqliteStore::AddHeldQueries(const std::vector<HeldQueries>& held) {
  // The coalescer flushes at every interval, often with nothing held; returning here spares the
  // write lock.
  if (held.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "AddHeldQueries");
  // An update and not an upsert: the coalescer holds queries only after a write of the same
  // sighting went through, so the row is expected to be there, and a missing one is passed over
  // without an error. fetched_verdict is left out because held queries got the answer already
  // stored.
  Statement update(*this, "AddHeldQueries",
                   "UPDATE sightings SET queries = queries + ?3, last_ms = MAX(last_ms, ?4) "
                   "WHERE hash = ?1 AND endpoint = ?2");
  for (const HeldQueries& row : held) {
    update.Reset();
    update.Blob(1, row.hash)
        .Text(2, row.endpoint)
        .Int(3, static_cast<int64_t>(row.queries))
        .Int(4, static_cast<int64_t>(row.last_ms));
    update.Run();
  }
  transaction.Commit();
}

std::vector<Sighting> SqliteStore::SightingsOf(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "SightingsOf",
                 "SELECT endpoint, first_ms, last_ms, queries, fetched_verdict FROM sightings WHERE hash = ? "
                 "ORDER BY endpoint");
  read.Blob(1, hash);
  std::vector<Sighting> sightings;
  while (read.Step()) {
    sightings.push_back({hash, read.TextAt(0), static_cast<uint64_t>(read.IntAt(1)),
                         static_cast<uint64_t>(read.IntAt(2)), static_cast<uint64_t>(read.IntAt(3)),
                         read.NullAt(4) ? std::nullopt : std::optional<Verdict>(static_cast<Verdict>(read.IntAt(4)))});
  }
  return sightings;
}

// Adds the submission to the file's row, its names, its signers and the submission log in one
// transaction, and returns the file as it stands after that. The file's verdict is not touched.
FileRecord SqliteStore::RecordSubmission(const SubmissionRecord& submission, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "RecordSubmission");
  const auto now = static_cast<int64_t>(now_ms);
  // Inserts with a count of 1 or raises the count. A file that is known only through a verdict has
  // 0 submissions and gets 1 here, keeping its first_seen_ms. The size is that of the latest
  // submission.
  Statement(*this, "RecordSubmission",
            "INSERT INTO files (hash, first_seen_ms, size, submissions) VALUES (?1, ?2, ?3, 1) "
            "ON CONFLICT (hash) DO UPDATE SET size = ?3, submissions = submissions + 1")
      .Blob(1, submission.hash)
      .Int(2, now)
      .Int(3, static_cast<int64_t>(submission.file_size))
      .Run();
  // seq is the number of names already stored, so the first name gets 0 and the second 1. A
  // repeated name is ignored and keeps its place. The write lock of the transaction keeps two
  // processes from counting the same number.
  Statement(*this, "RecordSubmission",
            "INSERT OR IGNORE INTO file_names (hash, name, seq) "
            "VALUES (?1, ?2, (SELECT COUNT(*) FROM file_names WHERE hash = ?1))")
      .Blob(1, submission.hash)
      .Text(2, submission.file_name)
      .Run();
  // An unsigned file adds no signer to the list, while the submission row below still records the
  // empty value.
  if (!submission.signer.empty()) {
    Statement(*this, "RecordSubmission",
              "INSERT OR IGNORE INTO file_signers (hash, signer, seq) "
              "VALUES (?1, ?2, (SELECT COUNT(*) FROM file_signers WHERE hash = ?1))")
        .Blob(1, submission.hash)
        .Text(2, submission.signer)
        .Run();
  }
  Statement(*this, "RecordSubmission",
            "INSERT INTO submissions (hash, file_name, file_size, signer, content_size, time_ms) "
            "VALUES (?, ?, ?, ?, ?, ?)")
      .Blob(1, submission.hash)
      .Text(2, submission.file_name)
      .Int(3, static_cast<int64_t>(submission.file_size))
      .Text(4, submission.signer)
      .Int(5, static_cast<int64_t>(submission.content_size))
      .Int(6, now)
      .Run();
  // Read before the commit, so that no other process's change can slip into the result. The row
  // was inserted or updated above, which is why the optional is dereferenced without a test.
  std::optional<FileRecord> file = FindFileLocked(submission.hash);
  transaction.Commit();
  return std::move(*file);
}

std::vector<SubmissionRecord> SqliteStore::SubmissionsOf(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ordered by id, the order of arrival, which holds even if the clock went back between two
  // submissions.
  Statement read(*this, "SubmissionsOf",
                 "SELECT file_name, file_size, signer, content_size FROM submissions WHERE hash = ? ORDER BY id");
  read.Blob(1, hash);
  std::vector<SubmissionRecord> submissions;
  while (read.Step()) {
    submissions.push_back({hash, read.TextAt(0), static_cast<uint64_t>(read.IntAt(1)), read.TextAt(2),
                           static_cast<uint64_t>(read.IntAt(3))});
  }
  return submissions;
}

bool SqliteStore::SetVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                             const std::string& reason, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ChangeVerdictLocked(hash, verdict, by, reason, now_ms, false);
}

bool SqliteStore::SetVerdictIfUnset(const std::string& hash, Verdict verdict, const std::string& by,
                                    const std::string& reason, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ChangeVerdictLocked(hash, verdict, by, reason, now_ms, true);
}

// Shared by SetVerdict and SetVerdictIfUnset, which differ in the last argument only. The old
// verdict is read inside the write transaction, so no other process can set one between the check
// and the update. The caller holds mutex_; the transaction is opened here.
bool SqliteStore::ChangeVerdictLocked(const std::string& hash, Verdict verdict, const std::string& by,
                                      const std::string& reason, uint64_t now_ms, bool only_if_unset) {
  Transaction transaction(db_, "SetVerdict");
  const auto now = static_cast<int64_t>(now_ms);
  std::optional<Verdict> old_verdict;
  {
    Statement read(*this, "SetVerdict", "SELECT verdict FROM files WHERE hash = ?");
    read.Blob(1, hash);
    if (read.Step() && !read.NullAt(0)) old_verdict = static_cast<Verdict>(read.IntAt(0));
  }
  // An unset optional equals no verdict, so a first verdict always passes. Setting the same
  // verdict again changes nothing, not even its source or time, and adds no history. The
  // transaction is rolled back by its destructor, with nothing written.
  if (old_verdict == verdict || (only_if_unset && old_verdict)) return false;
  // A verdict may come before any submission: the file then gets a row with now_ms as its
  // first_seen_ms and with size and submissions at their default of 0.
  Statement(*this, "SetVerdict",
            "INSERT INTO files (hash, first_seen_ms, verdict, verdict_source, verdict_time_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?2) "
            "ON CONFLICT (hash) DO UPDATE SET verdict = ?3, verdict_source = ?4, verdict_time_ms = ?2")
      .Blob(1, hash)
      .Int(2, now)
      .Int(3, verdict)
      .Text(4, by)
      .Run();
  // In the same transaction as the verdict, so the history never lacks a change that the file
  // shows. A NULL old verdict marks the first one.
  Statement insert(*this, "SetVerdict",
                   "INSERT INTO verdict_history (hash, old_verdict, new_verdict, by_whom, reason, time_ms) "
                   "VALUES (?, ?, ?, ?, ?, ?)");
  insert.Blob(1, hash);
  if (old_verdict) {
    insert.Int(2, *old_verdict);
  } else {
    insert.Null(2);
  }
  insert.Int(3, verdict).Text(4, by).Text(5, reason).Int(6, now).Run();
  transaction.Commit();
  return true;
}

std::vector<VerdictChange> SqliteStore::VerdictHistory(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "VerdictHistory",
                 "SELECT old_verdict, new_verdict, by_whom, reason, time_ms FROM verdict_history "
                 "WHERE hash = ? ORDER BY id");
  read.Blob(1, hash);
  std::vector<VerdictChange> changes;
  while (read.Step()) {
    VerdictChange change;
    change.hash = hash;
    if (!read.NullAt(0)) change.old_verdict = static_cast<Verdict>(read.IntAt(0));
    change.new_verdict = static_cast<Verdict>(read.IntAt(1));
    change.by = read.TextAt(2);
    change.reason = read.TextAt(3);
    change.time_ms = static_cast<uint64_t>(read.IntAt(4));
    changes.push_back(std::move(change));
  }
  return changes;
}

// A hash has one entry across both lists, because it is the primary key: putting an allowed file
// on the deny list moves it. Kinds are stored as 0 for allow and 1 for deny, numbers that the
// reading methods and existing databases depend on.
void SqliteStore::PutOnList(const std::string& hash, ListKind kind, const std::string& reason, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "PutOnList");
  Statement(*this, "PutOnList",
            "INSERT INTO list_entries (hash, kind, reason, added_ms) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (hash) DO UPDATE SET kind = ?2, reason = ?3, added_ms = ?4")
      .Blob(1, hash)
      .Int(2, kind == ListKind::allow ? 0 : 1)
      .Text(3, reason)
      .Int(4, static_cast<int64_t>(now_ms))
      .Run();
  // list_entries holds the present state, list_changes the sequence that endpoints follow through
  // ListChangesAfter. Both are written in one transaction so that they cannot drift apart. Every
  // call adds a change, also when the entry stays the same.
  Statement(*this, "PutOnList", "INSERT INTO list_changes (hash, kind, reason, time_ms) VALUES (?, ?, ?, ?)")
      .Blob(1, hash)
      .Int(2, kind == ListKind::allow ? 0 : 1)
      .Text(3, reason)
      .Int(4, static_cast<int64_t>(now_ms))
      .Run();
  transaction.Commit();
}

bool SqliteStore::RemoveFromLists(const std::string& hash, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "RemoveFromLists");
  Statement(*this, "RemoveFromLists", "DELETE FROM list_entries WHERE hash = ?").Blob(1, hash).Run();
  // Has to be asked right after the DELETE, before another statement changes the count. For a hash
  // on no list the transaction rolls back and no change is recorded.
  if (sqlite3_changes(db_) == 0) return false;
  // The removal is a change of its own: endpoints drop an entry only when
  // told so, never because an answer lacks it.
  Statement(*this, "RemoveFromLists",
            "INSERT INTO list_changes (hash, kind, reason, time_ms) VALUES (?, NULL, '', ?)")
      .Blob(1, hash)
      .Int(2, static_cast<int64_t>(now_ms))
      .Run();
  transaction.Commit();
  return true;
}

std::vector<ListEntry> SqliteStore::List(ListKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "List", "SELECT hash, reason, added_ms FROM list_entries WHERE kind = ? ORDER BY hash");
  read.Int(1, kind == ListKind::allow ? 0 : 1);
  std::vector<ListEntry> entries;
  while (read.Step()) entries.push_back({read.BlobAt(0), kind, read.TextAt(1), static_cast<uint64_t>(read.IntAt(2))});
  return entries;
}

bool SqliteStore::CreateAccount(const Account& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A name that is taken is ignored, not overwritten, and the change count of 0 becomes the false
  // returned below. The failed-login fields are not taken from `account`; they start at the
  // table's default of 0.
  Statement(*this, "CreateAccount",
            "INSERT OR IGNORE INTO accounts (name, role, password_hash, created_ms) VALUES (?, ?, ?, ?)")
      .Text(1, account.name)
      .Text(2, account.role)
      .Text(3, account.password_hash)
      .Int(4, static_cast<int64_t>(account.created_ms))
      .Run();
  return sqlite3_changes(db_) > 0;
}

namespace {
// FindAccount and ListAccounts both build an Account from these by position, so a change in the
// order has to be made in all three places.
constexpr const char* kAccountColumns = "name, role, password_hash, failed_logins, last_failure_ms, created_ms";
}  // namespace

std::optional<Account> SqliteStore::FindAccount(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = ?";
  Statement read(*this, "FindAccount", sql.c_str());
  read.Text(1, name);
  if (!read.Step()) return std::nullopt;
  return Account{read.TextAt(0), read.TextAt(1), read.TextAt(2), static_cast<uint32_t>(read.IntAt(3)),
                 static_cast<uint64_t>(read.IntAt(4)), static_cast<uint64_t>(read.IntAt(5))};
}

std::vector<Account> SqliteStore::ListAccounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY name";
  Statement read(*this, "ListAccounts", sql.c_str());
  std::vector<Account> accounts;
  while (read.Step()) {
    accounts.push_back({read.TextAt(0), read.TextAt(1), read.TextAt(2), static_cast<uint32_t>(read.IntAt(3)),
                        static_cast<uint64_t>(read.IntAt(4)), static_cast<uint64_t>(read.IntAt(5))});
  }
  return accounts;
}

void SqliteStore::SetPasswordHash(const std::string& name, const std::string& password_hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown name matches no row, which is not reported as an error; the same goes for
  // SetFailedLogins.
  Statement(*this, "SetPasswordHash", "UPDATE accounts SET password_hash = ? WHERE name = ?")
      .Text(1, password_hash)
      .Text(2, name)
      .Run();
}

void SqliteStore::SetFailedLogins(const std::string& name, uint32_t count, uint64_t last_failure_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores the count it is given and adds nothing itself, so the caller does the counting and
  // clears it by passing 0.
  Statement(*this, "SetFailedLogins", "UPDATE accounts SET failed_logins = ?, last_failure_ms = ? WHERE name = ?")
      .Int(1, count)
      .Int(2, static_cast<int64_t>(last_failure_ms))
      .Text(3, name)
      .Run();
}

// Within the write transaction: whether `name` exists, and whether it is
// the only admin.
SqliteStore::AdminCheck SqliteStore::CheckAdmins(const char* operation, const std::string& name) {
  // The inner count covers all accounts and comes back beside the role of the one asked for, so
  // one query answers both questions.
  Statement read(*this, operation,
                 "SELECT role, (SELECT COUNT(*) FROM accounts WHERE role = 'admin') FROM accounts WHERE name = ?");
  read.Text(1, name);
  if (!read.Step()) return {false, false};
  // With one admin in the table, that account gives true; with two, neither does. An account of
  // another role gives false whatever the count.
  return {true, read.TextAt(0) == "admin" && read.IntAt(1) <= 1};
}

AccountChange SqliteStore::SetAccountRole(const std::string& name, const std::string& role) {
  std::lock_guard<std::mutex> lock(mutex_);
  // BEGIN IMMEDIATE: another process's change waits until this one is in.
  Transaction transaction(db_, "SetAccountRole");
  const AdminCheck check = CheckAdmins("SetAccountRole", name);
  if (!check.exists) return AccountChange::unknown;
  // Giving the only admin the role admin again is allowed, since an admin remains. Both early
  // returns leave through the rollback of the transaction, with nothing changed.
  if (check.only_admin && role != "admin") return AccountChange::last_admin;
  Statement(*this, "SetAccountRole", "UPDATE accounts SET role = ? WHERE name = ?").Text(1, role).Text(2, name).Run();
  transaction.Commit();
  return AccountChange::done;
}

AccountChange SqliteStore::RemoveAccount(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "RemoveAccount");
  const AdminCheck check = CheckAdmins("RemoveAccount", name);
  if (!check.exists) return AccountChange::unknown;
  if (check.only_admin) return AccountChange::last_admin;
  // The schema has no foreign key from sessions to accounts, so the sessions are removed by hand.
  // In one transaction, no session can outlive its account and pass to a later account of the same
  // name.
  Statement(*this, "RemoveAccount", "DELETE FROM console_sessions WHERE account = ?").Text(1, name).Run();
  Statement(*this, "RemoveAccount", "DELETE FROM accounts WHERE name = ?").Text(1, name).Run();
  transaction.Commit();
  return AccountChange::done;
}

void SqliteStore::CreateSession(const ConsoleSession& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A plain INSERT: token_digest is the primary key, so a second session with the same digest
  // throws and the first is not replaced.
  Statement(*this, "CreateSession",
            "INSERT INTO console_sessions (token_digest, account, csrf, created_ms, last_seen_ms) "
            "VALUES (?, ?, ?, ?, ?)")
      .Text(1, session.token_digest)
      .Text(2, session.account)
      .Text(3, session.csrf)
      .Int(4, static_cast<int64_t>(session.created_ms))
      .Int(5, static_cast<int64_t>(session.last_seen_ms))
      .Run();
}

std::optional<ConsoleSession> SqliteStore::FindSession(const std::string& token_digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the session whatever its age; last_seen_ms is handed over so that the caller can judge
  // it.
  Statement read(*this, "FindSession",
                 "SELECT account, csrf, created_ms, last_seen_ms FROM console_sessions WHERE token_digest = ?");
  read.Text(1, token_digest);
  if (!read.Step()) return std::nullopt;
  return ConsoleSession{token_digest, read.TextAt(0), read.TextAt(1), static_cast<uint64_t>(read.IntAt(2)),
                        static_cast<uint64_t>(read.IntAt(3))};
}

void SqliteStore::TouchSession(const std::string& token_digest, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // MAX keeps requests that finish out of order from moving the time back. A session that was
  // deleted meanwhile is not brought back, as the update matches no row.
  Statement(*this, "TouchSession",
            "UPDATE console_sessions SET last_seen_ms = MAX(last_seen_ms, ?) WHERE token_digest = ?")
      .Int(1, static_cast<int64_t>(now_ms))
      .Text(2, token_digest)
      .Run();
}

void SqliteStore::DeleteSession(const std::string& token_digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement(*this, "DeleteSession", "DELETE FROM console_sessions WHERE token_digest = ?").Text(1, token_digest).Run();
}

void SqliteStore::DeleteSessions(uint64_t last_seen_ms, const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Joins two tests: sessions last seen before the limit, whoever owns them, and the sessions of
  // `account`, however recent. With a limit of 5000, one seen at 4999 goes and one seen at 5000
  // stays. With a limit of 0 the age test matches no ordinary time.
  Statement(*this, "DeleteSessions",
            "DELETE FROM console_sessions WHERE last_seen_ms < ?1 OR (account = ?2 AND ?2 <> '')")
      .Int(1, static_cast<int64_t>(last_seen_ms))
      .Text(2, account)
      .Run();
}

void SqliteStore::AppendAudit(const AuditRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement(*this, "AppendAudit", "INSERT INTO audit_log (time_ms, actor, action, target, detail) VALUES (?, ?, ?, ?, ?)")
      .Int(1, static_cast<int64_t>(record.time_ms))
      .Text(2, record.actor)
      .Text(3, record.action)
      .Text(4, record.target)
      .Text(5, record.detail)
      .Run();
}

std::vector<AuditRecord> SqliteStore::ListAudit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sorted by id and not by time, so the newest entry is the one appended last even if the clock
  // went back.
  Statement read(*this, "ListAudit",
                 "SELECT time_ms, actor, action, target, detail FROM audit_log ORDER BY id DESC LIMIT ?");
  read.Int(1, static_cast<int64_t>(limit));
  std::vector<AuditRecord> records;
  while (read.Step()) {
    records.push_back(
        {static_cast<uint64_t>(read.IntAt(0)), read.TextAt(1), read.TextAt(2), read.TextAt(3), read.TextAt(4)});
  }
  return records;
}

std::optional<ListEntry> SqliteStore::ListEntryOf(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "ListEntryOf", "SELECT kind, reason, added_ms FROM list_entries WHERE hash = ?");
  read.Blob(1, hash);
  if (!read.Step()) return std::nullopt;
  return ListEntry{hash, read.IntAt(0) == 0 ? ListKind::allow : ListKind::deny, read.TextAt(1),
                   static_cast<uint64_t>(read.IntAt(2))};
}

// Deletes and inserts in one transaction, so readers find either the old run or the new one, never
// a mix. An empty `records` just clears the file's analyses. Rows are stored under the `hash`
// argument; the hash inside a record is not looked at.
void SqliteStore::ReplaceAnalyses(const std::string& hash, const std::vector<AnalysisRecord>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_, "ReplaceAnalyses");
  Statement(*this, "ReplaceAnalyses", "DELETE FROM analyses WHERE hash = ?").Blob(1, hash).Run();
  for (const AnalysisRecord& record : records) {
    // Two records with the same analyzer and match share a primary key. OR REPLACE lets the later
    // one win, where a plain INSERT would throw and undo the whole replacement.
    Statement(*this, "ReplaceAnalyses",
              "INSERT OR REPLACE INTO analyses (hash, analyzer, match, outcome, verdict, detail, time_ms) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .Blob(1, hash)
        .Text(2, record.analyzer)
        .Text(3, record.match)
        .Int(4, static_cast<int64_t>(record.outcome))
        .Text(5, record.verdict)
        .Text(6, record.detail)
        .Int(7, static_cast<int64_t>(record.time_ms))
        .Run();
  }
  transaction.Commit();
}

std::vector<AnalysisRecord> SqliteStore::AnalysesOf(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(*this, "AnalysesOf",
                 "SELECT analyzer, match, outcome, verdict, detail, time_ms FROM analyses WHERE hash = ? "
                 "ORDER BY analyzer, match");
  read.Blob(1, hash);
  std::vector<AnalysisRecord> records;
  while (read.Step()) {
    // The record takes its fields in another order than the SELECT lists them: outcome is column 2
    // and comes before match, column 1. Check both when either changes.
    records.push_back({hash, read.TextAt(0), static_cast<AnalysisOutcome>(read.IntAt(2)), read.TextAt(1),
                       read.TextAt(3), read.TextAt(4), static_cast<uint64_t>(read.IntAt(5))});
  }
  return records;
}

std::vector<std::string> SqliteStore::UnmatchedWaitingSince(uint64_t before_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Groups the analyses by file. A file qualifies when none of its outcomes is above 0 and its
  // latest analysis is no later than before_ms. With outcomes 0 and 0 at times 100 and 200, it is
  // returned for 200 but not for 199; one outcome of 1 keeps it out. The join leaves out files
  // that have no analyses. The number 0 is fixed in this text and in stored rows, so
  // AnalysisOutcome must not be renumbered.
  Statement read(*this, "UnmatchedWaitingSince",
                 "SELECT a.hash FROM analyses a JOIN files f ON f.hash = a.hash WHERE f.verdict IS NULL "
                 "GROUP BY a.hash HAVING MAX(a.outcome) = 0 AND MAX(a.time_ms) <= ? ORDER BY a.hash");
  read.Int(1, static_cast<int64_t>(before_ms));
  std::vector<std::string> hashes;
  while (read.Step()) hashes.push_back(read.BlobAt(0));
  return hashes;
}

}  // namespace pendra::server
