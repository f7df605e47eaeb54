// How long `pendractl ui` waits between its push sweeps: the interval asked
// for, but never less than `multiple` times what the last sweep took, so
// that a large store is not swept back to back (a sweep reads every entry,
// and writes those that change).
//
// Stateless and thread-safe.
#pragma once

#include <chrono>

namespace pendractl {

constexpr unsigned kDefaultSweepMultiple = 4;

inline std::chrono::milliseconds NextSweepIn(std::chrono::milliseconds interval, std::chrono::milliseconds last_sweep,
                                             unsigned multiple) {
  const std::chrono::milliseconds paced = last_sweep * multiple;
  return paced > interval ? paced : interval;
}

}  // namespace pendractl
