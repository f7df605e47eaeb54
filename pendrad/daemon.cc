#include "pendrad/daemon.h"

#include <atomic>
#include <chrono>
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
#include "pendrad/package_trust.h"
#include "pendrad/platform/stop_signals.h"
#include "pendrad/reloader.h"
#include "pendrad/running_config.h"
#include "pendrad/verdict_store.h"
#include "pendrad/verdict_watch.h"

namespace pendrad {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int RunDaemon(const Config& config, const std::string& config_path) {
  // Before any thread starts, so that every thread has the stop signals blocked.
  platform::StopSignals stop_signals;
  std::unique_ptr<platform::FanotifyGroup> group;
  std::unique_ptr<ModuleHost> host;
  std::unique_ptr<VerdictStore> store;
  PackageTrust trust(config.dpkg_admin_folder);
  try {
    group = std::make_unique<platform::FanotifyGroup>();
    // Read before the marks are set: from then on, until the first event is
    // read, every execution on a watched mount waits.
    store = std::make_unique<VerdictStore>(config.state_folder);
    trust.Refresh(true);
    for (const std::string& path : config.watch_mounts) group->Watch(path, false);
    for (const std::string& path : config.watch_filesystems) group->Watch(path, true);
    host = std::make_unique<ModuleHost>(config);
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }
  zel::pendra::IPendraModule& module = host->module();
  RunningConfig running(config);
  std::atomic<bool> failure_answer(!config.fail_closed);
  // A cached allow would keep a file from ever meeting its stored verdict
  // again: it lasts verdict_refresh, so that an old verdict is asked again.
  DecisionCache cache(config.cache_entries, std::chrono::milliseconds(config.deny_cache_ms),
                      std::chrono::seconds(config.verdict_refresh));
  HeldExecutions held;
  WorkQueue<CaptureJob> captures(config.queue_size);
  Decision decision(running, module, cache, held, captures, *store, trust, host->timeout_minutes());
  // The module's own news of a file: a verdict answers what is held on it,
  // and any news makes its cached decisions go.
  std::vector<zel::pendra::Connection> connections;
  connections.push_back(module.ConnectFileResolved(
      [&](const zel::pendra::EntryRef& entry, zel::pendra::Classification classification) {
        const Sha256 hash = entry->GetHash();
        // Kept before anything is answered by it, so that the store has
        // every verdict an execution was given.
        store->Resolved(hash, classification, entry->GetLastStatusCheckTime(), NowMs());
        // Fired once the verdict is saved: from here on every execution of
        // the file meets it.
        Log("verdict " + HexOf(hash) + ": " + std::to_string(static_cast<int32_t>(classification)));
        cache.ForgetHash(hash);
        decision.ApplyVerdict(hash, classification);
      }));
  connections.push_back(module.ConnectFileRemoved([&](const zel::pendra::EntryRef& entry) {
    cache.ForgetHash(entry->GetHash());
  }));
  // A time-out stores the verdict 0 too, and the file_resolved that follows
  // reports it: the store keeps it apart from a verdict, and it gets the
  // mode's answer.
  connections.push_back(module.ConnectFileTimedOut([&](const zel::pendra::EntryRef& entry) {
    const Sha256 hash = entry->GetHash();
    store->TimedOut(hash, entry->GetLastStatusCheckTime(), NowMs());
    Log("timed out " + HexOf(hash));
    decision.ApplyTimedOut(hash);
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
    VerdictWatch watch(running, module, decision, held);
    Reloader reloader(config_path, running, failure_answer, cache, trust);
    Log("ready: " + std::to_string(config.watch_mounts.size() + config.watch_filesystems.size()) +
        " watched, mode " + (config.mode == Mode::lockdown ? "lockdown" : "monitor"));
    IntakeCounts counts;
    failure = ReadEvents(*group, stop_signals, queue, failure_answer, [&] { reloader.RequestReload(); }, &counts);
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
