// A content analyzer of pendra-server: rules or signatures run over a
// sample's bytes. Implementations are safe to call from several threads at
// once, Reload included: a scan in progress keeps the rules it started
// with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server {

class Analyzer {
 public:
  virtual ~Analyzer() = default;

  // The name kept with its results and in verdict sources ("yara").
  virtual const char* name() const = 0;
  // What it finds in `content`: one record per match, or a single record
  // saying no match, failed or timed out (and why). Stops after about
  // `time_limit_ms`. Leaves the hash and the time for the caller to fill.
  virtual std::vector<AnalysisRecord> Scan(const std::string& content, uint64_t time_limit_ms) = 0;
  // Loads the rules again from where they came from. Throws
  // zel::exceptions::error naming the file and why; the rules in use are
  // then kept.
  virtual void Reload() = 0;
};

}  // namespace pendra::server
