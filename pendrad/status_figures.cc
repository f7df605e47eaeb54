/*
 * Keeps recent hold times in a ring and answers percentiles from it. HoldEnded writes the ring
 * under holds_mutex_; hold_times copies it under the same mutex and gives the copy to NearestRank,
 * which may reorder it freely.
 */
#include "pendrad/status_figures.h"

#include <algorithm>
#include <cmath>

namespace pendrad {

void StatusFigures::HoldEnded(std::chrono::steady_clock::duration held) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(held).count();
  // Clamped to 32 bits of microseconds, about 71 minutes; a longer hold counts as that.
  const uint32_t value = static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX));
  std::lock_guard<std::mutex> lock(holds_mutex_);
  if (recent_holds_us_.size() < kRecentHolds) {
    recent_holds_us_.push_back(value);
  } else {
    recent_holds_us_[next_hold_] = value;
  }
  // Keeps step with the ring's size while it fills: after the 4096th hold it is 0, the oldest
  // entry, which the next one replaces.
  next_hold_ = (next_hold_ + 1) % kRecentHolds;
  ++holds_;
  longest_hold_us_ = std::max(longest_hold_us_, value);
}

StatusFigures::HoldTimes StatusFigures::hold_times() {
  std::vector<uint32_t> recent;
  HoldTimes times;
  {
    // Only the copy is made under the lock; the sorting is not.
    std::lock_guard<std::mutex> lock(holds_mutex_);
    recent = recent_holds_us_;
    times.count = holds_;
    times.max_ms = longest_hold_us_ / 1000.0;
  }
  times.p50_ms = NearestRank(recent, 0.50) / 1000.0;
  times.p99_ms = NearestRank(recent, 0.99) / 1000.0;
  return times;
}

uint32_t NearestRank(std::vector<uint32_t>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  // The rank counts from 1: 0.50 of 5 values gives 2.5, rank 3, index 2. A fraction of 0 takes the
  // smallest.
  const size_t index = std::min(values.size() - 1, rank == 0 ? 0 : rank - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace pendrad
