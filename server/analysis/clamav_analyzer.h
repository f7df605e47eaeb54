// ClamAV signatures from the operator's database folder (the one freshclam
// keeps, or one of the operator's own *.hdb, *.ndb, ... files), loaded and
// compiled when the analyzer is made and on Reload. Nothing is downloaded.
// A signature match asks for "malicious"; ClamAV's heuristic and
// potentially-unwanted names ("Heuristics.*", "PUA.*") ask for
// "suspicious". When a scan stops at one of ClamAV's own limits (scan
// time, bytes scanned, archive depth), the result is "failed" or "timed
// out", never a clean answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/analysis/analyzer.h"

namespace pendra::server {

struct ClamavLimits {
  // The most ClamAV reads out of one sample, archives unpacked included.
  uint64_t max_scan_bytes = 256u << 20;
  // Archive members and embedded files larger than this are not unpacked.
  uint64_t max_file_bytes = 128u << 20;
  // How deep archives in archives are unpacked.
  uint32_t max_recursion = 16;
  // ClamAV's time limit is its engine's, set when the databases load; the
  // limit a scan is given is not its own.
  uint32_t max_scan_ms = 30000;
};

class ClamavAnalyzer final : public Analyzer {
 public:
  // Throws zel::exceptions::error naming the folder when its databases
  // cannot be loaded or compiled. `temporary_folder` takes what ClamAV
  // unpacks while it scans.
  ClamavAnalyzer(std::string database_folder, std::string temporary_folder, ClamavLimits limits = {});
  ~ClamavAnalyzer() override;

  ClamavAnalyzer(const ClamavAnalyzer&) = delete;
  ClamavAnalyzer& operator=(const ClamavAnalyzer&) = delete;

  const char* name() const override { return "clamav"; }
  std::vector<AnalysisRecord> Scan(const std::string& content, uint64_t time_limit_ms) override;
  void Reload() override;
  // The number of signatures loaded.
  unsigned signature_count() const;

 private:
  class Engine;
  std::shared_ptr<const Engine> Current() const;

  const std::string database_folder_;
  const std::string temporary_folder_;
  const ClamavLimits limits_;
  mutable std::mutex mutex_;  // guards engine_
  std::shared_ptr<const Engine> engine_;
};

}  // namespace pendra::server
