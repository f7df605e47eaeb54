// The engine for more than one node: PostgreSQL through libpq, a small
// pool of connections per store, so that a node's requests do not wait on
// each other's round trips. Nodes share the database; every operation that
// writes more than one row is one transaction, and the migrations run
// under an advisory lock, so that nodes starting together migrate once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "server/store/store.h"

struct pg_conn;
struct pg_result;

namespace pendra::server {

class PostgresStore final : public Store {
 public:
  // `conninfo` is a libpq connection string or URI
  // ("postgresql://user@host:port/db"). Throws zel::exceptions::error when
  // the database cannot be reached or migrated.
  explicit PostgresStore(const std::string& conninfo);
  ~PostgresStore() override;

  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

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
  class Result;
  class Transaction;
  class Lease;
  using Prepared = std::unordered_map<const char*, std::string>;
  // Enough for a node's workers to overlap their round trips, few enough
  // that three nodes stay far below the server's max_connections.
  static constexpr size_t kMaxConnections = 8;
  // A parameter: bytes sent as binary (a hash) or as text.
  struct Param {
    std::string value;
    bool binary = false;
    bool null = false;
  };
  Result Run(const char* operation, const char* sql, const std::vector<Param>& params = {});
  void Migrate();
  struct AdminCheck {
    bool exists = false;
    bool only_admin = false;  // it is the one admin left
  };
  AdminCheck CheckAdmins(const char* operation, const std::string& name);
  pg_conn* Open();
  bool ChangeVerdictLocked(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                          uint64_t now_ms, bool only_if_unset);
  std::optional<FileRecord> FindFileLocked(const std::string& hash);
  static EndpointRecord EndpointAt(const Result& read, int row);

  const std::string conninfo_;
  // A libpq connection serves one thread at a time: each is leased.
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<pg_conn*> idle_;
  size_t open_ = 0;  // idle and leased
  // Per connection, the statements prepared on it, by their text's
  // address; each map used only by the connection's lessee.
  std::unordered_map<pg_conn*, std::unique_ptr<Prepared>> prepared_;
};

}  // namespace pendra::server
