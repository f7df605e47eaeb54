// The thread that reads the group's events. It never touches a file, the
// network, the log or a lock that a slow path holds: the daemon's own
// executions are allowed at once, everything else goes to the bounded
// queue, and an execution the queue cannot take gets the failure answer at
// once.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "pendrad/permission_event.h"
#include "pendrad/platform/fanotify_group.h"
#include "pendrad/platform/stop_signals.h"
#include "pendrad/work_queue.h"

namespace pendrad {

struct IntakeCounts {
  uint64_t executions = 0;
  uint64_t failure_answers = 0;  // the queue was full
};

// Returns on a stop signal (empty) or when the group fails (the reason). A
// reload signal calls `reload`, which must only hand the work to another
// thread. `failure_answer` may change meanwhile (a reload).
std::string ReadEvents(platform::FanotifyGroup& group, platform::StopSignals& signals, WorkQueue<Job>& queue,
                       const std::atomic<bool>& failure_answer, const std::function<void()>& reload,
                       IntakeCounts* counts);

}  // namespace pendrad
