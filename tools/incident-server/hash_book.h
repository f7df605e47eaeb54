// What the incident server knows about each hash it was asked about or
// sent: whether the file is on the server and since when it is analysed,
// how often it was submitted and queried, and what the last requests
// carried, so that tests can check what their clients sent.
//
// A plain value type, not synchronised; the server guards it with its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel::tools {

// The metadata of an accepted submission; the file's bytes are not kept.
struct Submission {
  std::string file_name;
  uint64_t file_size = 0;
  std::string signer;
  bool has_content = false;
  uint64_t content_size = 0;
};

struct HashRecord {
  bool on_server = false;
  // Valid while on_server: when the analysis started, on the server's
  // steady clock (for its timing) and in milliseconds since 1970 (as sent).
  std::chrono::steady_clock::time_point analysis_started{};
  uint64_t analysis_start_time = 0;
  uint32_t submissions = 0;
  uint32_t queries = 0;
  std::string client_identity;     // of the last result query
  std::vector<std::string> paths;  // request paths of the result queries, each once
  std::optional<Submission> last_submission;
};

class HashBook {
 public:
  // A result query for `hash` (raw bytes) arrived.
  void RecordQuery(const std::string& hash, const std::string& client_identity,
                   const std::string& path);
  // An accepted submission; the first one puts the file on the server.
  void RecordSubmission(const std::string& hash, Submission submission);
  // Puts the file on the server without a submission; the analysis starts
  // now unless it already runs.
  void MarkOnServer(const std::string& hash);

  // Null for a hash the server has never seen.
  const HashRecord* Find(const std::string& hash) const;
  const std::map<std::string, HashRecord>& records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  std::map<std::string, HashRecord> records_;
};

}  // namespace zel::tools
