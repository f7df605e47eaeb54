// The embedded engine: one SQLite database file in WAL mode, which readers
// and a writer of several processes share; writers wait for each other up
// to a bound instead of failing at once. The schema is migrated to the
// newest version when the store opens.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/store/sighting_batch.h"
#include "server/store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pendra::server {

class SqliteStore final : public Store {
 public:
  // Opens (creating it if missing) the database file at `path` (UTF-8).
  // Throws zel::exceptions::error when it cannot be opened or migrated.
  explicit SqliteStore(const std::string& path);
  ~SqliteStore() override;

  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<FileRecord> FindFile(const std::string& hash) override;
  std::vector<FileRecord> ListFiles() override;
  WaitingFiles ListWaitingFiles(size_t limit, size_t offset) override;
  void RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                      std::optional<Verdict> answered) override;
  void AddHeldQueries(const std::vector<HeldQueries>& held) override;
  std::vector<Sighting> SightingsOf(const std::string& hash) override;
  FileRecord RecordSubmission(const SubmissionRecord& submission, uint64_t now_ms) override;
  std::vector<SubmissionRecord> SubmissionsOf(const std::string& hash) override;
  bool SetVerdict(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                  uint64_t now_ms) override;
  bool SetVerdictIfUnset(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                         uint64_t now_ms) override;
  std::vector<VerdictChange> VerdictHistory(const std::string& hash) override;
  void PutOnList(const std::string& hash, ListKind kind, const std::string& reason, uint64_t now_ms) override;
  bool RemoveFromLists(const std::string& hash, uint64_t now_ms) override;
  std::vector<ListEntry> List(ListKind kind) override;
  ListChanges ListChangesAfter(uint64_t cursor, size_t limit) override;
  EndpointAccess AdmitEndpoint(const std::string& identity, uint64_t now_ms) override;
  bool SetEndpointRevoked(const std::string& identity, bool revoked, const std::string& reason,
                          uint64_t now_ms) override;
  void ConfirmRulesCursor(const std::string& identity, uint64_t cursor, uint64_t now_ms) override;
  QueryFacts AdmitAndFindFile(const std::string& identity, const std::string& hash, uint64_t now_ms) override;
  std::optional<EndpointRecord> FindEndpoint(const std::string& identity) override;
  std::vector<EndpointRecord> ListEndpoints() override;
  std::vector<Sighting> SightingsBy(const std::string& endpoint) override;
  std::optional<ListEntry> ListEntryOf(const std::string& hash) override;
  void ReplaceAnalyses(const std::string& hash, const std::vector<AnalysisRecord>& records) override;
  std::vector<AnalysisRecord> AnalysesOf(const std::string& hash) override;
  std::vector<std::string> UnmatchedWaitingSince(uint64_t before_ms) override;
  int SchemaVersion() override;
  bool CreateAccount(const Account& account) override;
  std::optional<Account> FindAccount(const std::string& name) override;
  std::vector<Account> ListAccounts() override;
  void SetPasswordHash(const std::string& name, const std::string& password_hash) override;
  void SetFailedLogins(const std::string& name, uint32_t count, uint64_t last_failure_ms) override;
  AccountChange SetAccountRole(const std::string& name, const std::string& role) override;
  AccountChange RemoveAccount(const std::string& name) override;
  void CreateSession(const ConsoleSession& session) override;
  std::optional<ConsoleSession> FindSession(const std::string& token_digest) override;
  void TouchSession(const std::string& token_digest, uint64_t now_ms) override;
  void DeleteSession(const std::string& token_digest) override;
  void DeleteSessions(uint64_t last_seen_ms, const std::string& account) override;
  void AppendAudit(const AuditRecord& record) override;
  std::vector<AuditRecord> ListAudit(size_t limit) override;

 private:
  class Statement;
  struct KeptStatement {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
  };
  using KeptStatements = std::unordered_map<std::string, KeptStatement>;
  // A connection for reads alone, with its own kept statements.
  struct Reader {
    sqlite3* db = nullptr;
    KeptStatements statements;
    ~Reader();
  };
  class ReaderLease;
  void FinalizeKept();
  void Execute(const char* operation, const char* sql);
  void Migrate();
  struct AdminCheck {
    bool exists = false;
    bool only_admin = false;  // it is the one admin left
  };
  AdminCheck CheckAdmins(const char* operation, const std::string& name);
  bool ChangeVerdictLocked(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                          uint64_t now_ms, bool only_if_unset);
  std::optional<FileRecord> FindFileLocked(const std::string& hash);
  // The file's own row, without its names and signers.
  static std::optional<FileRecord> FileRowOn(sqlite3* db, KeptStatements& statements, const std::string& hash);
  static std::optional<FileRecord> FindFileOn(sqlite3* db, KeptStatements& statements, const std::string& hash);
  void EnrollLocked(const std::string& identity, uint64_t now_ms);
  void WriteSightings(const std::vector<PendingSighting>& batch);
  static EndpointRecord EndpointAt(const Statement& read);

  std::mutex mutex_;  // one connection, used by one thread at a time
  sqlite3* db_ = nullptr;
  std::string path_;
  // By their text; used under mutex_ (or while constructing).
  KeptStatements statements_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Reader>> readers_;  // idle ones
  SightingBatch sightings_;
};

}  // namespace pendra::server
