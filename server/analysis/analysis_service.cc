/*
 * Takes a file's hash through the hash lists and, if needed, the scanner, stores the results and
 * applies the verdict the policy draws from them. Enqueue does this on the pool's workers, while
 * Analyse can also be called directly and then lets exceptions reach its caller. Files that get no
 * verdict stay waiting; two sweeps go over them, one to apply the policy's verdict after a long
 * wait and one to queue them again.
 */
#include "server/analysis/analysis_service.h"

#include <exception>

#include "server/analysis/hash_lists.h"
#include "server/protocol/hex_text.h"

namespace pendra::server {

AnalysisService::AnalysisService(Store& store, std::vector<std::unique_ptr<Analyzer>> analyzers,
                                 SamplePath sample_path, ApplyVerdict apply, AnalysisOptions options,
                                 std::function<uint64_t()> now_ms)
    : AnalysisService(store,
                      std::make_unique<InProcessScanner>(std::move(analyzers), options.time_limit_ms,
                                                         options.max_sample_bytes),
                      std::move(sample_path), std::move(apply), options, std::move(now_ms)) {}

AnalysisService::AnalysisService(Store& store, std::unique_ptr<SampleScanner> scanner, SamplePath sample_path,
                                 ApplyVerdict apply, AnalysisOptions options, std::function<uint64_t()> now_ms)
    : store_(store),
      scanner_(std::move(scanner)),
      sample_path_(std::move(sample_path)),
      apply_(std::move(apply)),
      options_(options),
      now_ms_(std::move(now_ms)),
      pool_(std::make_unique<AnalysisPool>(options.workers, options.queue_capacity)) {}

// The pool goes first: its jobs use this object, and the reset waits for the running ones while
// the other members still exist.
AnalysisService::~AnalysisService() { pool_.reset(); }

bool AnalysisService::Enqueue(const std::string& hash) {
  return pool_->Submit([this, hash] {
    try {
      Analyse(hash);
    } catch (const std::exception& e) {
      // The store did not answer: the file stays waiting for an analyst,
      // which is what a missing analysis means.
      if (options_.log) options_.log("analysis of " + ToHex(hash) + " not finished: " + e.what());
    }
  });
}

PolicyDecision AnalysisService::Analyse(const std::string& hash) {
  std::vector<AnalysisRecord> results{CheckHashLists(store_, hash)};
  // A hash list match settles the file without its sample being read; otherwise the scanner's
  // records follow the hash list's.
  if (results.front().outcome != AnalysisOutcome::match && !scanner_->empty()) {
    for (AnalysisRecord& record : scanner_->Scan(sample_path_(hash))) results.push_back(std::move(record));
  }
  const uint64_t now = now_ms_();
  for (AnalysisRecord& record : results) {
    record.hash = hash;
    record.time_ms = now;
  }
  // Stored before the verdict is applied, so if the store throws, no verdict goes out without its
  // records.
  store_.ReplaceAnalyses(hash, results);
  PolicyDecision decision = DecideVerdict(results);
  if (decision.verdict) apply_(hash, *decision.verdict, decision.by, decision.why);
  return decision;
}

size_t AnalysisService::CleanWaitingFiles() {
  if (options_.policy.auto_clean_after_ms == 0) return 0;
  const uint64_t now = now_ms_();
  // The times are unsigned: with now at 1000 and a wait of 5000 the subtraction below would wrap
  // to a huge time.
  if (now < options_.policy.auto_clean_after_ms) return 0;
  size_t cleaned = 0;
  for (const std::string& hash : store_.UnmatchedWaitingSince(now - options_.policy.auto_clean_after_ms)) {
    const PolicyDecision decision = DecideAfterWaiting(options_.policy, options_.policy.auto_clean_after_ms);
    // Counts only the files for which apply_ reports success.
    if (decision.verdict && apply_(hash, *decision.verdict, decision.by, decision.why)) ++cleaned;
  }
  return cleaned;
}

size_t AnalysisService::AnalyseWaitingFilesAgain() {
  size_t queued = 0;
  for (const FileRecord& file : store_.ListFiles()) {
    // A refused file is not counted, and the loop goes on, since a worker may free a place in the
    // meantime.
    if (!file.verdict && Enqueue(file.hash)) ++queued;
  }
  return queued;
}

void AnalysisService::ReloadRules() {
  scanner_->Reload();
}

}  // namespace pendra::server
