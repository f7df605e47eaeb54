#include "pendrad/event_intake.h"

#include <vector>

#include "pendrad/platform/open_file.h"
#include "pendrad/platform/process.h"
#include "pendrad/platform/stop_signals.h"

namespace pendrad {

namespace {

// An execution whose file has a cached allow is answered here, and a
// written file's decisions are forgotten here: the hand-off to a worker
// would cost far more than either. What this takes is one fstat of the
// event's descriptor, which the kernel answers from the inode
// it holds open for the event (no read of the file, no wait for a device;
// network and FUSE mounts, whose attributes may take a round trip, are not
// watched unless configured), and one lookup under the cache's lock, which
// nobody holds over I/O, hashing or a module call. A cached denial is left
// to the workers, which must first see whether the daemon itself started
// the program (a read of /proc); so is a file that cannot be identified,
// so that its failure is logged there with its path.
bool AnsweredFromCache(Job& job, DecisionCache& cache, StatusFigures& figures) {
  CacheLookup& lookup = job.lookup;
  std::string error;
  if (!platform::IdentifyOpenFile(job.execution.fd(), &lookup.file, &error)) return false;
  lookup.done = true;
  lookup.cached = cache.Find(lookup.file);
  if (!lookup.cached) {
    figures.CacheMiss();
    return false;
  }
  figures.CacheHit();
  if (!*lookup.cached) return false;
  job.execution.Answer(true);
  figures.Count(DecisionKind::cached_allow);
  return true;
}

void ForgetChangedFile(const ChangedFile& changed, DecisionCache& cache) {
  platform::FileIdentity file;
  std::string error;
  if (platform::IdentifyOpenFile(changed.fd(), &file, &error)) cache.ForgetFile(file.device, file.inode);
}

}  // namespace

std::string ReadEvents(platform::FanotifyGroup& group, platform::StopSignals& signals, WorkQueue<Job>& queue,
                       const std::atomic<bool>& failure_answer, const std::function<void()>& reload,
                       IntakeCounts* counts, DecisionCache& cache, StatusFigures& figures, int wake_ms) {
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
      if (!event.execution) {
        const ChangedFile changed(event.fd);
        // Here rather than by a worker: in the order of the events, so that
        // no later execution of the file meets its old decision, and never
        // dropped for a full queue. It costs what a cached allow costs, less
        // than the hand-off.
        if (event.changed && changed.fd() >= 0) ForgetChangedFile(changed, cache);
        continue;
      }
      Job job;
      job.execution = PermissionEvent(&group, event.fd, event.pid, failure_answer.load(std::memory_order_relaxed),
                                      counts->all_failure_answers);
      counts->executions.fetch_add(1, std::memory_order_relaxed);
      if (event.pid == self) {
        job.execution.Answer(true);
        continue;
      }
      if (AnsweredFromCache(job, cache, figures)) continue;
      if (!queue.TryPush(job)) {
        counts->failure_answers.fetch_add(1, std::memory_order_relaxed);
        job.execution.AnswerFailure();
      }
    }
    if (!read) return error;
  }
}

}  // namespace pendrad
