// What runs the content analyzers over one received sample: in this
// process (InProcessScanner) or in worker processes (AnalysisWorkers).
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/analyzer.h"

namespace pendra::server {

class SampleScanner {
 public:
  virtual ~SampleScanner() = default;
  // The records of every content analyzer, in their order, for the sample
  // at `path` (a missing, unreadable or too large sample is a failure of
  // each). Leaves the hash and the time for the caller to fill.
  virtual std::vector<AnalysisRecord> Scan(const std::string& path) = 0;
  // Loads the analyzers' rules again; throws zel::exceptions::error naming
  // what failed, the rules in use kept.
  virtual void Reload() = 0;
  // True when there is no content analyzer at all.
  virtual bool empty() const = 0;
};

// A failed analysis of `analyzer` for `why`.
AnalysisRecord AnalysisFailure(const std::string& analyzer, const std::string& why);

// The detail of an analysis that an allocation beyond the memory limit
// stopped, followed by what ran out.
constexpr char kMemoryLimitDetail[] = "memory limit";

// Reads the sample at `path` (at most `max_sample_bytes`) once and runs
// each analyzer over it, handing each analyzer's records to `each` as soon
// as it has them. An allocation that fails on the way (the worker's memory
// limit) is that analyzer's failure, and the scan goes on; true then.
bool ScanSampleFile(const std::vector<std::unique_ptr<Analyzer>>& analyzers, const std::string& path,
                    uint64_t time_limit_ms, uint64_t max_sample_bytes,
                    const std::function<void(std::vector<AnalysisRecord>)>& each);

// The analyzers in the calling thread: a fault of an engine is the
// process's.
class InProcessScanner final : public SampleScanner {
 public:
  InProcessScanner(std::vector<std::unique_ptr<Analyzer>> analyzers, uint64_t time_limit_ms,
                   uint64_t max_sample_bytes);
  std::vector<AnalysisRecord> Scan(const std::string& path) override;
  void Reload() override;
  bool empty() const override { return analyzers_.empty(); }

 private:
  const std::vector<std::unique_ptr<Analyzer>> analyzers_;
  const uint64_t time_limit_ms_;
  const uint64_t max_sample_bytes_;
};

}  // namespace pendra::server
