// The thread that reads the group's events. It never touches a file's
// content, the network, the log or a lock that a slow path holds: the
// daemon's own executions are allowed at once, and so is an execution whose
// file has a cached allow; a written file's cached decisions go at once;
// everything else goes to the bounded queue, and
// an execution the queue cannot take gets the failure answer at once.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "pendrad/decision_cache.h"
#include "pendrad/permission_event.h"
#include "pendrad/platform/fanotify_group.h"
#include "pendrad/platform/stop_signals.h"
#include "pendrad/status_figures.h"
#include "pendrad/work_queue.h"

namespace pendrad {

// Atomics, so that the status can read them while the thread counts.
struct IntakeCounts {
  std::atomic<uint64_t> executions{0};
  std::atomic<uint64_t> failure_answers{0};  // the queue was full
  std::atomic<uint64_t> rounds{0};           // of the loop, for the watchdog
  // Every answer of the failure path, here and wherever else one is given.
  std::atomic<uint64_t>* all_failure_answers = nullptr;
};

// Returns on a stop signal (empty) or when the group fails (the reason). A
// reload signal calls `reload`, which must only hand the work to another
// thread. `failure_answer` may change meanwhile (a reload). A cached allow
// is answered here and counted in `figures` as the workers count it; a
// written file's decisions go from `cache` here. The thread wakes at least
// every `wake_ms` (-1: only for events and signals) and counts a round each
// time.
std::string ReadEvents(platform::FanotifyGroup& group, platform::StopSignals& signals, WorkQueue<Job>& queue,
                       const std::atomic<bool>& failure_answer, const std::function<void()>& reload,
                       IntakeCounts* counts, DecisionCache& cache, StatusFigures& figures, int wake_ms = -1);

}  // namespace pendrad
