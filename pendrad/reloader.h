// The thread that changes what the running daemon decides by: on SIGHUP it
// reads the configuration file again and, if it is good, puts it in force
// at once (mode, rules, limits, time-outs, trusted packages) and empties the
// decision cache; a file that cannot be read or holds a bad value changes
// nothing and is logged with the key and the reason. Keys that need a
// restart keep their running value and say so. Between reloads it reads
// dpkg's database again when dpkg changed it.
//
// The thread that reads fanotify events only calls RequestReload, which
// takes a lock that nothing holds over any work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pendrad/decision_cache.h"
#include "pendrad/package_trust.h"
#include "pendrad/running_config.h"

namespace pendrad {

class Reloader {
 public:
  Reloader(std::string config_path, RunningConfig& running, std::atomic<bool>& failure_answer, DecisionCache& cache,
           PackageTrust& trust);
  ~Reloader();  // stops and joins
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  void RequestReload();

 private:
  void Run();
  void Reload();

  const std::string config_path_;
  RunningConfig& running_;
  std::atomic<bool>& failure_answer_;
  DecisionCache& cache_;
  PackageTrust& trust_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool reload_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pendrad
