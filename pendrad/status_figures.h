// The daemon's live counters, as `pendrad status` shows them. Counting is
// a relaxed atomic add, so that neither the reading thread nor a worker
// ever waits for the status; only the recent hold times share a short lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pendrad {

// What an execution was answered, each counted once per execution.
enum class DecisionKind : size_t {
  cached_allow,   // a cached decision
  cached_deny,
  own,            // started by the daemon itself
  allow,          // a rule or a verdict
  deny,
  hold,           // held for a verdict (its answer is counted when it comes)
  would_deny,     // allowed by monitor mode when lockdown would deny
  lockdown_deny,  // denied by lockdown mode for want of a verdict
  count_of_kinds
};

class StatusFigures {
 public:
  void Count(DecisionKind kind) { decisions_[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
  uint64_t Decisions(DecisionKind kind) const {
    return decisions_[static_cast<size_t>(kind)].load(std::memory_order_relaxed);
  }

  void CacheHit() { cache_hits_.fetch_add(1, std::memory_order_relaxed); }
  void CacheMiss() { cache_misses_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t cache_hits() const { return cache_hits_.load(std::memory_order_relaxed); }
  uint64_t cache_misses() const { return cache_misses_.load(std::memory_order_relaxed); }

  // Every answer given by the failure path (a full queue, an execution that
  // could not be decided, a shutdown) adds one here.
  std::atomic<uint64_t>& failure_answers() { return failure_answers_; }

  // How long an execution was held until its answer.
  void HoldEnded(std::chrono::steady_clock::duration held);

  struct HoldTimes {
    uint64_t count = 0;  // all holds since the start
    // Of the most recent holds (kRecentHolds), in milliseconds.
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;  // since the start
  };
  HoldTimes hold_times();

  static constexpr size_t kRecentHolds = 4096;

 private:
  std::array<std::atomic<uint64_t>, static_cast<size_t>(DecisionKind::count_of_kinds)> decisions_{};
  std::atomic<uint64_t> cache_hits_{0};
  std::atomic<uint64_t> cache_misses_{0};
  std::atomic<uint64_t> failure_answers_{0};

  std::mutex holds_mutex_;
  std::vector<uint32_t> recent_holds_us_;  // a ring of kRecentHolds
  size_t next_hold_ = 0;
  uint64_t holds_ = 0;
  uint32_t longest_hold_us_ = 0;
};

// The percentile `fraction` (0..1) of `values` by the nearest rank; 0 for
// none. Reorders `values`.
uint32_t NearestRank(std::vector<uint32_t>& values, double fraction);

}  // namespace pendrad
