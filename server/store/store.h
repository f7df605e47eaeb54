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

// Result queries of one endpoint for one file that a node answered without
// writing each (they told nothing new), added to its sighting later.
struct HeldQueries {
  std::string hash;
  std::string endpoint;
  uint64_t queries = 0;
  uint64_t last_ms = 0;  // the latest of them
};

struct VerdictChange {
  std::string hash;
  std::optional<Verdict> old_verdict;
  Verdict new_verdict = 0;
  std::string by;
  std::string reason;
  uint64_t time_ms = 0;
};

// The schema version every engine's migrations reach.
inline constexpr int kSchemaVersion = 5;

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

// One change of the lists, as endpoints fetch them in order: a file put on
// a list (replacing whatever it was on) or, without a kind, taken off both.
struct ListChange {
  uint64_t seq = 0;  // increasing; the cursor an endpoint confirms
  std::string hash;
  std::optional<ListKind> kind;  // nullopt: removed from the lists
  std::string reason;
  uint64_t time_ms = 0;
};

struct ListChanges {
  std::vector<ListChange> changes;  // oldest first
  uint64_t newest = 0;              // the seq of the newest change of all; 0: none yet
};

// An endpoint, enrolled at its first contact with the fleet token; the
// identity is the client identity the module sends.
struct EndpointRecord {
  std::string identity;
  uint64_t enrolled_ms = 0;
  uint64_t last_seen_ms = 0;
  std::optional<uint64_t> revoked_ms;  // set: refused until restored
  std::string revoked_reason;
  // The list changes up to here it confirmed applying.
  uint64_t rules_cursor = 0;
  uint64_t rules_confirmed_ms = 0;
};

enum class EndpointAccess { admitted, revoked };

// What a result query reads: the endpoint's access and the file.
struct QueryFacts {
  EndpointAccess access = EndpointAccess::admitted;
  // Unset for a revoked endpoint. Without its names and signers, which no
  // answer carries.
  std::optional<FileRecord> file;
};

// An endpoint's last_seen_ms is written again only when it is older than
// this, so that a query is not one more write for each endpoint.
inline constexpr uint64_t kLastSeenResolutionMs = 60000;

// A console account. The role is "viewer", "analyst" or "admin"; the
// password is kept only as its Argon2id string.
struct Account {
  std::string name;
  std::string role;
  std::string password_hash;
  uint32_t failed_logins = 0;  // failures in a row
  uint64_t last_failure_ms = 0;
  uint64_t created_ms = 0;
};

// A signed-in console session, found by the digest of its cookie's token.
struct ConsoleSession {
  std::string token_digest;
  std::string account;
  std::string csrf;  // the token its forms must send back
  uint64_t created_ms = 0;
  uint64_t last_seen_ms = 0;
};

// What a change of an account came to. A change that would leave no
// admin is refused, so that the console always has someone to manage it.
enum class AccountChange { done, unknown, last_admin };

// One line of the audit log: who did what to what, and when.
struct AuditRecord {
  uint64_t time_ms = 0;
  std::string actor;   // an account name, "admin-api", or an analyzer
  std::string action;  // "login", "login refused", "verdict", "list", ...
  std::string target;  // a hash in hex, an account, or empty
  std::string detail;
};

struct WaitingFiles {
  std::vector<FileRecord> files;
  uint64_t total = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // The file, or nullopt for a hash that was never submitted nor given a
  // verdict (queries alone do not make a file known).
  virtual std::optional<FileRecord> FindFile(const std::string& hash) = 0;
  // All known files, ordered by hash.
  virtual std::vector<FileRecord> ListFiles() = 0;
  // A page of the files without a verdict, newest first (then by hash):
  // at most `limit` of them after the first `offset`, and how many there
  // are in all.
  virtual WaitingFiles ListWaitingFiles(size_t limit, size_t offset) = 0;

  // A result query for `hash` from `endpoint`, answered with `answered`
  // (nullopt: no verdict): adds to its sighting.
  virtual void RecordSighting(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                              std::optional<Verdict> answered) = 0;
  // Adds held queries to sightings already recorded, in one transaction:
  // their count and last time, nothing else (the verdict an endpoint was
  // told is written by RecordSighting alone). A sighting not recorded
  // yet is left alone.
  virtual void AddHeldQueries(const std::vector<HeldQueries>& held) = 0;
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
  virtual bool RemoveFromLists(const std::string& hash, uint64_t now_ms) = 0;
  // The entries of one list, ordered by hash.
  virtual std::vector<ListEntry> List(ListKind kind) = 0;

  // The changes after `cursor`, at most `limit` of them, and the newest seq.
  // PutOnList and RemoveFromLists append them in their own transaction.
  virtual ListChanges ListChangesAfter(uint64_t cursor, size_t limit) = 0;

  // A contact from `identity`: enrolls it when it is new, and notes when it
  // was last seen (to kLastSeenResolutionMs) unless it is revoked. Writes
  // nothing for a known endpoint seen within that time.
  virtual EndpointAccess AdmitEndpoint(const std::string& identity, uint64_t now_ms) = 0;
  // Revokes (or, with `revoked` false, restores) the endpoint, enrolling it
  // first when it never made contact, so that an identity can be refused
  // before it comes. False when it already was in that state.
  virtual bool SetEndpointRevoked(const std::string& identity, bool revoked, const std::string& reason,
                                  uint64_t now_ms) = 0;
  // Records that `identity` applied the list changes up to `cursor` (which
  // may be lower than before: an endpoint that lost its own store starts
  // again). Enrolls the endpoint when it is new.
  virtual void ConfirmRulesCursor(const std::string& identity, uint64_t cursor, uint64_t now_ms) = 0;
  // AdmitEndpoint(identity) and then, unless it is revoked, FindFile(hash)
  // without the names and signers: one read for a known endpoint seen
  // lately, where the engine allows.
  virtual QueryFacts AdmitAndFindFile(const std::string& identity, const std::string& hash, uint64_t now_ms) = 0;
  virtual std::optional<EndpointRecord> FindEndpoint(const std::string& identity) = 0;
  // Ordered by identity.
  virtual std::vector<EndpointRecord> ListEndpoints() = 0;
  // The sightings by one endpoint, ordered by hash: what it was told.
  virtual std::vector<Sighting> SightingsBy(const std::string& endpoint) = 0;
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

  // Console accounts. False when the name is taken.
  virtual bool CreateAccount(const Account& account) = 0;
  virtual std::optional<Account> FindAccount(const std::string& name) = 0;
  // All accounts, ordered by name.
  virtual std::vector<Account> ListAccounts() = 0;
  // Changes nothing for an unknown name.
  virtual void SetPasswordHash(const std::string& name, const std::string& password_hash) = 0;
  virtual void SetFailedLogins(const std::string& name, uint32_t count, uint64_t last_failure_ms) = 0;
  // Gives the account another role; refused (last_admin) when it is the
  // only admin and the role is not admin. The check and the change are one
  // transaction, so that two admins demoting each other at once cannot
  // both succeed.
  virtual AccountChange SetAccountRole(const std::string& name, const std::string& role) = 0;
  // Removes the account and ends its sessions, in one transaction; refused
  // (last_admin) for the only admin.
  virtual AccountChange RemoveAccount(const std::string& name) = 0;

  // Console sessions; a digest is a session's key.
  virtual void CreateSession(const ConsoleSession& session) = 0;
  virtual std::optional<ConsoleSession> FindSession(const std::string& token_digest) = 0;
  virtual void TouchSession(const std::string& token_digest, uint64_t now_ms) = 0;
  virtual void DeleteSession(const std::string& token_digest) = 0;
  // Ends every session not seen since `last_seen_ms` (expiry), or every
  // session of `account` when it is not empty (a password change).
  virtual void DeleteSessions(uint64_t last_seen_ms, const std::string& account) = 0;

  // The audit log: appended to, read newest first, at most `limit` lines.
  virtual void AppendAudit(const AuditRecord& record) = 0;
  virtual std::vector<AuditRecord> ListAudit(size_t limit) = 0;
};

}  // namespace pendra::server
