// What the daemon answers for one execution, in this order: its own
// children pass; then the decision cache (which holds only what the rules and
// verdicts below gave, and is cleared when they change); deny rules by hash;
// allow rules by hash and by path prefix; the file's pendra entry: Clean or
// Undetermined allow, Malicious or Suspicious deny, an entry still waiting
// holds; no entry: the file is captured and submitted, and held.
//
// Held executions are answered by the verdict watch (verdict_watch.h) when
// the verdict comes or their time is up. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include <zel/pendra/pendra_module.h>

#include "pendrad/config.h"
#include "pendrad/decision_cache.h"
#include "pendrad/decision_log.h"
#include "pendrad/held_executions.h"
#include "pendrad/permission_event.h"
#include "pendrad/platform/open_file.h"
#include "pendrad/status_figures.h"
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
};

class Decision {
 public:
  Decision(const Config& config, zel::pendra::IPendraModule& module, DecisionCache& cache, HeldExecutions& held,
           WorkQueue<CaptureJob>& captures, StatusFigures& figures, DecisionLog& decision_log);

  // Answers the execution or holds it; never throws (an execution that
  // cannot be decided gets the failure answer).
  void Decide(PermissionEvent event);
  // The file was written: its cached decisions go.
  void Forget(const ChangedFile& changed);
  // Captures and submits the file of the first held execution on its hash.
  void Capture(CaptureJob& job);

  // The answer of a verdict, for everything held on the hash; true when
  // `classification` is a verdict.
  bool ApplyVerdict(const Sha256& hash, int32_t classification);
  // The held executions whose time is up get the mode's answer.
  void ExpireHeld();
  // Everything held gets the failure answer (the daemon stops).
  void ReleaseAll();

 private:
  enum class Outcome { allow, deny, hold, mode };
  static Outcome OutcomeOf(int32_t classification);

  void DecideOrThrow(PermissionEvent& event);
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

  const Config& config_;
  zel::pendra::IPendraModule& module_;
  DecisionCache& cache_;
  HeldExecutions& held_;
  WorkQueue<CaptureJob>& captures_;
  StatusFigures& figures_;
  DecisionLog& decision_log_;
  const int32_t self_;
};

}  // namespace pendrad
