/*
 * Turns the records of one analysis into a decision through a chain of early returns, so the order
 * of the blocks is the precedence. The lookup helpers return pointers into the caller's vector,
 * and the text helpers build the explanation. DecideVerdict leaves the verdict empty when an
 * analyst has to decide, and only its last path sets may_clean_later. DecideAfterWaiting settles
 * such unmatched files by elapsed time alone.
 */
#include "server/analysis/verdict_policy.h"

namespace pendra::server {
namespace {

constexpr Verdict kClean = 1;
constexpr Verdict kMalicious = 2;

// Null when nothing fits. The outcome must be a match, so a no_match record from the same analyzer
// is passed over.
const AnalysisRecord* Find(const std::vector<AnalysisRecord>& results, const char* analyzer, const char* match) {
  for (const AnalysisRecord& result : results) {
    if (result.outcome == AnalysisOutcome::match && result.analyzer == analyzer && result.match == match) {
      return &result;
    }
  }
  return nullptr;
}

// The first record in result order wins. List records are skipped because they can carry a verdict
// too, and the list lookups by match name come earlier.
const AnalysisRecord* FirstAsking(const std::vector<AnalysisRecord>& results, const char* verdict) {
  for (const AnalysisRecord& result : results) {
    if (result.outcome == AnalysisOutcome::match && result.analyzer != "hash-list" && result.verdict == verdict) {
      return &result;
    }
  }
  return nullptr;
}

std::string Reasoned(const char* text, const std::string& reason) {
  return reason.empty() ? std::string(text) : std::string(text) + ": " + reason;
}

// A yara record matching Bad with detail "x" gives "yara matched Bad, which asks for malicious
// (x)".
std::string MatchWhy(const AnalysisRecord& match) {
  std::string why = match.analyzer + " matched " + match.match + ", which asks for " + match.verdict;
  if (!match.detail.empty()) why += " (" + match.detail + ")";
  return why;
}

}  // namespace

PolicyDecision DecideVerdict(const std::vector<AnalysisRecord>& results) {
  PolicyDecision decision;
  // Looked up before the allow list, so a hash on both lists is malicious.
  if (const AnalysisRecord* denied = Find(results, "hash-list", "deny")) {
    decision.verdict = kMalicious;
    decision.by = "hash-list:deny";
    decision.why = Reasoned("the hash is on the deny list", denied->detail);
    return decision;
  }
  if (const AnalysisRecord* allowed = Find(results, "hash-list", "allow")) {
    decision.verdict = kClean;
    decision.by = "hash-list:allow";
    decision.why = Reasoned("the hash is on the allow list", allowed->detail);
    return decision;
  }
  if (const AnalysisRecord* malicious = FirstAsking(results, "malicious")) {
    decision.verdict = kMalicious;
    decision.by = "analyzer:" + malicious->analyzer + ":" + malicious->match;
    decision.why = MatchWhy(*malicious);
    return decision;
  }
  // The verdict and may_clean_later keep their defaults, so the file waits and time does not clean
  // it.
  if (const AnalysisRecord* suspicious = FirstAsking(results, "suspicious")) {
    decision.by = "analyzer:" + suspicious->analyzer + ":" + suspicious->match;
    decision.why = MatchWhy(*suspicious) + "; waits for an analyst";
    return decision;
  }
  // Has to come before the no-match ending: an analyzer that did not finish is no proof that
  // nothing matches.
  for (const AnalysisRecord& result : results) {
    if (result.outcome == AnalysisOutcome::failed || result.outcome == AnalysisOutcome::timed_out) {
      decision.by = "analyzer:" + result.analyzer;
      decision.why = result.analyzer + (result.outcome == AnalysisOutcome::failed ? " failed" : " timed out") +
                     (result.detail.empty() ? std::string() : ": " + result.detail) + "; waits for an analyst";
      return decision;
    }
  }
  for (const AnalysisRecord& result : results) {
    if (result.outcome == AnalysisOutcome::match) {
      // A match asking for nothing this policy knows is still a match.
      decision.by = "analyzer:" + result.analyzer + ":" + result.match;
      decision.why = result.analyzer + " matched " + result.match + "; waits for an analyst";
      return decision;
    }
  }
  // Empty results end here as well; `by` stays empty because no source decided.
  decision.why = "no analyzer matched; waits for an analyst";
  decision.may_clean_later = true;
  return decision;
}

PolicyDecision DecideAfterWaiting(const VerdictPolicy& policy, uint64_t waited_ms) {
  PolicyDecision decision;
  decision.may_clean_later = true;
  // Zero is tested by itself, since waited_ms < 0 can never hold and the file would be cleaned at
  // once. The limit is inclusive: with 3600000, a wait of 3599999 keeps waiting and 3600000
  // cleans.
  if (policy.auto_clean_after_ms == 0 || waited_ms < policy.auto_clean_after_ms) {
    decision.why = "no analyzer matched; waits for an analyst";
    return decision;
  }
  decision.verdict = kClean;
  decision.by = "policy:auto_clean_after";
  decision.why = "no analyzer matched and no analyst decided within " +
                 std::to_string(policy.auto_clean_after_ms / 1000) + " s";
  return decision;
}

}  // namespace pendra::server
