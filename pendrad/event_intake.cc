#include "pendrad/event_intake.h"

#include <algorithm>
#include <vector>

#include "pendrad/platform/process.h"
#include "pendrad/platform/stop_signals.h"

namespace pendrad {

std::string ReadEvents(platform::FanotifyGroup& group, platform::StopSignals& signals, WorkQueue<Job>& queue,
                       const std::atomic<bool>& failure_answer, const std::function<void()>& reload,
                       IntakeCounts* counts, int wake_ms) {
  const int32_t self = platform::CurrentProcessId();
  std::vector<platform::FanotifyEvent> events;
  events.reserve(256);
  for (;;) {
    bool events_ready = false;
    bool stop = false;
    if (!platform::WaitReadable(group.descriptor(), &events_ready, signals.descriptor(), &stop, wake_ms)) {
      return "cannot wait for fanotify events";
    }
    counts->rounds.fetch_add(1, std::memory_order_relaxed);
    if (stop) {
      const platform::StopSignals::Request request = signals.Take();
      if (request == platform::StopSignals::Request::stop) return {};
      if (request == platform::StopSignals::Request::reload) reload();
      if (!events_ready) continue;
    }
    events.clear();
    std::string error;
    const bool read = group.ReadReady(&events, &error);
    for (const platform::FanotifyEvent& event : events) {
      Job job;
      if (event.execution) {
        job.execution = PermissionEvent(&group, event.fd, event.pid, failure_answer.load(std::memory_order_relaxed),
                                        counts->all_failure_answers);
        counts->executions.fetch_add(1, std::memory_order_relaxed);
        if (event.pid == self) {
          job.execution.Answer(true);
          continue;
        }
      } else if (event.changed && event.fd >= 0) {
        job.changed = ChangedFile(event.fd);
      } else {
        platform::FanotifyGroup::Release(event.fd);
        continue;
      }
      if (job.execution.pending()) {
        if (!queue.TryPush(job)) {
          counts->failure_answers.fetch_add(1, std::memory_order_relaxed);
          job.execution.AnswerFailure();
        }
        continue;
      }
      // Changes never take more than half the queue from the executions. A
      // change the queue cannot take is dropped: the cache key's size and
      // times still tell the new version from the old.
      queue.TryPush(job, std::max<size_t>(1, queue.capacity() / 2));
    }
    if (!read) return error;
  }
}

}  // namespace pendrad
