/*
 * One thread compares progress counters with those of its previous look and pings systemd only if
 * both the reader and the workers pass. The watchdog interval sets how often it looks, and that in
 * turn sets how often the reader must wake. The counters belong to the caller and must outlive the
 * Watchdog, whose thread reads them until the destructor has joined it.
 */
#include "pendrad/watchdog.h"

#include <algorithm>

#include "pendrad/platform/service_notify.h"

namespace pendrad {

bool ProgressJudge::Healthy(uint64_t reader_rounds, uint64_t jobs_done, size_t queued, size_t busy) {
  const bool reader_moved = first_ || reader_rounds != reader_rounds_;
  const bool workers_moved = first_ || jobs_done != jobs_done_ || (queued == 0 && busy == 0);
  // Saved after an unhealthy look too, so a pool that then goes from 5 jobs done to 9 passes at
  // once.
  first_ = false;
  reader_rounds_ = reader_rounds;
  jobs_done_ = jobs_done;
  return reader_moved && workers_moved;
}

int Watchdog::ReaderWakeMs(std::chrono::microseconds interval) {
  if (interval.count() <= 0) return -1;
  return static_cast<int>(std::max<int64_t>(5, LookEvery(interval).count() / 2));
}

std::chrono::milliseconds Watchdog::LookEvery(std::chrono::microseconds interval) {
  // At least once a second, for the decision log's suppressed count.
  if (interval.count() <= 0) return std::chrono::milliseconds(1000);
  // 300 ms gives a look every 100 ms and a reader wake every 50; 10 s gives 3333, cut to 1000, and
  // a wake every 500.
  return std::chrono::milliseconds(std::clamp<int64_t>(interval.count() / 1000 / 3, 10, 1000));
}

Watchdog::Watchdog(std::chrono::milliseconds every, const std::atomic<uint64_t>& reader_rounds,
                   const std::atomic<uint64_t>& jobs_done, const std::atomic<uint64_t>& busy,
                   std::function<size_t()> queued, std::function<void()> also)
    : every_(every),
      pings_(platform::WatchdogInterval().count() > 0),
      reader_rounds_(reader_rounds),
      jobs_done_(jobs_done),
      busy_(busy),
      queued_(std::move(queued)),
      also_(std::move(also)),
      thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Run() {
  ProgressJudge judge;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // The callbacks run without the mutex, which guards only stopping_.
    lock.unlock();
    if (pings_ && judge.Healthy(reader_rounds_.load(), jobs_done_.load(), queued_(), busy_.load())) {
      platform::NotifyWatchdog();
    }
    if (also_) also_();
    lock.lock();
    wake_.wait_for(lock, every_, [this] { return stopping_; });
  }
}

}  // namespace pendrad
