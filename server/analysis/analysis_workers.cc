#include "server/analysis/analysis_workers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "server/analysis/worker_messages.h"
#include "server/platform/worker_process.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// How long a worker may take to compile its rules: a full ClamAV database
// takes tens of seconds.
constexpr uint64_t kStartMs = 300000;
// Beyond an analyzer's own time limit: its engine's stop answers first.
constexpr uint64_t kGraceMs = 2000;

using Clock = std::chrono::steady_clock;

enum class Awaited { message, ended, timed_out, garbled };

// The next message of `worker` within `timeout_ms`.
Awaited Await(platform::WorkerProcess& worker, std::string* buffer, uint64_t timeout_ms, WorkerMessage* message,
              std::string* problem) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    try {
      if (std::optional<WorkerMessage> taken = TakeWorkerMessage(buffer)) {
        *message = std::move(*taken);
        return Awaited::message;
      }
    } catch (const std::exception& e) {
      *problem = e.what();
      return Awaited::garbled;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Awaited::timed_out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    switch (worker.Receive(buffer, static_cast<uint64_t>(left))) {
      case platform::WorkerProcess::Received::data:
        break;
      case platform::WorkerProcess::Received::ended:
        return Awaited::ended;
      case platform::WorkerProcess::Received::timed_out:
        return Awaited::timed_out;
    }
  }
}

std::string EndText(const platform::WorkerEnd& end) {
  if (end.signal != 0) return "worker ended by signal " + std::to_string(end.signal);
  if (end.exited) return "worker ended with exit code " + std::to_string(end.code);
  return "worker ended";
}

}  // namespace

struct AnalysisWorkers::Slot {
  std::unique_ptr<platform::WorkerProcess> process;
  std::string buffer;  // what it sent that is not a whole message yet
  // Started on reloaded rules while this slot was busy: takes over at the
  // next scan. Guarded by the workers' mutex.
  std::unique_ptr<platform::WorkerProcess> pending;
  std::string pending_buffer;
  int64_t id = 0;  // the process's; guarded by the workers' mutex for worker_ids
};

// One slot, taken for a scan and given back after it.
class AnalysisWorkers::Lease {
 public:
  explicit Lease(AnalysisWorkers& workers) : workers_(workers) {
    std::unique_lock<std::mutex> lock(workers_.mutex_);
    workers_.freed_.wait(lock, [&] { return !workers_.free_.empty(); });
    slot_ = workers_.free_.back();
    workers_.free_.pop_back();
  }
  ~Lease() {
    {
      std::lock_guard<std::mutex> lock(workers_.mutex_);
      workers_.free_.push_back(slot_);
    }
    workers_.freed_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Slot& slot() { return *slot_; }

 private:
  AnalysisWorkers& workers_;
  Slot* slot_ = nullptr;
};

AnalysisWorkers::AnalysisWorkers(std::string program, AnalysisWorkerSettings settings, size_t workers)
    : program_(std::move(program)), settings_(std::move(settings)), names_(AnalyzerNames(settings_)) {
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    slots_.push_back(std::make_unique<Slot>());
    free_.push_back(slots_.back().get());
  }
  if (names_.empty()) return;
  std::vector<Started> started = StartWorkers(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    slots_[i]->buffer = std::move(started[i].buffer);
    Replace(*slots_[i], std::move(started[i].process));
  }
}

AnalysisWorkers::~AnalysisWorkers() = default;

bool AnalysisWorkers::Launch(Started* started, std::string* problem) const {
  started->process = std::make_unique<platform::WorkerProcess>();
  // Named as the server is, whatever path reaches its program.
  std::vector<std::string> argv{"pendra-server"};
  for (std::string& argument : AnalysisWorkerArguments(settings_)) argv.push_back(std::move(argument));
  std::string why;
  if (!started->process->Start(program_, argv, &why)) {
    *problem = "pendra::server::AnalysisWorkers: Cannot start an analysis worker: " + why;
    started->process.reset();
    return false;
  }
  return true;
}

bool AnalysisWorkers::AwaitReady(Started* started, std::string* problem) const {
  std::string why;
  WorkerMessage message;
  switch (Await(*started->process, &started->buffer, kStartMs, &message, &why)) {
    case Awaited::message:
      if (message.kind == WorkerMessageKind::ready) return true;
      // The worker's own words: the analyzer's message with the rule's
      // file and line.
      *problem = message.kind == WorkerMessageKind::cannot_start
                     ? message.text
                     : "pendra::server::AnalysisWorkers: An analysis worker spoke out of turn at its start";
      break;
    case Awaited::ended:
      *problem = "pendra::server::AnalysisWorkers: An analysis worker did not start: " +
                 EndText(started->process->Wait());
      break;
    case Awaited::timed_out:
      *problem = "pendra::server::AnalysisWorkers: An analysis worker did not compile its rules within " +
                 std::to_string(kStartMs / 1000) + " s";
      break;
    case Awaited::garbled:
      *problem = "pendra::server::AnalysisWorkers: An analysis worker sent what is no message: " + why;
      break;
  }
  started->process.reset();  // kills and reaps it
  return false;
}

std::vector<AnalysisWorkers::Started> AnalysisWorkers::StartWorkers(size_t count) const {
  // All at once: each compiles the rules, which may take a while.
  std::vector<Started> started(count);
  std::string problem;
  for (Started& one : started) {
    if (!Launch(&one, &problem)) throw zel::exceptions::error("%s", problem.c_str());
  }
  for (Started& one : started) {
    if (!AwaitReady(&one, &problem)) throw zel::exceptions::error("%s", problem.c_str());
  }
  return started;
}

bool AnalysisWorkers::MakeReady(Slot& slot, std::string* problem) {
  {
    std::unique_ptr<platform::WorkerProcess> replaced;  // ended after the lock is left
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot.pending) {
      replaced = std::move(slot.process);
      slot.process = std::move(slot.pending);
      slot.buffer = std::move(slot.pending_buffer);
      slot.id = slot.process->id();
    }
  }
  if (slot.process && slot.process->Idle()) return true;
  // Gone since its last sample: a fresh one on the rules as they are now.
  Replace(slot, nullptr);
  Started started;
  if (!Launch(&started, problem) || !AwaitReady(&started, problem)) return false;
  slot.buffer = std::move(started.buffer);
  Replace(slot, std::move(started.process));
  return true;
}

void AnalysisWorkers::Replace(Slot& slot, std::unique_ptr<platform::WorkerProcess> process) {
  std::unique_ptr<platform::WorkerProcess> old = std::move(slot.process);
  std::lock_guard<std::mutex> lock(mutex_);
  slot.process = std::move(process);
  slot.id = slot.process ? slot.process->id() : 0;
}

std::vector<AnalysisRecord> AnalysisWorkers::Scan(const std::string& path) {
  std::vector<AnalysisRecord> results;
  if (names_.empty()) return results;
  Lease lease(*this);
  Slot& slot = lease.slot();
  std::string problem;
  if (!MakeReady(slot, &problem) || !slot.process->Send(EncodeWorkerMessage({WorkerMessageKind::scan, path, {}}))) {
    if (problem.empty()) {
      slot.process->Kill();
      problem = EndText(slot.process->Wait());
    }
    for (const std::string& name : names_) results.push_back(AnalysisFailure(name, "no analysis: " + problem));
    Replace(slot, nullptr);
    return results;
  }
  const uint64_t analyzer_ms = (settings_.time_limit_ms + 999) / 1000 * 1000 + kGraceMs;
  for (size_t i = 0; i < names_.size(); ++i) {
    WorkerMessage message;
    const Awaited awaited = Await(*slot.process, &slot.buffer, analyzer_ms, &message, &problem);
    if (awaited == Awaited::message && message.kind == WorkerMessageKind::results && !message.records.empty()) {
      for (AnalysisRecord& record : message.records) {
        // A worker speaks for the analyzer it runs, never for another.
        record.analyzer = names_[i];
        results.push_back(std::move(record));
      }
      continue;
    }
    // The worker is of no more use: what it had not finished is a failure.
    std::string why;
    if (awaited == Awaited::timed_out) {
      slot.process->Kill();
      slot.process->Wait();
      AnalysisRecord record;
      record.analyzer = names_[i];
      record.outcome = AnalysisOutcome::timed_out;
      record.detail = "the analysis worker took over " + std::to_string(analyzer_ms) + " ms and was stopped";
      results.push_back(std::move(record));
      why = "the analysis worker was stopped on " + names_[i];
    } else {
      if (awaited == Awaited::message) {
        problem = "the analysis worker answered out of turn";
      } else if (awaited == Awaited::ended) {
        problem = EndText(slot.process->Wait());
      } else {
        problem = "the analysis worker sent what is no message: " + problem;
      }
      slot.process->Kill();
      slot.process->Wait();
      results.push_back(AnalysisFailure(names_[i], problem));
      why = problem + " on " + names_[i];
    }
    for (size_t rest = i + 1; rest < names_.size(); ++rest) {
      results.push_back(AnalysisFailure(names_[rest], "not analysed: " + why));
    }
    Replace(slot, nullptr);
    return results;
  }
  WorkerMessage done;
  if (Await(*slot.process, &slot.buffer, kGraceMs, &done, &problem) != Awaited::message ||
      done.kind != WorkerMessageKind::done || !done.text.empty()) {
    // It ends after a sample that broke its memory limit, or is not well:
    // the next sample gets a fresh one.
    Replace(slot, nullptr);
  }
  return results;
}

void AnalysisWorkers::Reload() {
  if (names_.empty()) return;
  std::vector<Started> started = StartWorkers(slots_.size());
  std::vector<std::unique_ptr<platform::WorkerProcess>> replaced;  // ended after the lock is left
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[i];
    replaced.push_back(std::move(slot.pending));
    const bool busy = std::find(free_.begin(), free_.end(), &slot) == free_.end();
    if (busy) {
      slot.pending = std::move(started[i].process);
      slot.pending_buffer = std::move(started[i].buffer);
    } else {
      replaced.push_back(std::move(slot.process));
      slot.process = std::move(started[i].process);
      slot.buffer = std::move(started[i].buffer);
      slot.id = slot.process->id();
    }
  }
}

std::vector<int64_t> AnalysisWorkers::worker_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> ids;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->id != 0) ids.push_back(slot->id);
  }
  return ids;
}

}  // namespace pendra::server
