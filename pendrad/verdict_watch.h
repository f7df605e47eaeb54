// The threads that bring verdicts to held executions. One asks, while
// anything is held, for each held file's entry (GetEntry) every
// held_check_ms, and otherwise forwards a push notification every
// push_interval, so that the module checks every entry it keeps. The other
// gives the mode's answer to executions held past hold_seconds, and only
// that: a back end that answers slowly must not stretch a hold.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <zel/pendra/pendra_module.h>

#include "pendrad/running_config.h"
#include "pendrad/decision.h"
#include "pendrad/held_executions.h"

namespace pendrad {

class VerdictWatch {
 public:
  VerdictWatch(const RunningConfig& config, zel::pendra::IPendraModule& module, Decision& decision, HeldExecutions& held);
  ~VerdictWatch();  // stops and joins

  void Stop();

 private:
  void Run();
  void CheckHeld();
  void AnswerAtDeadlines();

  const RunningConfig& config_;
  zel::pendra::IPendraModule& module_;
  Decision& decision_;
  HeldExecutions& held_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::thread deadlines_;
};

}  // namespace pendrad
