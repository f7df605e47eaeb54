// The verdict policy: what the results of one analysis decide, in this
// order.
//   1. the deny list            -> malicious  ("hash-list:deny")
//   2. the allow list           -> clean      ("hash-list:allow"): an
//      operator's word on one exact file, which is how a rule's false
//      positive is let through
//   3. a match asking for "malicious" -> malicious ("analyzer:NAME:MATCH")
//   4. a match asking for "suspicious" -> no verdict: the file waits for
//      an analyst; the protocol has no suspicious verdict, and an
//      undetermined one would release the file on endpoints
//   5. an analyzer that failed or timed out -> no verdict, ever by time
//   6. no match -> no verdict; once `auto_clean_after_ms` (0: never) has
//      passed since the analysis, clean ("policy:auto_clean_after")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server {

struct VerdictPolicy {
  // 0: a file no analyzer matched waits for an analyst for ever.
  uint64_t auto_clean_after_ms = 0;
};

struct PolicyDecision {
  std::optional<Verdict> verdict;  // nullopt: the file waits for an analyst
  std::string by;                  // the source kept in the history
  std::string why;
  // Only no-match results: automatic cleaning may take it later.
  bool may_clean_later = false;
};

PolicyDecision DecideVerdict(const std::vector<AnalysisRecord>& results);

// The decision for a file whose analysis found nothing `waited_ms` ago.
PolicyDecision DecideAfterWaiting(const VerdictPolicy& policy, uint64_t waited_ms);

}  // namespace pendra::server
