/*
 * Keeps one entry per hash, which gathers the executions that wait on it. Hold makes the entry and
 * tells its first caller so; Evaluated marks it, and from then on Evaluating lists it; Take,
 * TakeExpired and TakeAll move the executions out to the caller. One mutex guards the map and the
 * change count, and the condition variable tells waiters that the count has moved.
 */
#include "pendrad/held_executions.h"

#include <algorithm>

namespace pendrad {

// Two starts of one hash give {true, 1} and then {false, 2}. If the first expires before Evaluated
// is called, the entry is still there, so the next start gets {false, 1} and does not begin a
// second evaluation.
HeldExecutions::Held HeldExecutions::Hold(const Sha256& hash, HeldExecution execution) {
  Held held{false, 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = by_hash_.find(hash);
    if (found == by_hash_.end()) {
      found = by_hash_.emplace(hash, Evaluation{}).first;
      held.first = true;
    }
    found->second.executions.push_back(std::move(execution));
    held.waiting = found->second.executions.size();
    ++changes_;
  }
  // Told after the lock is released, so that a woken thread does not run straight into it.
  changed_.notify_all();
  return held;
}

void HeldExecutions::Evaluated(const Sha256& hash) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_hash_.find(hash);
    if (found != by_hash_.end()) {
      found->second.evaluated = true;
      // All of them expired while the file was captured: nothing to ask for.
      if (found->second.executions.empty()) by_hash_.erase(found);
    }
    ++changes_;
  }
  changed_.notify_all();
}

std::vector<Sha256> HeldExecutions::Evaluating() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Sha256> hashes;
  for (const auto& [hash, evaluation] : by_hash_) {
    if (evaluation.evaluated) hashes.push_back(hash);
  }
  return hashes;
}

// The entry goes together with its executions, so a second call for the same hash gets an empty
// list, and the next Hold starts a new evaluation.
std::vector<HeldExecution> HeldExecutions::Take(const Sha256& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_hash_.find(hash);
  if (found == by_hash_.end()) return {};
  std::vector<HeldExecution> taken = std::move(found->second.executions);
  by_hash_.erase(found);
  return taken;
}

std::vector<std::pair<Sha256, HeldExecution>> HeldExecutions::TakeExpired(std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<Sha256, HeldExecution>> taken;
  for (auto evaluation = by_hash_.begin(); evaluation != by_hash_.end();) {
    std::vector<HeldExecution>& executions = evaluation->second.executions;
    for (auto execution = executions.begin(); execution != executions.end();) {
      // A deadline equal to `now` counts as passed.
      if (execution->deadline <= now) {
        taken.emplace_back(evaluation->first, std::move(*execution));
        execution = executions.erase(execution);
      } else {
        ++execution;
      }
    }
    // An evaluation still capturing stays, so that its capture is not repeated.
    if (executions.empty() && evaluation->second.evaluated) {
      evaluation = by_hash_.erase(evaluation);
    } else {
      ++evaluation;
    }
  }
  return taken;
}

std::vector<HeldExecution> HeldExecutions::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HeldExecution> taken;
  for (auto& [hash, evaluation] : by_hash_) {
    for (HeldExecution& execution : evaluation.executions) taken.push_back(std::move(execution));
  }
  // Entries not yet evaluated go too; a later Evaluated for one of them finds nothing and only
  // wakes the waiters.
  by_hash_.clear();
  return taken;
}

size_t HeldExecutions::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t total = 0;
  for (const auto& [hash, evaluation] : by_hash_) total += evaluation.executions.size();
  return total;
}

std::chrono::steady_clock::time_point HeldExecutions::NextDeadline() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::chrono::steady_clock::time_point::max();
  for (const auto& [hash, evaluation] : by_hash_) {
    for (const HeldExecution& execution : evaluation.executions) next = std::min(next, execution.deadline);
  }
  return next;
}

void HeldExecutions::WaitForChange(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = changes_;
  // The count was read under the lock, which is given up only while asleep, so a change made after
  // that is not missed. Comparing counts also sends a spurious wake-up back to sleep.
  changed_.wait_for(lock, wait, [&] { return changes_ != seen; });
}

void HeldExecutions::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

}  // namespace pendrad
