#include "pendrad/verdict_watch.h"

#include <exception>

#include "pendrad/hex.h"
#include "pendrad/log.h"

namespace pendrad {

VerdictWatch::VerdictWatch(const Config& config, zel::pendra::IPendraModule& module, Decision& decision,
                           HeldExecutions& held)
    : config_(config), module_(module), decision_(decision), held_(held), thread_([this] { Run(); }) {}

VerdictWatch::~VerdictWatch() { Stop(); }

void VerdictWatch::Stop() {
  stopping_ = true;
  held_.Wake();
  if (thread_.joinable()) thread_.join();
}

void VerdictWatch::Run() {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds check_every(config_.held_check_ms);
  const std::chrono::seconds push_every(config_.push_interval);
  Clock::time_point next_push = Clock::now() + push_every;
  while (!stopping_) {
    if (held_.count() > 0) {
      CheckHeld();
      decision_.ExpireHeld();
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
    try {
      const zel::pendra::EntryRef entry = module_.GetEntry(hash);
      if (entry) decision_.ApplyVerdict(hash, entry->GetClassification());
    } catch (const std::exception& e) {
      Log("cannot check " + HexOf(hash) + ": " + e.what());
    }
  }
}

}  // namespace pendrad
