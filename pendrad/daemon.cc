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
#include "pendrad/decision_log.h"
#include "pendrad/event_intake.h"
#include "pendrad/held_executions.h"
#include "pendrad/hex.h"
#include "pendrad/log.h"
#include "pendrad/module_host.h"
#include "pendrad/platform/fanotify_group.h"
#include "pendrad/package_trust.h"
#include "pendrad/platform/process.h"
#include "pendrad/platform/service_notify.h"
#include "pendrad/platform/stop_signals.h"
#include "pendrad/push_channel.h"
#include "pendrad/reloader.h"
#include "pendrad/rule_sync.h"
#include "pendrad/running_config.h"
#include "pendrad/status_figures.h"
#include "pendrad/status_report.h"
#include "pendrad/status_server.h"
#include "pendrad/verdict_store.h"
#include "pendrad/verdict_watch.h"
#include "pendrad/watchdog.h"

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
  const auto started = std::chrono::steady_clock::now();
  LogWriter log_writer;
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
  StatusFigures figures;
  DecisionLog decision_log(config.decision_log_rate, config.decision_log_burst);
  WorkQueue<Job> queue(config.queue_size);
  Decision decision(running, module, cache, held, captures, *store, trust, host->timeout_minutes(), figures,
                    decision_log, queue);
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

  IntakeCounts counts;
  counts.all_failure_answers = &figures.failure_answers();
  // For the watchdog: the jobs finished and those in hand.
  std::atomic<uint64_t> jobs_done{0};
  std::atomic<uint64_t> jobs_busy{0};
  std::vector<std::thread> workers;
  for (uint32_t i = 0; i < config.workers; ++i) {
    workers.emplace_back([&] {
      Job job;
      while (queue.Pop(&job)) {
        jobs_busy.fetch_add(1, std::memory_order_relaxed);
        decision.Decide(std::move(job.execution), job.lookup);
        job = Job();
        jobs_done.fetch_add(1, std::memory_order_relaxed);
        jobs_busy.fetch_sub(1, std::memory_order_relaxed);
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
  StatusSources sources;
  sources.figures = &figures;
  sources.executions = &counts.executions;
  sources.queue_full = &counts.failure_answers;
  sources.cache_entries = [&] { return cache.size(); };
  sources.held_now = [&] { return held.count(); };
  sources.queue_depth = [&] { return queue.depth(); };
  sources.queue_capacity = queue.capacity();
  sources.captures_waiting = [&] { return captures.depth(); };
  sources.mode = config.mode == Mode::lockdown ? "lockdown" : "monitor";
  sources.pid = platform::CurrentProcessId();
  sources.started = started;
  std::unique_ptr<StatusServer> status;
  try {
    status = std::make_unique<StatusServer>(config.status_socket, [&] { return StatusDocumentText(sources); });
  } catch (const std::exception& e) {
    // Executions are still guarded; only `pendrad status` goes without.
    Log(std::string(e.what()) + "; running without a status socket");
  }
  const std::chrono::microseconds watchdog_interval = platform::WatchdogInterval();
  std::string failure;
  {
    VerdictWatch watch(running, module, decision, held);
    Reloader reloader(config_path, running, failure_answer, cache, trust);
    // The back end's push channel and lists, each on a thread of its own.
    std::unique_ptr<PushChannel> push;
    std::unique_ptr<RuleSync> rules;
    if (!config.server.empty()) {
      push = std::make_unique<PushChannel>(config.server, host->fleet_token(), host->identity(), module, decision,
                                           *store, cache);
      rules = std::make_unique<RuleSync>(running, config.server, host->fleet_token(), host->identity(), *store, cache);
    }
    Log("ready: " + std::to_string(config.watch_mounts.size() + config.watch_filesystems.size()) +
        " watched, mode " + (config.mode == Mode::lockdown ? "lockdown" : "monitor"));
    platform::NotifyReady();
    // After READY=1, which systemd must hear before the first ping. The
    // reading thread counts its rounds in `counts`; the watchdog reads them,
    // and tells each second what the reading thread may not log itself.
    uint64_t told_queue_full = 0;
    Watchdog watchdog(Watchdog::LookEvery(watchdog_interval), counts.rounds, jobs_done, jobs_busy,
                      [&] { return queue.depth(); },
                      [&] {
                        decision_log.Flush();
                        const uint64_t queue_full = counts.failure_answers.load(std::memory_order_relaxed);
                        if (queue_full == told_queue_full) return;
                        Log(std::to_string(queue_full - told_queue_full) +
                            " executions got the failure answer at once: the queue was full");
                        told_queue_full = queue_full;
                      });
    failure = ReadEvents(*group, stop_signals, queue, failure_answer, [&] { reloader.RequestReload(); }, &counts,
                         cache, figures, Watchdog::ReaderWakeMs(watchdog_interval));
    platform::NotifyStopping();
    if (push) push->Stop();
    if (rules) rules->Stop();
    // Whatever is queued or held is answered before the group closes.
    // Only the workers hold executions: once they are gone, what is held is
    // answered at once, before anything that may wait for the back end.
    queue.Close();
    for (std::thread& worker : workers) worker.join();
    decision.ReleaseAll();
    captures.Close();
    watch.Stop();
    for (std::thread& capturer : capturers) capturer.join();
    Log("stopping: " + std::to_string(counts.executions.load()) + " executions seen, " +
        std::to_string(figures.failure_answers().load()) + " answered by the failure answer");
  }
  status.reset();
  decision_log.Flush();
  connections.clear();
  group.reset();
  if (!failure.empty()) {
    Log(failure);
    return 1;
  }
  return 0;
}

}  // namespace pendrad
