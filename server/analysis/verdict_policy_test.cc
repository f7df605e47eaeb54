/*
 * Checks both policy functions on hand-built records, without running an analyzer. One table
 * covers the precedence in DecideVerdict, and a second test covers the time limit in
 * DecideAfterWaiting. Expected verdicts are the plain numbers 1 (clean) and 2 (malicious), because
 * the policy's named constants are private to its source file.
 */
#include "server/analysis/verdict_policy.h"

#include <gtest/gtest.h>

namespace pendra::server {
namespace {

// The defaults leave match and verdict empty for outcomes that carry neither. The detail is never
// set, so the explanations are checked without an added reason.
AnalysisRecord Result(const char* analyzer, AnalysisOutcome outcome, const char* match = "", const char* verdict = "") {
  AnalysisRecord record;
  record.analyzer = analyzer;
  record.outcome = outcome;
  record.match = match;
  record.verdict = verdict;
  return record;
}

// The analyzer and match names matter here: the policy finds list records by the exact strings
// "hash-list", "deny" and "allow".
const AnalysisRecord kNotListed = Result("hash-list", AnalysisOutcome::no_match);
const AnalysisRecord kDenied = Result("hash-list", AnalysisOutcome::match, "deny", "malicious");
const AnalysisRecord kAllowed = Result("hash-list", AnalysisOutcome::match, "allow", "clean");
const AnalysisRecord kYaraMalicious = Result("yara", AnalysisOutcome::match, "Bad", "malicious");
const AnalysisRecord kYaraSuspicious = Result("yara", AnalysisOutcome::match, "Odd", "suspicious");
const AnalysisRecord kYaraNothing = Result("yara", AnalysisOutcome::no_match);
const AnalysisRecord kYaraTimedOut = Result("yara", AnalysisOutcome::timed_out);
const AnalysisRecord kClamMatch = Result("clamav", AnalysisOutcome::match, "Eicar", "malicious");
const AnalysisRecord kClamNothing = Result("clamav", AnalysisOutcome::no_match);
const AnalysisRecord kClamFailed = Result("clamav", AnalysisOutcome::failed);

TEST(VerdictPolicyTest, WhatTheResultsOfOneAnalysisDecide) {
  // `by` is compared in full, and nullopt stands for a file left to an analyst.
  struct Case {
    const char* name;
    std::vector<AnalysisRecord> results;
    std::optional<Verdict> verdict;
    const char* by;
    bool may_clean_later;
  };
  // Several rows set one rule against a lower one. In "malicious beside suspicious" the suspicious
  // record comes first, so the malicious one must win by rank and not by position. "malicious
  // beside a failure" shows that a failed engine does not hold back another engine's match.
  const Case cases[] = {
      {"deny list", {kDenied}, 2, "hash-list:deny", false},
      {"allow list", {kAllowed}, 1, "hash-list:allow", false},
      {"allow list over a malicious rule", {kAllowed, kYaraMalicious}, 1, "hash-list:allow", false},
      {"malicious rule", {kNotListed, kYaraMalicious, kClamNothing}, 2, "analyzer:yara:Bad", false},
      {"ClamAV signature", {kNotListed, kYaraNothing, kClamMatch}, 2, "analyzer:clamav:Eicar", false},
      {"malicious beside a failure", {kNotListed, kYaraMalicious, kClamFailed}, 2, "analyzer:yara:Bad", false},
      {"malicious beside suspicious", {kNotListed, kYaraSuspicious, kClamMatch}, 2, "analyzer:clamav:Eicar", false},
      {"suspicious rule", {kNotListed, kYaraSuspicious, kClamNothing}, std::nullopt, "analyzer:yara:Odd", false},
      {"an analyzer failed", {kNotListed, kYaraNothing, kClamFailed}, std::nullopt, "analyzer:clamav", false},
      {"an analyzer timed out", {kNotListed, kYaraTimedOut, kClamNothing}, std::nullopt, "analyzer:yara", false},
      {"no match", {kNotListed, kYaraNothing, kClamNothing}, std::nullopt, "", true},
      {"no analyzer at all", {kNotListed}, std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const PolicyDecision decision = DecideVerdict(c.results);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.by, c.by);
    EXPECT_EQ(decision.may_clean_later, c.may_clean_later);
    // Only the presence of an explanation is required, so its wording can change without touching
    // the table.
    EXPECT_FALSE(decision.why.empty());
  }
}

TEST(VerdictPolicyTest, AFileNothingMatchedIsCleanOnlyAfterAutoCleanAfterAndNeverByDefault) {
  // The default limit is 0, so even a wait of 2^60 ms gives no verdict.
  EXPECT_FALSE(DecideAfterWaiting(VerdictPolicy{}, uint64_t{1} << 60).verdict);
  const VerdictPolicy hour{3600000};
  // One millisecond short of the hour still waits; the exact hour below is enough.
  EXPECT_FALSE(DecideAfterWaiting(hour, 3599999).verdict);
  const PolicyDecision clean = DecideAfterWaiting(hour, 3600000);
  EXPECT_EQ(clean.verdict, 1);
  EXPECT_EQ(clean.by, "policy:auto_clean_after");
  // The limit is shown in seconds: 3600000 / 1000 = 3600.
  EXPECT_NE(clean.why.find("3600 s"), std::string::npos) << clean.why;
}

}  // namespace
}  // namespace pendra::server
