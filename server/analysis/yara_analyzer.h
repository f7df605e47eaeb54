// YARA rules from a folder: every *.yar and *.yara file in it (not its
// subfolders), compiled together when the analyzer is made and on Reload.
// A rule's metadata may name the verdict it asks for:
//   meta: verdict = "malicious"    (or "suspicious")
// A rule that names none, or another word, asks for "suspicious": a match
// then waits for an analyst rather than deciding alone.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/analysis/analyzer.h"

namespace pendra::server {

class YaraAnalyzer final : public Analyzer {
 public:
  // Throws zel::exceptions::error when the folder cannot be read or a rule
  // does not compile: "FILE:LINE: message".
  explicit YaraAnalyzer(std::string folder);
  ~YaraAnalyzer() override;

  YaraAnalyzer(const YaraAnalyzer&) = delete;
  YaraAnalyzer& operator=(const YaraAnalyzer&) = delete;

  const char* name() const override { return "yara"; }
  // YARA counts its time limit in whole seconds: `time_limit_ms` is
  // rounded up.
  std::vector<AnalysisRecord> Scan(const std::string& content, uint64_t time_limit_ms) override;
  void Reload() override;
  // The number of rules compiled.
  size_t rule_count() const;

 private:
  class Rules;
  std::shared_ptr<const Rules> Current() const;

  const std::string folder_;
  mutable std::mutex mutex_;  // guards rules_
  std::shared_ptr<const Rules> rules_;
};

}  // namespace pendra::server
