/*
 * Keeps one record per hash, created by the first query, submission or mark. A record alone does
 * not mean that the file is on the server: after a query only, on_server is still false.
 */
#include "tools/incident-server/hash_book.h"

#include <algorithm>

namespace zel::tools {

void HashBook::RecordQuery(const std::string& hash, const std::string& client_identity,
                           const std::string& path) {
  HashRecord& record = records_[hash];
  ++record.queries;
  record.client_identity = client_identity;
  if (std::find(record.paths.begin(), record.paths.end(), path) == record.paths.end()) {
    record.paths.push_back(path);
  }
}

void HashBook::RecordSubmission(const std::string& hash, Submission submission) {
  // Runs first so that the analysis start is set before the submission is counted.
  MarkOnServer(hash);
  HashRecord& record = records_[hash];
  ++record.submissions;
  record.last_submission = std::move(submission);
}

void HashBook::MarkOnServer(const std::string& hash) {
  HashRecord& record = records_[hash];
  // A file sent again keeps its analysis; restarting it would postpone
  // the verdict of every client that resubmits.
  if (record.on_server) return;
  record.on_server = true;
  // The steady clock times the analysis, unmoved by changes to the system time.
  record.analysis_started = std::chrono::steady_clock::now();
  record.analysis_start_time = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The pointer is good until Clear removes the record.
const HashRecord* HashBook::Find(const std::string& hash) const {
  const auto found = records_.find(hash);
  return found != records_.end() ? &found->second : nullptr;
}

}  // namespace zel::tools
