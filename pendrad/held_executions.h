// Executions held until their file's verdict, grouped by the file's hash so
// that several starts of one program wait on one evaluation. Whoever takes
// an execution out answers it; each is taken out once. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pendrad/config.h"
#include "pendrad/permission_event.h"
#include "pendrad/platform/open_file.h"

namespace pendrad {

struct HeldExecution {
  PermissionEvent event;
  platform::FileIdentity file;
  std::string path;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point since;  // when it was held
};

class HeldExecutions {
 public:
  struct Held {
    bool first;      // the caller evaluates the file and calls Evaluated
    size_t waiting;  // on `hash`, this one included
  };
  Held Hold(const Sha256& hash, HeldExecution execution);
  // The capture is done: the verdict watch may ask for the entry.
  void Evaluated(const Sha256& hash);
  // The hashes whose entries the verdict watch asks for.
  std::vector<Sha256> Evaluating();
  std::vector<HeldExecution> Take(const Sha256& hash);
  // The executions whose deadline has passed, with their hashes.
  std::vector<std::pair<Sha256, HeldExecution>> TakeExpired(std::chrono::steady_clock::time_point now);
  std::vector<HeldExecution> TakeAll();
  size_t count();
  // The earliest deadline of what is held; max() when nothing is.
  std::chrono::steady_clock::time_point NextDeadline();

  // Waits up to `wait`, or until an execution is held or Wake is called.
  void WaitForChange(std::chrono::milliseconds wait);
  void Wake();

 private:
  struct Evaluation {
    bool evaluated = false;
    std::vector<HeldExecution> executions;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;
  std::map<Sha256, Evaluation> by_hash_;
};

}  // namespace pendrad
