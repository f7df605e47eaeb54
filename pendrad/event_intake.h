// The thread that reads the group's events. It never touches a file, the
// network, the log or a lock that a slow path holds: the daemon's own
// executions are allowed at once, everything else goes to the bounded
// queue, and an execution the queue cannot take gets the failure answer at
// once.
#pragma once

#include <atomic>
#include <string>

#include "pendrad/permission_event.h"
#include "pendrad/platform/fanotify_group.h"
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

// Returns when `stop_fd` becomes readable (empty) or the group fails (the
// reason). The thread wakes at least every `wake_ms` (-1: only for events)
// and counts a round each time.
std::string ReadEvents(platform::FanotifyGroup& group, int stop_fd, WorkQueue<Job>& queue, bool failure_answer,
                       IntakeCounts* counts, int wake_ms = -1);

}  // namespace pendrad
