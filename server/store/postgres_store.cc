/*
 * Keeps the server's records of files, verdicts, lists, endpoints, accounts, sessions and analyses
 * in PostgreSQL, over a bounded pool of libpq connections. An operation takes a Lease, which makes
 * one connection the calling thread's own, opens a Transaction where several statements must stand
 * together, and sends SQL through Run, which reads the connection from thread-local state and
 * throws on an error. Helpers such as FindFileLocked and CheckAdmins take no lease and rely on
 * their caller's. A Transaction must be declared after its Lease, so that its rollback still finds
 * the connection. The constructor brings the schema up to date before anything else runs.
 */
#include "server/store/postgres_store.h"

#include <libpq-fe.h>

#include <utility>
#include <vector>

#include "server/store/postgres_verdict_feed.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// Any constant: the key of the advisory lock the migrations hold.
constexpr long long kMigrationLock = 0x70656e647261LL;  // "pendra"

// As in the SQLite engine, step N takes the schema to version N+1.
constexpr const char* kMigrations[] = {
    "CREATE TABLE files ("
    "  hash BYTEA PRIMARY KEY, first_seen_ms BIGINT NOT NULL, size BIGINT NOT NULL DEFAULT 0,"
    "  submissions BIGINT NOT NULL DEFAULT 0, verdict INTEGER, verdict_source TEXT NOT NULL DEFAULT '',"
    "  verdict_time_ms BIGINT NOT NULL DEFAULT 0);"
    "CREATE TABLE file_names (hash BYTEA NOT NULL, name TEXT NOT NULL, seq BIGSERIAL, PRIMARY KEY (hash, name));"
    "CREATE TABLE file_signers (hash BYTEA NOT NULL, signer TEXT NOT NULL, seq BIGSERIAL,"
    "  PRIMARY KEY (hash, signer));"
    "CREATE TABLE sightings (hash BYTEA NOT NULL, endpoint TEXT NOT NULL, first_ms BIGINT NOT NULL,"
    "  last_ms BIGINT NOT NULL, queries BIGINT NOT NULL, PRIMARY KEY (hash, endpoint));"
    "CREATE TABLE submissions (id BIGSERIAL PRIMARY KEY, hash BYTEA NOT NULL, file_name TEXT NOT NULL,"
    "  file_size BIGINT NOT NULL, signer TEXT NOT NULL, content_size BIGINT NOT NULL, time_ms BIGINT NOT NULL);"
    "CREATE INDEX submissions_by_hash ON submissions (hash);"
    "CREATE TABLE verdict_history (id BIGSERIAL PRIMARY KEY, hash BYTEA NOT NULL, old_verdict INTEGER,"
    "  new_verdict INTEGER NOT NULL, by_whom TEXT NOT NULL, reason TEXT NOT NULL, time_ms BIGINT NOT NULL);"
    "CREATE INDEX verdict_history_by_hash ON verdict_history (hash);"
    "CREATE TABLE list_entries (hash BYTEA PRIMARY KEY, kind INTEGER NOT NULL, reason TEXT NOT NULL,"
    "  added_ms BIGINT NOT NULL);",
    "ALTER TABLE sightings ADD COLUMN fetched_verdict INTEGER;",
    "CREATE TABLE endpoints (identity TEXT PRIMARY KEY, enrolled_ms BIGINT NOT NULL,"
    "  last_seen_ms BIGINT NOT NULL, revoked_ms BIGINT, revoked_reason TEXT NOT NULL DEFAULT '',"
    "  rules_cursor BIGINT NOT NULL DEFAULT 0, rules_confirmed_ms BIGINT NOT NULL DEFAULT 0);"
    "CREATE TABLE list_changes (seq BIGSERIAL PRIMARY KEY, hash BYTEA NOT NULL, kind INTEGER,"
    "  reason TEXT NOT NULL, time_ms BIGINT NOT NULL);"
    "INSERT INTO list_changes (hash, kind, reason, time_ms)"
    "  SELECT hash, kind, reason, added_ms FROM list_entries ORDER BY added_ms, hash;"
    "CREATE INDEX sightings_by_endpoint ON sightings (endpoint);",
    "CREATE TABLE accounts (name TEXT PRIMARY KEY, role TEXT NOT NULL, password_hash TEXT NOT NULL,"
    "  failed_logins BIGINT NOT NULL DEFAULT 0, last_failure_ms BIGINT NOT NULL DEFAULT 0,"
    "  created_ms BIGINT NOT NULL);"
    "CREATE TABLE console_sessions (token_digest TEXT PRIMARY KEY, account TEXT NOT NULL, csrf TEXT NOT NULL,"
    "  created_ms BIGINT NOT NULL, last_seen_ms BIGINT NOT NULL);"
    "CREATE TABLE audit_log (id BIGSERIAL PRIMARY KEY, time_ms BIGINT NOT NULL, actor TEXT NOT NULL,"
    "  action TEXT NOT NULL, target TEXT NOT NULL, detail TEXT NOT NULL);",
    "CREATE TABLE analyses (hash BYTEA NOT NULL, analyzer TEXT NOT NULL, match TEXT NOT NULL,"
    "  outcome INTEGER NOT NULL, verdict TEXT NOT NULL, detail TEXT NOT NULL, time_ms BIGINT NOT NULL,"
    "  PRIMARY KEY (hash, analyzer, match));",
};
// Migrate indexes this array by the stored version up to kSchemaVersion, so a missing step would
// be read past the end and a surplus one would never run. To change the schema, append a step and
// raise the constant; editing an old step does nothing for databases that have already taken it.
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == kSchemaVersion,
              "every engine's migrations reach the same version");

// Held by every transaction that appends a list change, so that changes
// commit in the order of their seq: a reader past seq N never misses a
// change with a smaller one that another node committed later.
constexpr long long kListChangeLock = 0x70656e647273LL;
// Held by every change that may take an admin away, so that two of them
// (on any node) never both see the other admin still there.
constexpr long long kAdminsLock = 0x70656e646d6eLL;

// The connection the calling thread leased, for Run and Transaction, and
// the statements prepared on it.
thread_local pg_conn* leased = nullptr;
// Set and restored together with the connection above. Null while a connection is being opened;
// Run then sends parameters without preparing a statement.
thread_local std::unordered_map<const char*, std::string>* leased_prepared = nullptr;


}  // namespace

// A query's result, cleared on every way out.
class PostgresStore::Result {
 public:
  // Takes ownership of the libpq result. Run hands over only results whose status it has checked.
  explicit Result(pg_result* result) : result_(result) {}
  // Leaves null behind, so that the moved-from object's PQclear does nothing and the result is
  // freed once. Declaring the move also rules out copies.
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  ~Result() { PQclear(result_); }
  int rows() const { return PQntuples(result_); }
  // IntAt turns NULL into 0 and TextAt turns it into an empty string, so a column where NULL has
  // its own meaning must be asked here first.
  bool Null(int row, int column) const { return PQgetisnull(result_, row, column); }
  std::string TextAt(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
  }
  // Results arrive as text, so numbers are parsed; NULL becomes 0, which is how MAX over an empty
  // table reads as version 0.
  int64_t IntAt(int row, int column) const { return Null(row, column) ? 0 : std::stoll(TextAt(row, column)); }
  // Results are requested in text format, so a BYTEA column arrives escaped: the two bytes 0a ff
  // come as the text \x0aff. The hashes sent as parameters, by contrast, go out in binary.
  std::string BytesAt(int row, int column) const {
    size_t size = 0;
    // libpq allocates this buffer and gives its size separately, as the bytes may include zeros.
    // It must be freed with PQfreemem.
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column)), &size);
    if (!bytes) throw zel::exceptions::error("pendra::server::PostgresStore: out of memory");
    std::string value(reinterpret_cast<const char*>(bytes), size);
    PQfreemem(bytes);
    return value;
  }
  // The number of rows the command touched, which libpq gives as text: "3" after an UPDATE of
  // three rows, and an empty string for commands that have no count, read here as 0.
  int changed() const {
    const char* count = PQcmdTuples(result_);
    return count && *count ? std::stoi(count) : 0;
  }

 private:
  pg_result* result_;
};

// Rolled back unless committed.
class PostgresStore::Transaction {
 public:
  // Needs a lease on this thread. If BEGIN fails, the constructor throws and the destructor does
  // not run, so no ROLLBACK is sent for a transaction that never began.
  Transaction(PostgresStore& store, const char* operation) : store_(store), operation_(operation) {
    store_.Run(operation_, "BEGIN");
  }
  ~Transaction() {
    // Sent to libpq directly, because Run throws on failure and a destructor must not. If the
    // rollback fails, the connection may not be idle, and the Lease then closes it instead of
    // pooling it.
    if (!done_) PQclear(PQexec(leased, "ROLLBACK"));
  }
  // The flag is set only after COMMIT succeeds, so a failed one still leads to a ROLLBACK. Leaving
  // the scope without this call is how several methods below give up their changes.
  void Commit() {
    store_.Run(operation_, "COMMIT");
    done_ = true;
  }

 private:
  PostgresStore& store_;
  const char* operation_;
  bool done_ = false;
};

// A connection of the pool, the calling thread's until the lease ends:
// taken from the idle ones, opened when none is idle and the pool is not
// full, or else waited for.
class PostgresStore::Lease {
 public:
  // Remembers what the thread had leased before, so that a nested lease can put it back. Nesting
  // uses a second connection and can wait for ever when the pool is full and its holders all want
  // another.
  explicit Lease(PostgresStore& store) : store_(store), outer_(leased), outer_prepared_(leased_prepared) {
    std::unique_lock<std::mutex> lock(store_.mutex_);
    // Wakes for a returned connection or for a free slot; a failed open and a dropped connection
    // give a slot back without adding to idle_.
    store_.returned_.wait(lock, [this] { return !store_.idle_.empty() || store_.open_ < kMaxConnections; });
    if (!store_.idle_.empty()) {
      // The most recently returned connection goes out first.
      connection_ = store_.idle_.back();
      store_.idle_.pop_back();
    } else {
      // The slot is claimed before the mutex is released, so that threads opening at the same time
      // cannot together pass kMaxConnections. Connecting may take long and happens unlocked, so
      // other leases can come and go meanwhile.
      ++store_.open_;
      lock.unlock();
      try {
        connection_ = store_.Open();
      } catch (...) {
        // Gives the claimed slot back and wakes a waiter, who may try to open a connection in its
        // place. Without this each failed connect would shrink the pool for good.
        lock.lock();
        --store_.open_;
        store_.returned_.notify_one();
        throw;
      }
    }
    leased = connection_;
    // After an idle connection was taken the mutex is still held; after an open it is not.
    // prepared_ is shared by the pool's threads and needs it either way.
    if (!lock.owns_lock()) lock.lock();
    // Prepared statements exist only on the connection that made them, so each connection has its
    // own map. It is held by pointer, and leased_prepared stays valid while other connections'
    // entries come and go.
    std::unique_ptr<Prepared>& prepared = store_.prepared_[connection_];
    if (!prepared) prepared = std::make_unique<Prepared>();
    leased_prepared = prepared.get();
  }
  ~Lease() {
    // Restored before the connection goes back to the pool, so that this thread no longer points
    // to one that another thread may take.
    leased = outer_;
    leased_prepared = outer_prepared_;
    std::lock_guard<std::mutex> lock(store_.mutex_);
    // A connection the server dropped is not handed out again: the next
    // lease opens a new one.
    if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) == PQTRANS_IDLE) {
      // Pooled only when healthy and outside a transaction: one left inside a transaction would
      // pass its locks and its unfinished work on to the next lease.
      store_.idle_.push_back(connection_);
    } else {
      // The map goes with the connection: its statement names mean nothing to another one, and a
      // later connection may be allocated at the same address.
      store_.prepared_.erase(connection_);
      PQfinish(connection_);
      --store_.open_;
    }
    // Each ended lease frees one connection or one slot, enough for one waiter.
    store_.returned_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  PostgresStore& store_;
  pg_conn* outer_;
  Prepared* outer_prepared_;
  pg_conn* connection_ = nullptr;
};

// Connects and migrates at once, so a database that is out of reach or too new fails here and not
// at the first query.
PostgresStore::PostgresStore(const std::string& conninfo) : conninfo_(conninfo) {
  try {
    const Lease lease(*this);
    Migrate();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw. The lease has ended by
    // now, so a connection that was still good is back in idle_ and is closed here.
    for (pg_conn* connection : idle_) PQfinish(connection);
    throw;
  }
}

// Returns a connection that is set up and ready, or throws. The caller owns it and has already
// counted it in open_; the pool itself is not touched here, as the mutex is not held.
pg_conn* PostgresStore::Open() {
  pg_conn* connection = PQconnectdb(conninfo_.c_str());
  if (!connection || PQstatus(connection) != CONNECTION_OK) {
    // libpq's message names the host and port, never the password the
    // connection string may hold.
    const std::string reason = connection ? PQerrorMessage(connection) : "out of memory";
    // The reason was copied first because libpq's message belongs to the connection. A null
    // connection is accepted here.
    PQfinish(connection);
    throw zel::exceptions::error("pendra::server::PostgresStore::PostgresStore: Cannot connect to the database: %s",
                                 reason.c_str());
  }
  // Run works on the thread's leased connection, so the new one takes that place for one
  // statement. The outer pair is put back on both ways out, which matters when this thread already
  // holds a lease.
  pg_conn* const outer = leased;
  auto* const outer_prepared = std::exchange(leased_prepared, nullptr);
  leased = connection;
  try {
    // Keeps notices away, such as the one PostgreSQL sends when CREATE TABLE IF NOT EXISTS finds
    // the table there. Warnings still come through.
    Run("PostgresStore", "SET client_min_messages TO WARNING");
  } catch (...) {
    leased = outer;
    leased_prepared = outer_prepared;
    PQfinish(connection);
    throw;
  }
  leased = outer;
  leased_prepared = outer_prepared;
  return connection;
}

// Closes idle connections only, so no lease may still be out when the store is destroyed.
PostgresStore::~PostgresStore() {
  for (pg_conn* connection : idle_) PQfinish(connection);
}

// Sends one statement on the thread's leased connection and waits for its result. Success is
// either a finished command or a set of rows; anything else is thrown under the operation's name.
// The values travel apart from the SQL text, so names and reasons need no quoting.
PostgresStore::Result PostgresStore::Run(const char* operation, const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    // A null pointer is how libpq is told SQL NULL; an empty value that is not marked null is sent
    // as an empty string. The pointers lead into params, which outlives the call.
    values.push_back(param.null ? nullptr : param.value.c_str());
    // libpq uses the lengths for binary values only, where a hash may contain zero bytes; text
    // values end at their first zero.
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  pg_result* result = nullptr;
  if (params.empty() || leased_prepared == nullptr) {
    // Without parameters a text may hold several statements (a migration).
    result = params.empty() ? PQexec(leased, sql)
                            : PQexecParams(leased, sql, static_cast<int>(params.size()), nullptr, values.data(),
                                           lengths.data(), formats.data(), 0);
  } else {
    // Parsed and planned once per connection, not at every call.
    const std::string* name = nullptr;
    if (const auto kept = leased_prepared->find(sql); kept != leased_prepared->end()) {
      name = &kept->second;
    } else {
      // Names count up per connection: s1, s2 and so on. Entries are added only after a successful
      // prepare and are not removed one by one, so a name is not given twice, and one whose
      // prepare failed is free for the next try.
      std::string fresh = "s" + std::to_string(leased_prepared->size() + 1);
      // No parameter types are given, so the server infers them from where each parameter stands;
      // that is why numbers can be sent as decimal text.
      pg_result* prepared = PQprepare(leased, fresh.c_str(), sql, static_cast<int>(params.size()), nullptr);
      if (prepared && PQresultStatus(prepared) == PGRES_COMMAND_OK) {
        PQclear(prepared);
        // Stays valid after a ROLLBACK, since prepared statements are not part of the transaction
        // they were made in.
        name = &leased_prepared->emplace(sql, std::move(fresh)).first->second;
      } else {
        result = prepared;  // its error is told below
      }
    }
    // Skipped when the prepare failed, so that its result reaches the check below.
    if (name) {
      result = PQexecPrepared(leased, name->c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                              formats.data(), 0);
    }
  }
  // libpq gives no result at all when it runs out of memory or cannot send the command; the
  // message is then on the connection instead of the result.
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string reason = result ? PQresultErrorMessage(result) : PQerrorMessage(leased);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // Freed by hand because no Result owns it yet; the message was copied before.
    PQclear(result);
    throw zel::exceptions::error("pendra::server::PostgresStore::%s: %s", operation, reason.c_str());
  }
  return Result(result);
}

// Brings the schema from its stored version to kSchemaVersion in a single transaction. PostgreSQL
// can roll back table changes too, so a failing step leaves the database at the version it had.
void PostgresStore::Migrate() {
  Transaction transaction(*this, "Migrate");
  // Taken before the version is read. A second node starting at the same time waits here until the
  // first commits, then reads the new version and finds nothing to do.
  Run("Migrate", "SELECT pg_advisory_xact_lock($1)", {{std::to_string(kMigrationLock)}});
  Run("Migrate", "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  // A fresh database has no row, MAX gives NULL, and that reads as 0, so the steps begin at the
  // first one.
  int version = static_cast<int>(Run("Migrate", "SELECT MAX(version) FROM schema_version").IntAt(0, 0));
  // A newer schema is refused, as this program cannot know what the later steps changed.
  if (version > kSchemaVersion) {
    throw zel::exceptions::error(
        "pendra::server::PostgresStore::Migrate: The database has schema version %d; this pendra-server knows "
        "versions up to %d.",
        version, kSchemaVersion);
  }
  // At version 3, for example, this runs kMigrations[3] and kMigrations[4] and adds the rows 4 and
  // 5. Earlier rows stay, which is why readers ask for the maximum.
  for (; version < kSchemaVersion; ++version) {
    Run("Migrate", kMigrations[version]);
    Run("Migrate", "INSERT INTO schema_version (version) VALUES ($1)", {{std::to_string(version + 1)}});
  }
  transaction.Commit();
}

// One page of the list changes after `cursor`, oldest first. A reader passes the last seq it
// received to continue: with changes 4, 5 and 7 stored, cursor 4 and limit 10 give 5 and 7. Gaps
// in seq are normal, since a rolled-back insert uses up its number.
ListChanges PostgresStore::ListChangesAfter(uint64_t cursor, size_t limit) {
  const Lease lease(*this);
  ListChanges result;
  const Result read = Run("ListChangesAfter",
                          "SELECT seq, hash, kind, reason, time_ms FROM list_changes WHERE seq > $1 "
                          "ORDER BY seq LIMIT $2",
                          {{std::to_string(cursor)}, {std::to_string(limit)}});
  for (int row = 0; row < read.rows(); ++row) {
    ListChange change;
    change.seq = static_cast<uint64_t>(read.IntAt(row, 0));
    change.hash = read.BytesAt(row, 1);
    // NULL is what RemoveFromLists writes, so a change without a kind means the hash left its
    // list.
    if (!read.Null(row, 2)) change.kind = read.IntAt(row, 2) == 0 ? ListKind::allow : ListKind::deny;
    change.reason = read.TextAt(row, 3);
    change.time_ms = static_cast<uint64_t>(read.IntAt(row, 4));
    result.changes.push_back(std::move(change));
  }
  // Read after the page, so that it is never behind it.
  result.newest = static_cast<uint64_t>(
      Run("ListChangesAfter", "SELECT COALESCE(MAX(seq), 0) FROM list_changes").IntAt(0, 0));
  return result;
}

// Enrols an unknown endpoint, notes when a known one was seen, and tells whether it is revoked. To
// spare a write per query, last_seen_ms is renewed only once it is at least kLastSeenResolutionMs
// old, so the stored time may lag behind by up to that much.
EndpointAccess PostgresStore::AdmitEndpoint(const std::string& identity, uint64_t now_ms) {
  const Lease lease(*this);
  {
    // A read alone for the common case: a known endpoint seen lately.
    const Result known =
        Run("AdmitEndpoint", "SELECT revoked_ms, last_seen_ms FROM endpoints WHERE identity = $1", {{identity}});
    if (known.rows() > 0) {
      if (!known.Null(0, 0)) return EndpointAccess::revoked;
      // A last_seen_ms ahead of now_ms, from another node's clock, also counts as recent.
      if (static_cast<uint64_t>(known.IntAt(0, 1)) + kLastSeenResolutionMs > now_ms) return EndpointAccess::admitted;
    }
  }
  // One statement covers both a new and a stale endpoint, and two nodes enrolling the same
  // identity do not collide. RETURNING gives the row as it now stands, so a revocation made since
  // the read above is noticed. A revoked endpoint's last-seen time is left alone, and GREATEST
  // keeps a late clock from moving it back.
  const Result row = Run("AdmitEndpoint",
                         "INSERT INTO endpoints (identity, enrolled_ms, last_seen_ms) VALUES ($1, $2, $2) "
                         "ON CONFLICT (identity) DO UPDATE SET last_seen_ms = "
                         "CASE WHEN endpoints.revoked_ms IS NULL "
                         "THEN GREATEST(endpoints.last_seen_ms, EXCLUDED.last_seen_ms) "
                         "ELSE endpoints.last_seen_ms END "
                         "RETURNING revoked_ms",
                         {{identity}, {std::to_string(now_ms)}});
  return row.rows() > 0 && !row.Null(0, 0) ? EndpointAccess::revoked : EndpointAccess::admitted;
}

// Answers admission and file lookup together. The file record is filled from the files table only;
// its names and signers are not read here, unlike in FindFile.
QueryFacts PostgresStore::AdmitAndFindFile(const std::string& identity, const std::string& hash, uint64_t now_ms) {
  QueryFacts facts;
  bool admitted = false;
  {
    const Lease lease(*this);
    // Both rows in one round trip: the database is as far away as a network.
    const Result read = Run("AdmitAndFindFile",
                            "SELECT e.identity IS NOT NULL, e.revoked_ms, e.last_seen_ms, f.hash IS NOT NULL, "
                            "f.first_seen_ms, f.size, f.submissions, f.verdict, f.verdict_source, f.verdict_time_ms "
                            "FROM (SELECT 1) AS one LEFT JOIN endpoints e ON e.identity = $1 "
                            "LEFT JOIN files f ON f.hash = $2",
                            {{identity}, {hash, true}});
    // The one-row subquery with two left joins on primary keys always yields exactly one row, even
    // when neither the endpoint nor the file is known. Booleans arrive as the text "t" or "f".
    if (read.TextAt(0, 0) == "t") {
      if (!read.Null(0, 1)) {
        facts.access = EndpointAccess::revoked;
        return facts;
      }
      // The same freshness rule as in AdmitEndpoint. When it holds, nothing is written and
      // facts.access keeps its initial value.
      admitted = static_cast<uint64_t>(read.IntAt(0, 2)) + kLastSeenResolutionMs > now_ms;
    }
    if (read.TextAt(0, 3) == "t") {
      FileRecord& file = facts.file.emplace();
      file.hash = hash;
      file.first_seen_ms = static_cast<uint64_t>(read.IntAt(0, 4));
      file.size = static_cast<uint64_t>(read.IntAt(0, 5));
      file.submissions = static_cast<uint32_t>(read.IntAt(0, 6));
      if (!read.Null(0, 7)) file.verdict = static_cast<Verdict>(read.IntAt(0, 7));
      file.verdict_source = read.TextAt(0, 8);
      file.verdict_time_ms = static_cast<uint64_t>(read.IntAt(0, 9));
    }
  }
  if (!admitted) {
    // New, or not seen lately: after the lease above, as a lease within a
    // lease would wait for a second connection of a full pool.
    facts.access = AdmitEndpoint(identity, now_ms);
    // The endpoint may have been revoked between the two leases; the file found earlier is then
    // withheld, as in the early return above.
    if (facts.access == EndpointAccess::revoked) facts.file.reset();
  }
  return facts;
}

bool PostgresStore::SetEndpointRevoked(const std::string& identity, bool revoked, const std::string& reason,
                                       uint64_t now_ms) {
  // Returns whether the state changed. Revoking twice gives true, then false, and keeps the first
  // time and reason.
  const Lease lease(*this);
  Transaction transaction(*this, "SetEndpointRevoked");
  const Param now{std::to_string(now_ms)};
  // Makes sure there is a row, so an identity can be revoked before it ever connects. last_seen_ms
  // 0 marks it as not yet seen. The row stays even when the call then changes nothing, as when an
  // unknown endpoint is un-revoked.
  Run("SetEndpointRevoked",
      "INSERT INTO endpoints (identity, enrolled_ms, last_seen_ms) VALUES ($1, $2, 0) ON CONFLICT DO NOTHING",
      {{identity}, now});
  const int changed =
      revoked ? Run("SetEndpointRevoked",
                    "UPDATE endpoints SET revoked_ms = $2, revoked_reason = $3 WHERE identity = $1 AND revoked_ms IS NULL",
                    {{identity}, now, {reason}})
                    .changed()
              : Run("SetEndpointRevoked",
                    "UPDATE endpoints SET revoked_ms = NULL, revoked_reason = '' "
                    "WHERE identity = $1 AND revoked_ms IS NOT NULL",
                    {{identity}})
                    .changed();
  transaction.Commit();
  return changed > 0;
}

void PostgresStore::ConfirmRulesCursor(const std::string& identity, uint64_t cursor, uint64_t now_ms) {
  const Lease lease(*this);
  // Stores the cursor as given, even if it is lower than the one before. For a known endpoint
  // neither the last-seen time nor the revocation changes.
  Run("ConfirmRulesCursor",
      "INSERT INTO endpoints (identity, enrolled_ms, last_seen_ms, rules_cursor, rules_confirmed_ms) "
      "VALUES ($1, $3, $3, $2, $3) "
      "ON CONFLICT (identity) DO UPDATE SET rules_cursor = EXCLUDED.rules_cursor, "
      "rules_confirmed_ms = EXCLUDED.rules_confirmed_ms",
      {{identity}, {std::to_string(cursor)}, {std::to_string(now_ms)}});
}

namespace {
// EndpointAt reads these columns by position, so the order here and the indexes there must change
// together. The trailing space lets callers append their WHERE or ORDER BY.
constexpr char kEndpointColumns[] =
    "SELECT identity, enrolled_ms, last_seen_ms, revoked_ms, revoked_reason, rules_cursor, rules_confirmed_ms "
    "FROM endpoints ";
}  // namespace

EndpointRecord PostgresStore::EndpointAt(const Result& read, int row) {
  EndpointRecord endpoint;
  endpoint.identity = read.TextAt(row, 0);
  endpoint.enrolled_ms = static_cast<uint64_t>(read.IntAt(row, 1));
  endpoint.last_seen_ms = static_cast<uint64_t>(read.IntAt(row, 2));
  // Left unset for NULL, since 0 from IntAt would look like a revocation at time 0.
  if (!read.Null(row, 3)) endpoint.revoked_ms = static_cast<uint64_t>(read.IntAt(row, 3));
  endpoint.revoked_reason = read.TextAt(row, 4);
  endpoint.rules_cursor = static_cast<uint64_t>(read.IntAt(row, 5));
  endpoint.rules_confirmed_ms = static_cast<uint64_t>(read.IntAt(row, 6));
  return endpoint;
}

std::optional<EndpointRecord> PostgresStore::FindEndpoint(const std::string& identity) {
  const Lease lease(*this);
  const Result read = Run("FindEndpoint", (std::string(kEndpointColumns) + "WHERE identity = $1").c_str(), {{identity}});
  if (read.rows() == 0) return std::nullopt;
  return EndpointAt(read, 0);
}

std::vector<EndpointRecord> PostgresStore::ListEndpoints() {
  const Lease lease(*this);
  // The "C" collation sorts by bytes, so the order does not depend on the database's locale.
  const Result read =
      Run("ListEndpoints", (std::string(kEndpointColumns) + "ORDER BY identity COLLATE \"C\"").c_str());
  std::vector<EndpointRecord> endpoints;
  for (int row = 0; row < read.rows(); ++row) endpoints.push_back(EndpointAt(read, row));
  return endpoints;
}

// The hashes this endpoint asked about, in byte order. A sighting whose last query was answered
// without a verdict has no fetched verdict.
std::vector<Sighting> PostgresStore::SightingsBy(const std::string& endpoint) {
  const Lease lease(*this);
  const Result read = Run("SightingsBy",
                          "SELECT hash, first_ms, last_ms, queries, fetched_verdict FROM sightings "
                          "WHERE endpoint = $1 ORDER BY hash",
                          {{endpoint}});
  std::vector<Sighting> sightings;
  for (int row = 0; row < read.rows(); ++row) {
    sightings.push_back({read.BytesAt(row, 0), endpoint, static_cast<uint64_t>(read.IntAt(row, 1)),
                         static_cast<uint64_t>(read.IntAt(row, 2)), static_cast<uint64_t>(read.IntAt(row, 3)),
                         read.Null(row, 4) ? std::nullopt
                                           : std::optional<Verdict>(static_cast<Verdict>(read.IntAt(row, 4)))});
  }
  return sightings;
}

int PostgresStore::SchemaVersion() {
  const Lease lease(*this);
  return static_cast<int>(Run("SchemaVersion", "SELECT MAX(version) FROM schema_version").IntAt(0, 0));
}

// Runs on the caller's lease, and inside its transaction if there is one, so that it sees changes
// not yet committed. It puts no lock on the row. The names and signers come from two further
// queries.
std::optional<FileRecord> PostgresStore::FindFileLocked(const std::string& hash) {
  const Param key{hash, true};
  const Result file = Run("FindFile",
                          "SELECT first_seen_ms, size, submissions, verdict, verdict_source, verdict_time_ms "
                          "FROM files WHERE hash = $1",
                          {key});
  if (file.rows() == 0) return std::nullopt;
  FileRecord record;
  record.hash = hash;
  record.first_seen_ms = static_cast<uint64_t>(file.IntAt(0, 0));
  record.size = static_cast<uint64_t>(file.IntAt(0, 1));
  record.submissions = static_cast<uint32_t>(file.IntAt(0, 2));
  if (!file.Null(0, 3)) record.verdict = static_cast<Verdict>(file.IntAt(0, 3));
  record.verdict_source = file.TextAt(0, 4);
  record.verdict_time_ms = static_cast<uint64_t>(file.IntAt(0, 5));
  // seq grows with each insert, so names come in the order they were first recorded, and the
  // signers below likewise.
  const Result names = Run("FindFile", "SELECT name FROM file_names WHERE hash = $1 ORDER BY seq", {key});
  for (int row = 0; row < names.rows(); ++row) record.names.push_back(names.TextAt(row, 0));
  const Result signers = Run("FindFile", "SELECT signer FROM file_signers WHERE hash = $1 ORDER BY seq", {key});
  for (int row = 0; row < signers.rows(); ++row) record.signers.push_back(signers.TextAt(row, 0));
  return record;
}

std::optional<FileRecord> PostgresStore::FindFile(const std::string& hash) {
  const Lease lease(*this);
  return FindFileLocked(hash);
}

// Reads the hashes first and then each file with three queries, so 10 files take 31 round trips on
// one connection.
std::vector<FileRecord> PostgresStore::ListFiles() {
  const Lease lease(*this);
  const Result all = Run("ListFiles", "SELECT hash FROM files ORDER BY hash");
  std::vector<FileRecord> files;
  files.reserve(static_cast<size_t>(all.rows()));
  for (int row = 0; row < all.rows(); ++row) {
    if (std::optional<FileRecord> file = FindFileLocked(all.BytesAt(row, 0))) files.push_back(std::move(*file));
  }
  return files;
}

// A page of the files without a verdict, newest first, with the total of all of them. The hash
// breaks ties between equal times, so pages do not shuffle: limit 10 and offset 20 give the 21st
// to the 30th file.
WaitingFiles PostgresStore::ListWaitingFiles(size_t limit, size_t offset) {
  const Lease lease(*this);
  WaitingFiles result;
  const Result page = Run("ListWaitingFiles",
                          "SELECT hash FROM files WHERE verdict IS NULL ORDER BY first_seen_ms DESC, hash "
                          "LIMIT $1 OFFSET $2",
                          {{std::to_string(limit)}, {std::to_string(offset)}});
  // A separate statement with its own view of the table, so the total may differ slightly from the
  // page when files arrive in between.
  result.total = static_cast<uint64_t>(
      Run("ListWaitingFiles", "SELECT count(*) FROM files WHERE verdict IS NULL").IntAt(0, 0));
  result.files.reserve(static_cast<size_t>(page.rows()));
  for (int row = 0; row < page.rows(); ++row) {
    if (std::optional<FileRecord> file = FindFileLocked(page.BytesAt(row, 0))) result.files.push_back(std::move(*file));
  }
  return result;
}

void PostgresStore::RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                                   std::optional<Verdict> answered) {
  // Counts one query by an endpoint for a hash. The first sighting starts at 1; later ones add 1,
  // keep first_ms, and do not move last_ms back: 100 stored and 90 given stays 100.
  const Lease lease(*this);
  Param fetched{answered ? std::to_string(*answered) : std::string()};
  // No answer is stored as NULL, and it replaces the verdict of an earlier query, so the column
  // tells what the endpoint was told last.
  fetched.null = !answered;
  Run("RecordSighting",
      "INSERT INTO sightings (hash, endpoint, first_ms, last_ms, queries, fetched_verdict) "
      "VALUES ($1, $2, $3, $3, 1, $4) "
      "ON CONFLICT (hash, endpoint) DO UPDATE SET last_ms = GREATEST(sightings.last_ms, EXCLUDED.last_ms), "
      "queries = sightings.queries + 1, fetched_verdict = EXCLUDED.fetched_verdict",
      {{hash, true}, {endpoint}, {std::to_string(now_ms)}, fetched});
}

// Adds queries that were counted elsewhere to sightings that already exist. A pair without a row
// is passed over, not inserted. The batch commits as a whole, so after an exception none of its
// counts has been added.
void PostgresStore::AddHeldQueries(const std::vector<HeldQueries>& held) {
  if (held.empty()) return;
  const Lease lease(*this);
  Transaction transaction(*this, "AddHeldQueries");
  for (const HeldQueries& row : held) {
    Run("AddHeldQueries",
        "UPDATE sightings SET queries = queries + $3, last_ms = GREATEST(last_ms, $4) "
        "WHERE hash = $1 AND endpoint = $2",
        {{row.hash, true}, {row.endpoint}, {std::to_string(row.queries)}, {std::to_string(row.last_ms)}});
  }
  transaction.Commit();
}

std::vector<Sighting> PostgresStore::SightingsOf(const std::string& hash) {
  const Lease lease(*this);
  const Result read = Run("SightingsOf",
                          "SELECT endpoint, first_ms, last_ms, queries, fetched_verdict FROM sightings "
                          "WHERE hash = $1 ORDER BY endpoint COLLATE \"C\"",
                          {{hash, true}});
  std::vector<Sighting> sightings;
  for (int row = 0; row < read.rows(); ++row) {
    sightings.push_back({hash, read.TextAt(row, 0), static_cast<uint64_t>(read.IntAt(row, 1)),
                         static_cast<uint64_t>(read.IntAt(row, 2)), static_cast<uint64_t>(read.IntAt(row, 3)),
                         read.Null(row, 4) ? std::nullopt
                                           : std::optional<Verdict>(static_cast<Verdict>(read.IntAt(row, 4)))});
  }
  return sightings;
}

// Records a submission and returns the file as it stands after it, all in one transaction, so the
// counter and the submissions table stay in step.
FileRecord PostgresStore::RecordSubmission(const SubmissionRecord& submission, uint64_t now_ms) {
  const Lease lease(*this);
  Transaction transaction(*this, "RecordSubmission");
  const Param key{submission.hash, true};
  const Param now{std::to_string(now_ms)};
  // First in order, and it locks the file's row until the commit: two submissions of one hash take
  // turns, and each gets its own count. The first-seen time and the verdict of a known file are
  // kept, while the size becomes the latest one.
  Run("RecordSubmission",
      "INSERT INTO files (hash, first_seen_ms, size, submissions) VALUES ($1, $2, $3, 1) "
      "ON CONFLICT (hash) DO UPDATE SET size = EXCLUDED.size, submissions = files.submissions + 1",
      {key, now, {std::to_string(submission.file_size)}});
  Run("RecordSubmission", "INSERT INTO file_names (hash, name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
      {key, {submission.file_name}});
  // An unsigned submission adds no signer to the file, though its row in submissions still holds
  // the empty value.
  if (!submission.signer.empty()) {
    Run("RecordSubmission", "INSERT INTO file_signers (hash, signer) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {key, {submission.signer}});
  }
  Run("RecordSubmission",
      "INSERT INTO submissions (hash, file_name, file_size, signer, content_size, time_ms) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      {key, {submission.file_name}, {std::to_string(submission.file_size)}, {submission.signer},
       {std::to_string(submission.content_size)}, now});
  // Read before the commit, while the row is still locked, so the record shows this submission and
  // none that follows. The row was written above, so it is found.
  std::optional<FileRecord> file = FindFileLocked(submission.hash);
  transaction.Commit();
  return std::move(*file);
}

std::vector<SubmissionRecord> PostgresStore::SubmissionsOf(const std::string& hash) {
  const Lease lease(*this);
  const Result read = Run("SubmissionsOf",
                          "SELECT file_name, file_size, signer, content_size FROM submissions WHERE hash = $1 "
                          "ORDER BY id",
                          {{hash, true}});
  std::vector<SubmissionRecord> submissions;
  for (int row = 0; row < read.rows(); ++row) {
    submissions.push_back({hash, read.TextAt(row, 0), static_cast<uint64_t>(read.IntAt(row, 1)),
                           read.TextAt(row, 2), static_cast<uint64_t>(read.IntAt(row, 3))});
  }
  return submissions;
}

// Replaces an earlier verdict. False means the file already had this one, and nothing was
// recorded.
bool PostgresStore::SetVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                               const std::string& reason, uint64_t now_ms) {
  const Lease lease(*this);
  return ChangeVerdictLocked(hash, verdict, by, reason, now_ms, false);
}

// Never replaces a verdict: the check happens under the row lock, so of two callers at once only
// the first one sets it.
bool PostgresStore::SetVerdictIfUnset(const std::string& hash, Verdict verdict, const std::string& by,
                                      const std::string& reason, uint64_t now_ms) {
  const Lease lease(*this);
  return ChangeVerdictLocked(hash, verdict, by, reason, now_ms, true);
}

bool PostgresStore::ChangeVerdictLocked(const std::string& hash, Verdict verdict, const std::string& by,
                                        const std::string& reason, uint64_t now_ms, bool only_if_unset) {
  Transaction transaction(*this, "SetVerdict");
  const Param key{hash, true};
  const Param now{std::to_string(now_ms)};
  // The row exists and is locked before its old verdict is read, so that
  // two nodes setting verdicts at once record each change from the one
  // before it.
  Run("SetVerdict", "INSERT INTO files (hash, first_seen_ms) VALUES ($1, $2) ON CONFLICT DO NOTHING", {key, now});
  // Waits for another node's change to the same file and then reads the verdict that change
  // committed.
  const Result current = Run("SetVerdict", "SELECT verdict FROM files WHERE hash = $1 FOR UPDATE", {key});
  std::optional<Verdict> old_verdict;
  if (!current.Null(0, 0)) old_verdict = static_cast<Verdict>(current.IntAt(0, 0));
  // Returning here rolls back and releases the row, with no history entry and no notification. A
  // file without a verdict passes both tests, as an empty optional equals no verdict.
  if (old_verdict == verdict || (only_if_unset && old_verdict)) return false;
  Run("SetVerdict", "UPDATE files SET verdict = $2, verdict_source = $3, verdict_time_ms = $4 WHERE hash = $1",
      {key, {std::to_string(verdict)}, {by}, now});
  // The first verdict of a file has NULL as its old one, which VerdictHistory turns back into an
  // empty optional.
  Param old_value{old_verdict ? std::to_string(*old_verdict) : std::string()};
  old_value.null = !old_verdict;
  Run("SetVerdict",
      "INSERT INTO verdict_history (hash, old_verdict, new_verdict, by_whom, reason, time_ms) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      {key, old_value, {std::to_string(verdict)}, {by}, {reason}, now});
  // Delivered to every node's feed when, and only if, the change commits.
  Run("SetVerdict", "SELECT pg_notify($1, encode($2, 'hex'))", {{kVerdictChannel}, key});
  transaction.Commit();
  return true;
}

std::vector<VerdictChange> PostgresStore::VerdictHistory(const std::string& hash) {
  const Lease lease(*this);
  const Result read = Run("VerdictHistory",
                          "SELECT old_verdict, new_verdict, by_whom, reason, time_ms FROM verdict_history "
                          "WHERE hash = $1 ORDER BY id",
                          {{hash, true}});
  std::vector<VerdictChange> changes;
  for (int row = 0; row < read.rows(); ++row) {
    VerdictChange change;
    change.hash = hash;
    if (!read.Null(row, 0)) change.old_verdict = static_cast<Verdict>(read.IntAt(row, 0));
    change.new_verdict = static_cast<Verdict>(read.IntAt(row, 1));
    change.by = read.TextAt(row, 2);
    change.reason = read.TextAt(row, 3);
    change.time_ms = static_cast<uint64_t>(read.IntAt(row, 4));
    changes.push_back(std::move(change));
  }
  return changes;
}

void PostgresStore::PutOnList(const std::string& hash, ListKind kind, const std::string& reason, uint64_t now_ms) {
  const Lease lease(*this);
  Transaction transaction(*this, "PutOnList");
  // Taken before the insert below draws its seq, and held until the commit; ListChangesAfter
  // relies on this.
  Run("PutOnList", "SELECT pg_advisory_xact_lock($1)", {{std::to_string(kListChangeLock)}});
  const Param key{hash, true};
  // The same 0 and 1 are read back in ListChangesAfter, ListEntryOf and List, and are already in
  // stored rows, so they must not be renumbered.
  const Param kind_value{kind == ListKind::allow ? "0" : "1"};
  const Param now{std::to_string(now_ms)};
  // The hash is the primary key, so it is on one list at a time: putting an allowed hash on the
  // deny list moves it there.
  Run("PutOnList",
      "INSERT INTO list_entries (hash, kind, reason, added_ms) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (hash) DO UPDATE SET kind = EXCLUDED.kind, reason = EXCLUDED.reason, added_ms = EXCLUDED.added_ms",
      {key, kind_value, {reason}, now});
  // Appended even when the entry is the same as before, so each call gives readers of the changes
  // a new seq.
  Run("PutOnList", "INSERT INTO list_changes (hash, kind, reason, time_ms) VALUES ($1, $2, $3, $4)",
      {key, kind_value, {reason}, now});
  transaction.Commit();
}

bool PostgresStore::RemoveFromLists(const std::string& hash, uint64_t now_ms) {
  const Lease lease(*this);
  Transaction transaction(*this, "RemoveFromLists");
  Run("RemoveFromLists", "SELECT pg_advisory_xact_lock($1)", {{std::to_string(kListChangeLock)}});
  const Param key{hash, true};
  // A hash on neither list appends no change; returning rolls back and releases the lock.
  if (Run("RemoveFromLists", "DELETE FROM list_entries WHERE hash = $1", {key}).changed() == 0) return false;
  Run("RemoveFromLists", "INSERT INTO list_changes (hash, kind, reason, time_ms) VALUES ($1, NULL, '', $2)",
      {key, {std::to_string(now_ms)}});
  transaction.Commit();
  return true;
}

std::vector<ListEntry> PostgresStore::List(ListKind kind) {
  const Lease lease(*this);
  const Result read = Run("List", "SELECT hash, reason, added_ms FROM list_entries WHERE kind = $1 ORDER BY hash",
                          {{kind == ListKind::allow ? "0" : "1"}});
  std::vector<ListEntry> entries;
  for (int row = 0; row < read.rows(); ++row) {
    entries.push_back({read.BytesAt(row, 0), kind, read.TextAt(row, 1), static_cast<uint64_t>(read.IntAt(row, 2))});
  }
  return entries;
}

namespace {
// FindAccount and ListAccounts fill Account by position, in this order.
constexpr const char* kAccountColumns = "name, role, password_hash, failed_logins, last_failure_ms, created_ms";
}  // namespace

// False when the name is taken, and the existing account is then left untouched. The failed-login
// fields of `account` are not stored; a new account starts with zeros.
bool PostgresStore::CreateAccount(const Account& account) {
  const Lease lease(*this);
  return Run("CreateAccount",
             "INSERT INTO accounts (name, role, password_hash, created_ms) VALUES ($1, $2, $3, $4) "
             "ON CONFLICT DO NOTHING",
             {{account.name}, {account.role}, {account.password_hash}, {std::to_string(account.created_ms)}})
             .changed() > 0;
}

std::optional<Account> PostgresStore::FindAccount(const std::string& name) {
  const Lease lease(*this);
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = $1";
  const Result read = Run("FindAccount", sql.c_str(), {{name}});
  if (read.rows() == 0) return std::nullopt;
  return Account{read.TextAt(0, 0), read.TextAt(0, 1), read.TextAt(0, 2), static_cast<uint32_t>(read.IntAt(0, 3)),
                 static_cast<uint64_t>(read.IntAt(0, 4)), static_cast<uint64_t>(read.IntAt(0, 5))};
}

std::vector<Account> PostgresStore::ListAccounts() {
  const Lease lease(*this);
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY name";
  const Result read = Run("ListAccounts", sql.c_str());
  std::vector<Account> accounts;
  for (int row = 0; row < read.rows(); ++row) {
    accounts.push_back({read.TextAt(row, 0), read.TextAt(row, 1), read.TextAt(row, 2),
                        static_cast<uint32_t>(read.IntAt(row, 3)), static_cast<uint64_t>(read.IntAt(row, 4)),
                        static_cast<uint64_t>(read.IntAt(row, 5))});
  }
  return accounts;
}

// Changes nothing for an unknown name and does not report it. Open sessions and the failed-login
// count stay as they are.
void PostgresStore::SetPasswordHash(const std::string& name, const std::string& password_hash) {
  const Lease lease(*this);
  Run("SetPasswordHash", "UPDATE accounts SET password_hash = $2 WHERE name = $1", {{name}, {password_hash}});
}

// Stores the count as given and adds nothing to it, so the caller does the counting, and 0 clears
// it.
void PostgresStore::SetFailedLogins(const std::string& name, uint32_t count, uint64_t last_failure_ms) {
  const Lease lease(*this);
  Run("SetFailedLogins", "UPDATE accounts SET failed_logins = $2, last_failure_ms = $3 WHERE name = $1",
      {{name}, {std::to_string(count)}, {std::to_string(last_failure_ms)}});
}

// Within a transaction that holds kAdminsLock: whether `name` exists, and
// whether it is the only admin.
PostgresStore::AdminCheck PostgresStore::CheckAdmins(const char* operation, const std::string& name) {
  // The count must come after the lock. With two admins being removed at once, the second call
  // waits, then counts 1 and is refused; counting first, both would see 2.
  Run(operation, "SELECT pg_advisory_xact_lock($1)", {{std::to_string(kAdminsLock)}});
  const Result read =
      Run(operation, "SELECT role, (SELECT COUNT(*) FROM accounts WHERE role = 'admin') FROM accounts WHERE name = $1",
          {{name}});
  if (read.rows() == 0) return {false, false};
  // An admin with a count of 1 is the only one; with 2 admins, or for an account of another role,
  // this is false.
  return {true, read.TextAt(0, 0) == "admin" && read.IntAt(0, 1) <= 1};
}

AccountChange PostgresStore::SetAccountRole(const std::string& name, const std::string& role) {
  const Lease lease(*this);
  Transaction transaction(*this, "SetAccountRole");
  const AdminCheck check = CheckAdmins("SetAccountRole", name);
  if (!check.exists) return AccountChange::unknown;
  // Giving the only admin the admin role again is allowed, as no admin is lost. The early returns
  // roll back, which also releases the lock.
  if (check.only_admin && role != "admin") return AccountChange::last_admin;
  Run("SetAccountRole", "UPDATE accounts SET role = $2 WHERE name = $1", {{name}, {role}});
  transaction.Commit();
  return AccountChange::done;
}

AccountChange PostgresStore::RemoveAccount(const std::string& name) {
  const Lease lease(*this);
  Transaction transaction(*this, "RemoveAccount");
  const AdminCheck check = CheckAdmins("RemoveAccount", name);
  if (!check.exists) return AccountChange::unknown;
  if (check.only_admin) return AccountChange::last_admin;
  // Sessions refer to accounts by name without a foreign key, so nothing removes them by itself.
  // Left behind, they would belong to any later account of the same name.
  Run("RemoveAccount", "DELETE FROM console_sessions WHERE account = $1", {{name}});
  Run("RemoveAccount", "DELETE FROM accounts WHERE name = $1", {{name}});
  transaction.Commit();
  return AccountChange::done;
}

void PostgresStore::CreateSession(const ConsoleSession& session) {
  const Lease lease(*this);
  // The digest is the primary key and there is no conflict clause, so a digest that is already
  // stored throws.
  Run("CreateSession",
      "INSERT INTO console_sessions (token_digest, account, csrf, created_ms, last_seen_ms) "
      "VALUES ($1, $2, $3, $4, $5)",
      {{session.token_digest}, {session.account}, {session.csrf}, {std::to_string(session.created_ms)},
       {std::to_string(session.last_seen_ms)}});
}

// Looks at no age: a session is returned as long as its row exists, and the caller compares
// last_seen_ms or clears old rows with DeleteSessions.
std::optional<ConsoleSession> PostgresStore::FindSession(const std::string& token_digest) {
  const Lease lease(*this);
  const Result read =
      Run("FindSession",
          "SELECT account, csrf, created_ms, last_seen_ms FROM console_sessions WHERE token_digest = $1",
          {{token_digest}});
  if (read.rows() == 0) return std::nullopt;
  return ConsoleSession{token_digest, read.TextAt(0, 0), read.TextAt(0, 1), static_cast<uint64_t>(read.IntAt(0, 2)),
                        static_cast<uint64_t>(read.IntAt(0, 3))};
}

void PostgresStore::TouchSession(const std::string& token_digest, uint64_t now_ms) {
  const Lease lease(*this);
  // Requests may finish out of order, and GREATEST keeps a late one from making the session look
  // older. A session deleted meanwhile is not brought back.
  Run("TouchSession",
      "UPDATE console_sessions SET last_seen_ms = GREATEST(last_seen_ms, $2) WHERE token_digest = $1",
      {{token_digest}, {std::to_string(now_ms)}});
}

void PostgresStore::DeleteSession(const std::string& token_digest) {
  const Lease lease(*this);
  Run("DeleteSession", "DELETE FROM console_sessions WHERE token_digest = $1", {{token_digest}});
}

void PostgresStore::DeleteSessions(uint64_t last_seen_ms, const std::string& account) {
  const Lease lease(*this);
  // Removes the sessions last seen before the given time and, when an account is named, all of
  // that account's as well. An empty account leaves only the age test; time 0 with an account
  // leaves only the account test.
  Run("DeleteSessions", "DELETE FROM console_sessions WHERE last_seen_ms < $1 OR (account = $2 AND $2 <> '')",
      {{std::to_string(last_seen_ms)}, {account}});
}

void PostgresStore::AppendAudit(const AuditRecord& record) {
  const Lease lease(*this);
  Run("AppendAudit", "INSERT INTO audit_log (time_ms, actor, action, target, detail) VALUES ($1, $2, $3, $4, $5)",
      {{std::to_string(record.time_ms)}, {record.actor}, {record.action}, {record.target}, {record.detail}});
}

// The newest `limit` records, newest first. They are ordered by id and not by time, so a clock set
// back does not reorder them.
std::vector<AuditRecord> PostgresStore::ListAudit(size_t limit) {
  const Lease lease(*this);
  const Result read = Run("ListAudit",
                          "SELECT time_ms, actor, action, target, detail FROM audit_log ORDER BY id DESC LIMIT $1",
                          {{std::to_string(limit)}});
  std::vector<AuditRecord> records;
  for (int row = 0; row < read.rows(); ++row) {
    records.push_back({static_cast<uint64_t>(read.IntAt(row, 0)), read.TextAt(row, 1), read.TextAt(row, 2),
                       read.TextAt(row, 3), read.TextAt(row, 4)});
  }
  return records;
}

std::optional<ListEntry> PostgresStore::ListEntryOf(const std::string& hash) {
  const Lease lease(*this);
  const Result read =
      Run("ListEntryOf", "SELECT kind, reason, added_ms FROM list_entries WHERE hash = $1", {{hash, true}});
  if (read.rows() == 0) return std::nullopt;
  return ListEntry{hash, read.IntAt(0, 0) == 0 ? ListKind::allow : ListKind::deny, read.TextAt(0, 1),
                   static_cast<uint64_t>(read.IntAt(0, 2))};
}

// Replaces a file's analyses as a whole: readers see the old set or the new one, never the gap
// between. An empty vector just clears them.
void PostgresStore::ReplaceAnalyses(const std::string& hash, const std::vector<AnalysisRecord>& records) {
  const Lease lease(*this);
  Transaction transaction(*this, "ReplaceAnalyses");
  Run("ReplaceAnalyses", "DELETE FROM analyses WHERE hash = $1", {{hash, true}});
  for (const AnalysisRecord& record : records) {
    // If two records share analyzer and match, the later one in the vector wins instead of failing
    // the transaction.
    Run("ReplaceAnalyses",
        "INSERT INTO analyses (hash, analyzer, match, outcome, verdict, detail, time_ms) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (hash, analyzer, match) DO UPDATE SET "
        "outcome = EXCLUDED.outcome, verdict = EXCLUDED.verdict, detail = EXCLUDED.detail, time_ms = EXCLUDED.time_ms",
        {{hash, true},
         {record.analyzer},
         {record.match},
         {std::to_string(static_cast<int>(record.outcome))},
         {record.verdict},
         {record.detail},
         {std::to_string(record.time_ms)}});
  }
  transaction.Commit();
}

std::vector<AnalysisRecord> PostgresStore::AnalysesOf(const std::string& hash) {
  const Lease lease(*this);
  const Result read = Run("AnalysesOf",
                          "SELECT analyzer, match, outcome, verdict, detail, time_ms FROM analyses WHERE hash = $1 "
                          "ORDER BY analyzer COLLATE \"C\", match COLLATE \"C\"",
                          {{hash, true}});
  std::vector<AnalysisRecord> records;
  for (int row = 0; row < read.rows(); ++row) {
    // The fields are set by position and differ from the column order: the outcome, column 2,
    // comes before the match, column 1.
    records.push_back({hash, read.TextAt(row, 0), static_cast<AnalysisOutcome>(read.IntAt(row, 2)),
                       read.TextAt(row, 1), read.TextAt(row, 3), read.TextAt(row, 4),
                       static_cast<uint64_t>(read.IntAt(row, 5))});
  }
  return records;
}

// Files still without a verdict whose highest analysis outcome is 0 and whose latest analysis is
// no newer than `before_ms`. With outcomes 0 and 0 at times 100 and 200, a file is returned for
// 200 but not for 150; with outcomes 0 and 1 it is not returned at all. A file without analyses
// has no row to join and is left out.
std::vector<std::string> PostgresStore::UnmatchedWaitingSince(uint64_t before_ms) {
  const Lease lease(*this);
  const Result read = Run("UnmatchedWaitingSince",
                          "SELECT a.hash FROM analyses a JOIN files f ON f.hash = a.hash WHERE f.verdict IS NULL "
                          "GROUP BY a.hash HAVING MAX(a.outcome) = 0 AND MAX(a.time_ms) <= $1 ORDER BY a.hash",
                          {{std::to_string(before_ms)}});
  std::vector<std::string> hashes;
  for (int row = 0; row < read.rows(); ++row) hashes.push_back(read.BytesAt(row, 0));
  return hashes;
}

}  // namespace pendra::server
