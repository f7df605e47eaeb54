// systemd's watchdog, pinged only while the daemon makes progress: the
// thread that reads events goes round its loop (it wakes at least every
// `reader_wake` even when idle), and the decision workers either finished
// a job since the last look or have nothing to do (none queued, none in
// hand: a worker stuck on one job with an empty queue is a stall too). A stalled reader
// or worker pool stops the pings, and systemd restarts the daemon.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace pendrad {

// Judges one look against the previous one.
class ProgressJudge {
 public:
  // `busy`: the jobs the workers have in hand.
  bool Healthy(uint64_t reader_rounds, uint64_t jobs_done, size_t queued, size_t busy);

 private:
  bool first_ = true;
  uint64_t reader_rounds_ = 0;
  uint64_t jobs_done_ = 0;
};

// A thread that looks every `every` and pings while healthy: the counts
// are those of the reading thread's rounds and of the jobs the workers
// finished and have in hand, `queued` the jobs waiting. `also` runs on each
// look (the decision log's suppressed count).
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds every, const std::atomic<uint64_t>& reader_rounds,
           const std::atomic<uint64_t>& jobs_done, const std::atomic<uint64_t>& busy, std::function<size_t()> queued,
           std::function<void()> also);
  ~Watchdog();  // stops and joins
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // How often the reading thread must wake for a watchdog of `interval`
  // (WatchdogSec): -1, never, when there is none.
  static int ReaderWakeMs(std::chrono::microseconds interval);
  // How often the watchdog looks: a third of the interval, so that a ping
  // missed by one late look still arrives in time, and at least each second.
  static std::chrono::milliseconds LookEvery(std::chrono::microseconds interval);

 private:
  void Run();

  const std::chrono::milliseconds every_;
  const bool pings_;
  const std::atomic<uint64_t>& reader_rounds_;
  const std::atomic<uint64_t>& jobs_done_;
  const std::atomic<uint64_t>& busy_;
  const std::function<size_t()> queued_;
  const std::function<void()> also_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pendrad
