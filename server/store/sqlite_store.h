// The embedded engine: one SQLite database file in WAL mode, which readers
// and a writer of several processes share; writers wait for each other up
// to a bound instead of failing at once. The schema is migrated to the
// newest version when the store opens.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/store/store.h"

struct sqlite3;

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
  void RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                      std::optional<Verdict> answered) override;
  std::vector<Sighting> SightingsOf(const std::string& hash) override;
  FileRecord RecordSubmission(const SubmissionRecord& submission, uint64_t now_ms) override;
  std::vector<SubmissionRecord> SubmissionsOf(const std::string& hash) override;
  bool SetVerdict(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                  uint64_t now_ms) override;
  bool SetVerdictIfUnset(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                         uint64_t now_ms) override;
  std::vector<VerdictChange> VerdictHistory(const std::string& hash) override;
  void PutOnList(const std::string& hash, ListKind kind, const std::string& reason, uint64_t now_ms) override;
  bool RemoveFromLists(const std::string& hash) override;
  std::vector<ListEntry> List(ListKind kind) override;
  std::optional<ListEntry> ListEntryOf(const std::string& hash) override;
  void ReplaceAnalyses(const std::string& hash, const std::vector<AnalysisRecord>& records) override;
  std::vector<AnalysisRecord> AnalysesOf(const std::string& hash) override;
  std::vector<std::string> UnmatchedWaitingSince(uint64_t before_ms) override;
  int SchemaVersion() override;

 private:
  class Statement;
  void Execute(const char* operation, const char* sql);
  void Migrate();
  bool ChangeVerdictLocked(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason,
                          uint64_t now_ms, bool only_if_unset);
  std::optional<FileRecord> FindFileLocked(const std::string& hash);

  std::mutex mutex_;  // one connection, used by one thread at a time
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace pendra::server
