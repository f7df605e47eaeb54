// What pendra-server remembers: the files its endpoints asked about or sent,
// who saw them, the verdicts and how they changed, and the allow and deny
// lists. One interface, one implementation per database engine; every
// engine passes the same suite (store_test.cc).
//
// Hashes are the raw 32 bytes of a SHA-256; times are milliseconds since
// 1970, given by the caller, so that the store itself reads no clock.
// Implementations are safe to call from any thread, and several processes
// may open the same database.
// Failures of the engine throw zel::exceptions::error naming the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pendra::server {

// The schema version every engine migrates to; each engine's list of
// migrations has this many steps.
constexpr int kNewestSchemaVersion = 3;

// The classification values of the incident service: 0 undetermined,
// 1 clean, 2 malicious.
using Verdict = int32_t;

struct FileRecord {
  std::string hash;
  uint64_t first_seen_ms = 0;   // first submission (or first verdict)
  uint64_t size = 0;            // as the last submission announced it
  std::vector<std::string> names;    // each once, in the order first seen
  std::vector<std::string> signers;  // each once, non-empty ones only
  uint32_t submissions = 0;
  std::optional<Verdict> verdict;
  std::string verdict_source;   // who or what set it ("admin", ...)
  uint64_t verdict_time_ms = 0;
};

struct SubmissionRecord {
  std::string hash;
  std::string file_name;
  uint64_t file_size = 0;
  std::string signer;
  uint64_t content_size = 0;  // 0: the request carried no content
};

struct Sighting {
  std::string hash;
  std::string endpoint;  // the client identity of the result query
  uint64_t first_ms = 0;
  uint64_t last_ms = 0;
  uint64_t queries = 0;
  // The verdict the last answer gave this endpoint: what it enforces.
  std::optional<Verdict> fetched_verdict;
};

struct VerdictChange {
  std::string hash;
  std::optional<Verdict> old_verdict;
  Verdict new_verdict = 0;
  std::string by;
  std::string reason;
  uint64_t time_ms = 0;
};

enum class ListKind { allow, deny };

// What one analyzer found in one file. `outcome` never changes its
// numbers: they are stored.
enum class AnalysisOutcome { no_match = 0, match = 1, failed = 2, timed_out = 3 };

struct AnalysisRecord {
  std::string hash;
  std::string analyzer;  // "yara", "clamav", "hash-list"
  AnalysisOutcome outcome = AnalysisOutcome::no_match;
  std::string match;     // the rule, signature or list that matched
  // What the match asks for: "malicious", "suspicious", "clean" or empty.
  std::string verdict;
  std::string detail;    // why it failed, or what else it said
  uint64_t time_ms = 0;
};

struct ListEntry {
  std::string hash;
  ListKind kind = ListKind::allow;
  std::string reason;
  uint64_t added_ms = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // The file, or nullopt for a hash that was never submitted nor given a
  // verdict (queries alone do not make a file known).
  virtual std::optional<FileRecord> FindFile(const std::string& hash) = 0;
  // All known files, ordered by hash.
  virtual std::vector<FileRecord> ListFiles() = 0;

  // A result query for `hash` from `endpoint`, answered with `answered`
  // (nullopt: no verdict): adds to its sighting.
  virtual void RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                              std::optional<Verdict> answered) = 0;
  // The sightings of `hash`, ordered by endpoint.
  virtual std::vector<Sighting> SightingsOf(const std::string& hash) = 0;

  // An accepted submission: makes the file known (first seen now unless it
  // was known), adds the name and signer to those seen, counts it, and
  // returns the file as it is afterwards. All in one transaction.
  virtual FileRecord RecordSubmission(const SubmissionRecord& submission, uint64_t now_ms) = 0;
  // The submissions of `hash`, oldest first.
  virtual std::vector<SubmissionRecord> SubmissionsOf(const std::string& hash) = 0;

  // Sets the verdict (making the file known if it was not) and appends the
  // change, old to new, with who made it and why, in one transaction. A
  // verdict equal to the current one changes nothing and returns false.
  virtual bool SetVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                          const std::string& reason, uint64_t now_ms) = 0;
  // As SetVerdict, but only for a file without a verdict: an automatic
  // verdict never overrides one already given (by an analyst or another
  // node). False when the file had one.
  virtual bool SetVerdictIfUnset(const std::string& hash, Verdict verdict, const std::string& by,
                                 const std::string& reason, uint64_t now_ms) = 0;
  // The changes of `hash`, oldest first.
  virtual std::vector<VerdictChange> VerdictHistory(const std::string& hash) = 0;

  // Puts `hash` on one list, replacing an entry on the other: a file is
  // never allowed and denied at once.
  virtual void PutOnList(const std::string& hash, ListKind kind, const std::string& reason, uint64_t now_ms) = 0;
  // False when `hash` was on no list.
  virtual bool RemoveFromLists(const std::string& hash) = 0;
  // The entries of one list, ordered by hash.
  virtual std::vector<ListEntry> List(ListKind kind) = 0;

  // The list entry of `hash`, if it is on one.
  virtual std::optional<ListEntry> ListEntryOf(const std::string& hash) = 0;

  // Replaces the analysis results of `hash` by `records` (all of one
  // run, each with that hash), in one transaction.
  virtual void ReplaceAnalyses(const std::string& hash, const std::vector<AnalysisRecord>& records) = 0;
  // The results of the last run on `hash`, ordered by analyzer and match.
  virtual std::vector<AnalysisRecord> AnalysesOf(const std::string& hash) = 0;
  // Files without a verdict whose last analysis found nothing and did not
  // fail, finished at or before `before_ms`: those that automatic cleaning
  // may take. Ordered by hash.
  virtual std::vector<std::string> UnmatchedWaitingSince(uint64_t before_ms) = 0;

  // The schema version the database is at after the migrations ran.
  virtual int SchemaVersion() = 0;
};

}  // namespace pendra::server
