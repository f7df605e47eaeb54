// The content analyzers run in worker processes (see analysis_worker.h):
// one sample at a time each, at most `workers` at once. A worker that
// takes longer than an analyzer's time limit (rounded up to seconds, plus
// a grace for the engine's own limit to answer first) is killed; one that
// dies on a sample, by a fault or its memory limit, gives a failed result
// for what it had not finished; either way the next sample gets a fresh
// worker, which compiles the rules anew.
//
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/analysis/analysis_worker.h"
#include "server/analysis/sample_scanner.h"

namespace pendra::server {

namespace platform {
class WorkerProcess;
}

class AnalysisWorkers final : public SampleScanner {
 public:
  // `program` is pendra-server's own path. Starts the workers and waits
  // for them, so that rules that do not compile stop the caller: throws
  // zel::exceptions::error with the worker's reason.
  AnalysisWorkers(std::string program, AnalysisWorkerSettings settings, size_t workers);
  ~AnalysisWorkers() override;

  AnalysisWorkers(const AnalysisWorkers&) = delete;
  AnalysisWorkers& operator=(const AnalysisWorkers&) = delete;

  std::vector<AnalysisRecord> Scan(const std::string& path) override;
  // Starts as many workers on the rules as they are now; once all are
  // ready, they replace the ones in use, a busy one after its sample.
  // Throws as the constructor, the workers in use kept.
  void Reload() override;
  bool empty() const override { return names_.empty(); }

  // The process ids of the workers now running: for tests that end one.
  std::vector<int64_t> worker_ids() const;

 private:
  struct Slot;
  class Lease;
  struct Started {
    std::unique_ptr<platform::WorkerProcess> process;
    std::string buffer;  // what it sent after its ready message
  };
  bool Launch(Started* started, std::string* problem) const;
  bool AwaitReady(Started* started, std::string* problem) const;
  // `count` workers, each ready; throws the first one's reason.
  std::vector<Started> StartWorkers(size_t count) const;
  bool MakeReady(Slot& slot, std::string* problem);
  // Puts `process` in `slot`, the one there ended.
  void Replace(Slot& slot, std::unique_ptr<platform::WorkerProcess> process);

  const std::string program_;
  const AnalysisWorkerSettings settings_;
  const std::vector<std::string> names_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
};

}  // namespace pendra::server
