// The thread that reads the group's events. It never touches a file, the
// network, the log or a lock that a slow path holds: the daemon's own
// executions are allowed at once, everything else goes to the bounded
// queue, and an execution the queue cannot take gets the failure answer at
// once.
#pragma once

#include <string>

#include "pendrad/permission_event.h"
#include "pendrad/platform/fanotify_group.h"
#include "pendrad/work_queue.h"

namespace pendrad {

struct IntakeCounts {
  uint64_t executions = 0;
  uint64_t failure_answers = 0;  // the queue was full
};

// Returns when `stop_fd` becomes readable (empty) or the group fails (the
// reason).
std::string ReadEvents(platform::FanotifyGroup& group, int stop_fd, WorkQueue<Job>& queue, bool failure_answer,
                       IntakeCounts* counts);

}  // namespace pendrad
