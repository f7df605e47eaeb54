// The analysis of received files: for each, the hash lists first, then
// the sample (when the server has it) through every content analyzer, the
// results kept in the store, and the verdict policy's decision handed to
// `apply` (which sets it, if the file has none yet, and tells endpoints).
// A sample over `max_sample_bytes`, or a file without a sample, is
// recorded as a failed analysis for each content analyzer: never clean.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/analysis/analysis_pool.h"
#include "server/analysis/analyzer.h"
#include "server/analysis/sample_scanner.h"
#include "server/analysis/verdict_policy.h"
#include "server/store/store.h"

namespace pendra::server {

struct AnalysisOptions {
  size_t workers = 2;
  size_t queue_capacity = 1024;
  uint64_t time_limit_ms = 30000;  // per analyzer and sample
  // Samples larger than this are not analysed (the memory one analysis
  // may take grows with it).
  uint64_t max_sample_bytes = 64u << 20;
  VerdictPolicy policy;
  // Told why a queued analysis could not finish; empty: quiet.
  std::function<void(const std::string& line)> log;
};

class AnalysisService {
 public:
  // Sets `verdict` on `hash` by `by` for `why` unless it has one; true when
  // it did.
  using ApplyVerdict =
      std::function<bool(const std::string& hash, Verdict verdict, const std::string& by, const std::string& why)>;
  // The path of the sample of `hash`, whether or not it exists.
  using SamplePath = std::function<std::string(const std::string& hash)>;

  // The analyzers run in the calling thread (InProcessScanner).
  AnalysisService(Store& store, std::vector<std::unique_ptr<Analyzer>> analyzers, SamplePath sample_path,
                  ApplyVerdict apply, AnalysisOptions options, std::function<uint64_t()> now_ms);
  // The analyzers run by `scanner`, such as AnalysisWorkers.
  AnalysisService(Store& store, std::unique_ptr<SampleScanner> scanner, SamplePath sample_path, ApplyVerdict apply,
                  AnalysisOptions options, std::function<uint64_t()> now_ms);
  ~AnalysisService();

  // Queues the analysis of `hash`; false when the queue is full.
  bool Enqueue(const std::string& hash);
  // Analyses `hash` on the calling thread and returns the policy's
  // decision (also applied).
  PolicyDecision Analyse(const std::string& hash);
  // Cleans the files whose analysis found nothing at least
  // auto_clean_after ago; returns how many were cleaned.
  size_t CleanWaitingFiles();
  // Reloads every analyzer's rules; throws the first failure (the rules of
  // that analyzer, and of those after it, stay as they were).
  void ReloadRules();
  // Queues every file still without a verdict for analysis again, so that
  // new rules reach the files that wait; returns how many were queued
  // (those the queue cannot take wait for the next reload or an analyst).
  size_t AnalyseWaitingFilesAgain();

  const AnalysisOptions& options() const { return options_; }

 private:
  Store& store_;
  const std::unique_ptr<SampleScanner> scanner_;
  const SamplePath sample_path_;
  const ApplyVerdict apply_;
  const AnalysisOptions options_;
  const std::function<uint64_t()> now_ms_;
  std::unique_ptr<AnalysisPool> pool_;  // last: its workers use the rest
};

}  // namespace pendra::server
