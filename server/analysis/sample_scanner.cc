/*
 * Reads a sample into memory once and passes the same bytes to each analyzer in list order,
 * handing every batch of records to a callback. ScanSampleFile does this work; InProcessScanner
 * holds the analyzers and limits and gathers the batches into one vector. A sample that cannot be
 * read becomes one failed record per analyzer. Of the exceptions, only std::bad_alloc is turned
 * into a record; others pass to the caller.
 */
#include "server/analysis/sample_scanner.h"

#include <new>

#include "server/analysis/whole_file.h"

namespace pendra::server {

AnalysisRecord AnalysisFailure(const std::string& analyzer, const std::string& why) {
  AnalysisRecord record;
  record.analyzer = analyzer;
  record.outcome = AnalysisOutcome::failed;
  record.detail = why;
  return record;
}

bool ScanSampleFile(const std::vector<std::unique_ptr<Analyzer>>& analyzers, const std::string& path,
                    uint64_t time_limit_ms, uint64_t max_sample_bytes,
                    const std::function<void(std::vector<AnalysisRecord>)>& each) {
  bool out_of_memory = false;
  const auto memory_failure = [&](const Analyzer& analyzer, const std::string& what) {
    out_of_memory = true;
    // Made of short literals: little to allocate right after a failure.
    each({AnalysisFailure(analyzer.name(), std::string(kMemoryLimitDetail) + ": " + what)});
  };
  WholeFile sample;
  try {
    sample = ReadWholeFile(path, max_sample_bytes);
  } catch (const std::bad_alloc&) {
    // With no bytes to scan, every analyzer still gets its own failed record, so none is missing
    // from the results.
    for (const std::unique_ptr<Analyzer>& analyzer : analyzers) memory_failure(*analyzer, "reading the sample");
    return true;
  }
  for (const std::unique_ptr<Analyzer>& analyzer : analyzers) {
    switch (sample.outcome) {
      case WholeFileOutcome::read:
        try {
          std::vector<AnalysisRecord> records = analyzer->Scan(sample.bytes, time_limit_ms);
          for (const AnalysisRecord& record : records) {
            // rfind from position 0 is a prefix test. An analyzer may catch its own allocation
            // failure and return it as a record, as YaraAnalyzer does with "memory limit: the YARA
            // scan ran out of memory", so the flag has to be set from the text too.
            if (record.outcome == AnalysisOutcome::failed && record.detail.rfind(kMemoryLimitDetail, 0) == 0) {
              out_of_memory = true;
            }
          }
          // The callback runs inside the try, so a std::bad_alloc it throws also becomes this
          // analyzer's failure.
          each(std::move(records));
        } catch (const std::bad_alloc&) {
          memory_failure(*analyzer, "the scan ran out of memory");
        }
        break;
      case WholeFileOutcome::missing:
        each({AnalysisFailure(analyzer->name(), "no sample: the submissions carried no content")});
        break;
      case WholeFileOutcome::too_large:
        each({AnalysisFailure(analyzer->name(), "the sample is over the analysis limit of " +
                                                    std::to_string(max_sample_bytes) + " bytes")});
        break;
      case WholeFileOutcome::failed:
        each({AnalysisFailure(analyzer->name(), sample.problem)});
        break;
    }
  }
  return out_of_memory;
}

InProcessScanner::InProcessScanner(std::vector<std::unique_ptr<Analyzer>> analyzers, uint64_t time_limit_ms,
                                   uint64_t max_sample_bytes)
    : analyzers_(std::move(analyzers)), time_limit_ms_(time_limit_ms), max_sample_bytes_(max_sample_bytes) {}

std::vector<AnalysisRecord> InProcessScanner::Scan(const std::string& path) {
  std::vector<AnalysisRecord> results;
  ScanSampleFile(analyzers_, path, time_limit_ms_, max_sample_bytes_, [&](std::vector<AnalysisRecord> records) {
    // Batches arrive in analyzer order, and appending keeps it.
    for (AnalysisRecord& record : records) results.push_back(std::move(record));
  });
  return results;
}

void InProcessScanner::Reload() {
  for (const std::unique_ptr<Analyzer>& analyzer : analyzers_) analyzer->Reload();
}

}  // namespace pendra::server
