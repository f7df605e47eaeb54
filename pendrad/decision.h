// What the daemon answers for one execution, in this order: its own
// children pass; then the decision cache (which holds only what the rules and
// verdicts below gave, and is cleared when they change); deny rules by hash;
// allow rules by hash and by path prefix; the back end's deny and allow
// lists (kept in the verdict store); a file of a Debian package whose
// MD5 is the one dpkg recorded; the verdict store (verdict_store.h); the
// file's pendra entry: Clean or Undetermined allow, Malicious or Suspicious
// deny, an entry still waiting holds; a time-out gets the mode's answer; no
// entry: the file is captured (a changed package file with the package as
// its signer) and submitted, and held.
//
// Held executions are answered by the verdict watch (verdict_watch.h) when
// the verdict comes or their time is up. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <zel/pendra/pendra_module.h>

#include "pendrad/config.h"
#include "pendrad/decision_cache.h"
#include "pendrad/decision_log.h"
#include "pendrad/held_executions.h"
#include "pendrad/package_trust.h"
#include "pendrad/running_config.h"
#include "pendrad/status_figures.h"
#include "pendrad/verdict_store.h"
#include "pendrad/permission_event.h"
#include "pendrad/platform/open_file.h"
#include "pendrad/work_queue.h"

namespace pendrad {

// The capture of a held file and its submission: the back end's answers and
// the store's writes take their time on threads of their own, so that the
// decision workers stay free for the executions that need no capture.
struct CaptureJob {
  Sha256 hash;
  std::string path;
  platform::FileIdentity file;
  // The capture may run after the execution was answered at its deadline
  // and its event's descriptor closed (its number reused): it reads its own.
  platform::OwnedDescriptor fd;
  std::string signer;    // the package of a changed package file
  bool refresh = false;  // no execution waits: the back end is asked again
};

class Decision {
 public:
  // `timeout_minutes`: the module's analysis time-out, to tell a time-out
  // the store did not see from a verdict 0.
  // `decisions`: the workers' queue, which a held execution whose file was
  // written meanwhile goes back to.
  Decision(const RunningConfig& config, zel::pendra::IPendraModule& module, DecisionCache& cache,
           HeldExecutions& held, WorkQueue<CaptureJob>& captures, VerdictStore& store, PackageTrust& trust,
           int32_t timeout_minutes, StatusFigures& figures, DecisionLog& decision_log, WorkQueue<Job>& decisions);

  // Answers the execution or holds it; never throws (an execution that
  // cannot be decided gets the failure answer). `lookup`: what the reading
  // thread already learnt of its file and the cache.
  void Decide(PermissionEvent event, const CacheLookup& lookup = CacheLookup());
  // Captures and submits the file of the first held execution on its hash.
  void Capture(CaptureJob& job);

  // The answer of a verdict, for everything held on the hash; true when
  // `classification` is a verdict.
  bool ApplyVerdict(const Sha256& hash, int32_t classification);
  // The module timed the analysis out: what is held gets the mode's answer.
  void ApplyTimedOut(const Sha256& hash);
  // The held executions whose time is up get the mode's answer.
  void ExpireHeld();
  // Everything held gets the failure answer (the daemon stops).
  void ReleaseAll();

 private:
  enum class Outcome { allow, deny, hold, mode };
  static Outcome OutcomeOf(int32_t classification);

  void DecideOrThrow(PermissionEvent& event, const CacheLookup& lookup);
  void CaptureOrThrow(CaptureJob& job);
  void ModeAnswer(PermissionEvent& event, const std::string& path, const std::string& hash, const std::string& why);
  // Answers an execution decided without the cache, counts it and writes
  // its decision line.
  void AnswerDecided(PermissionEvent& event, bool allow, DecisionKind kind, const std::string& path,
                     const std::string& hash, const std::string& reason);
  // The failure answer for an execution that could not be decided.
  void AnswerFailure(PermissionEvent& event, const std::string& path, const std::string& reason);
  void LogDecision(const PermissionEvent& event, const std::string& path, const std::string& hash,
                   const std::string& decision, const std::string& reason);
  void HoldEnded(const HeldExecution& execution);
  // True when the held execution's file was written since it was hashed:
  // it is then decided again, by its new bytes, which it would run.
  bool DecidedAgain(HeldExecution& execution);
  bool TimedOutEntry(const zel::pendra::PendraEntryIfc& entry) const;
  void RefreshIfOld(CaptureJob& job);

  const RunningConfig& config_;
  zel::pendra::IPendraModule& module_;
  DecisionCache& cache_;
  HeldExecutions& held_;
  WorkQueue<CaptureJob>& captures_;
  VerdictStore& store_;
  PackageTrust& trust_;
  const int32_t timeout_minutes_;
  StatusFigures& figures_;
  DecisionLog& decision_log_;
  WorkQueue<Job>& decisions_;
  const int32_t self_;
  std::mutex refreshing_mutex_;
  std::set<Sha256> refreshing_;  // asked again, not yet answered
};

}  // namespace pendrad
