#include "pendrad/daemon.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pendrad/decision.h"
#include "pendrad/decision_cache.h"
#include "pendrad/event_intake.h"
#include "pendrad/held_executions.h"
#include "pendrad/hex.h"
#include "pendrad/log.h"
#include "pendrad/module_host.h"
#include "pendrad/platform/fanotify_group.h"
#include "pendrad/platform/stop_signals.h"
#include "pendrad/verdict_watch.h"

namespace pendrad {

int RunDaemon(const Config& config) {
  // Before any thread starts, so that every thread has the stop signals blocked.
  platform::StopSignals stop_signals;
  std::unique_ptr<platform::FanotifyGroup> group;
  std::unique_ptr<ModuleHost> host;
  try {
    group = std::make_unique<platform::FanotifyGroup>();
    for (const std::string& path : config.watch_mounts) group->Watch(path, false);
    for (const std::string& path : config.watch_filesystems) group->Watch(path, true);
    host = std::make_unique<ModuleHost>(config);
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }
  zel::pendra::IPendraModule& module = host->module();
  const bool failure_answer = !config.fail_closed;
  DecisionCache cache(config.cache_entries, std::chrono::milliseconds(config.deny_cache_ms));
  HeldExecutions held;
  WorkQueue<CaptureJob> captures(config.queue_size);
  Decision decision(config, module, cache, held, captures);
  // The module's own news of a file: a verdict answers what is held on it,
  // and any news makes its cached decisions go.
  std::vector<zel::pendra::Connection> connections;
  connections.push_back(module.ConnectFileResolved(
      [&](const zel::pendra::EntryRef& entry, zel::pendra::Classification classification) {
        const Sha256 hash = entry->GetHash();
        // Fired once the verdict is saved: from here on every execution of
        // the file meets it.
        Log("verdict " + HexOf(hash) + ": " + std::to_string(static_cast<int32_t>(classification)));
        cache.ForgetHash(hash);
        decision.ApplyVerdict(hash, classification);
      }));
  connections.push_back(module.ConnectFileRemoved([&](const zel::pendra::EntryRef& entry) {
    cache.ForgetHash(entry->GetHash());
  }));
  connections.push_back(module.ConnectFileTimedOut([&](const zel::pendra::EntryRef& entry) {
    cache.ForgetHash(entry->GetHash());
  }));

  WorkQueue<Job> queue(config.queue_size);
  std::vector<std::thread> workers;
  for (uint32_t i = 0; i < config.workers; ++i) {
    workers.emplace_back([&] {
      Job job;
      while (queue.Pop(&job)) {
        if (job.execution.pending()) {
          decision.Decide(std::move(job.execution));
        } else {
          decision.Forget(job.changed);
        }
        job = Job();
      }
    });
  }
  std::vector<std::thread> capturers;
  for (uint32_t i = 0; i < config.workers; ++i) {
    capturers.emplace_back([&] {
      CaptureJob job;
      while (captures.Pop(&job)) {
        decision.Capture(job);
        job = CaptureJob();
      }
    });
  }
  std::string failure;
  {
    VerdictWatch watch(config, module, decision, held);
    Log("ready: " + std::to_string(config.watch_mounts.size() + config.watch_filesystems.size()) +
        " watched, mode " + (config.mode == Mode::lockdown ? "lockdown" : "monitor"));
    IntakeCounts counts;
    failure = ReadEvents(*group, stop_signals.descriptor(), queue, failure_answer, &counts);
    // Whatever is queued or held is answered before the group closes.
    // Only the workers hold executions: once they are gone, what is held is
    // answered at once, before anything that may wait for the back end.
    queue.Close();
    for (std::thread& worker : workers) worker.join();
    decision.ReleaseAll();
    captures.Close();
    watch.Stop();
    for (std::thread& capturer : capturers) capturer.join();
    Log("stopping: " + std::to_string(counts.executions) + " executions seen, " +
        std::to_string(counts.failure_answers) + " answered by the failure answer");
  }
  connections.clear();
  group.reset();
  if (!failure.empty()) {
    Log(failure);
    return 1;
  }
  return 0;
}

}  // namespace pendrad
