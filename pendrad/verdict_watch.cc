/*
 * Two threads share the held executions, the decision and a stop flag. Run polls the module and
 * hands each verdict it finds to the decision, or sends the periodic push when nothing is held.
 * AnswerAtDeadlines sleeps towards the next deadline and expires what is due.
 */
#include "pendrad/verdict_watch.h"

#include <algorithm>
#include <exception>

#include "pendrad/hex.h"
#include "pendrad/log.h"

namespace pendrad {

VerdictWatch::VerdictWatch(const RunningConfig& config, zel::pendra::IPendraModule& module, Decision& decision,
                           HeldExecutions& held)
    : config_(config),
      module_(module),
      decision_(decision),
      held_(held),
      thread_([this] { Run(); }),
      deadlines_([this] { AnswerAtDeadlines(); }) {}

VerdictWatch::~VerdictWatch() { Stop(); }

// The flag goes up before Wake, so a thread that wakes finds it set. A second call, such as the
// destructor's after an explicit Stop, finds nothing left to join.
void VerdictWatch::Stop() {
  stopping_ = true;
  held_.Wake();
  if (thread_.joinable()) thread_.join();
  if (deadlines_.joinable()) deadlines_.join();
}

void VerdictWatch::AnswerAtDeadlines() {
  using Clock = std::chrono::steady_clock;
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point next = held_.NextDeadline();
    if (next <= now) {
      decision_.ExpireHeld();
      continue;
    }
    // A new hold wakes the wait; nothing held waits a second at a time.
    const auto wait = std::min<Clock::duration>(next - now, std::chrono::seconds(1));
    // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and without the
    // added one the loop would spin until the deadline.
    held_.WaitForChange(std::chrono::duration_cast<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1));
  }
}

void VerdictWatch::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_push = Clock::now() + std::chrono::seconds(config_.get()->push_interval);
  while (!stopping_) {
    // A reload changes both at once.
    const std::shared_ptr<const Config> config = config_.get();
    const std::chrono::milliseconds check_every(config->held_check_ms);
    const std::chrono::seconds push_every(config->push_interval);
    // A shortened interval counts at once: a push due in 3000 s moves to 60 s from now when the
    // interval becomes 60.
    next_push = std::min(next_push, Clock::now() + push_every);
    if (held_.count() > 0) {
      CheckHeld();
      // New holds do not hurry the next round: their files are asked for
      // in it.
      const Clock::time_point next_check = Clock::now() + check_every;
      for (Clock::time_point now = Clock::now(); !stopping_ && now < next_check; now = Clock::now()) {
        held_.WaitForChange(std::chrono::duration_cast<std::chrono::milliseconds>(next_check - now));
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= next_push) {
      try {
        module_.OnPushNotification();
      } catch (const std::exception& e) {
        Log(std::string("the periodic check of the entries failed: ") + e.what());
      }
      next_push = Clock::now() + push_every;
      continue;
    }
    held_.WaitForChange(std::chrono::duration_cast<std::chrono::milliseconds>(next_push - now));
  }
}

void VerdictWatch::CheckHeld() {
  for (const Sha256& hash : held_.Evaluating()) {
    if (stopping_) return;
    // The try sits inside the loop, so one file that fails does not keep the others from being
    // checked.
    try {
      const zel::pendra::EntryRef entry = module_.GetEntry(hash);
      if (entry) decision_.ApplyVerdict(hash, entry->GetClassification());
    } catch (const std::exception& e) {
      Log("cannot check " + HexOf(hash) + ": " + e.what());
    }
  }
}

}  // namespace pendrad
