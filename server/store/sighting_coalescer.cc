/*
 * Decides for each query whether it goes to the store now or is only counted in memory. Record
 * looks up the state of the hash and endpoint under mutex_, then either raises the held count or
 * writes with the mutex released and notes the outcome afterwards. Flush takes the counts out,
 * drops entries that have aged, and hands the batch to the store; the flusher thread and Stop both
 * go through it.
 */
#include "server/store/sighting_coalescer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace pendra::server {

SightingCoalescer::SightingCoalescer(Store& store, std::function<uint64_t()> now_ms, std::function<void()> on_error,
                                     uint64_t resolution_ms)
    : store_(store), now_ms_(std::move(now_ms)), on_error_(std::move(on_error)), resolution_ms_(resolution_ms) {}

SightingCoalescer::~SightingCoalescer() { Stop(); }

void SightingCoalescer::Record(const std::string& hash, const std::string& endpoint, uint64_t now_ms,
                               std::optional<Verdict> answered) {
  Key key{hash, endpoint};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Remembered& sighting = remembered_[key];
    // With a resolution of 1000 and a write at 10000, a query at 10999 is held and one at 11000 is
    // written. The >= test comes before the subtraction, which would wrap if the clock went back.
    if (sighting.written && sighting.writing == 0 && sighting.answered == answered && now_ms >= sighting.written_ms &&
        now_ms - sighting.written_ms < resolution_ms_) {
      ++sighting.held;
      sighting.held_last_ms = std::max(sighting.held_last_ms, now_ms);
      return;
    }
    if (sighting.writing > 0) sighting.crossed = true;
    ++sighting.writing;
  }
  bool stored = false;
  std::exception_ptr error;
  try {
    store_.RecordSighting(hash, endpoint, now_ms, answered);
    stored = true;
  } catch (...) {
    error = std::current_exception();
  }
  {
    // Flush forgets no sighting that is being written.
    std::lock_guard<std::mutex> lock(mutex_);
    Remembered& sighting = remembered_[key];
    // Only the last of overlapping writes to finish settles the entry.
    if (--sighting.writing == 0) {
      // Of writes that overlapped, the one committed last is not known, nor
      // so what the store holds: the next query writes again.
      sighting.written = stored && !sighting.crossed;
      if (sighting.written) {
        sighting.written_ms = now_ms;
        sighting.answered = answered;
      }
      sighting.crossed = false;
    }
  }
  if (error) std::rethrow_exception(error);
}

void SightingCoalescer::Flush(uint64_t now_ms) {
  std::lock_guard<std::mutex> one_flush(flush_mutex_);
  std::vector<HeldQueries> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // In the map's order, by hash and endpoint: nodes sharing a database
    // take the rows' locks in one order.
    for (auto it = remembered_.begin(); it != remembered_.end();) {
      Remembered& sighting = it->second;
      if (sighting.held > 0) {
        batch.push_back({it->first.first, it->first.second, sighting.held, sighting.held_last_ms});
        sighting.held = 0;
        sighting.held_last_ms = 0;
      }
      const bool passed = !sighting.written || now_ms < sighting.written_ms ||
                          now_ms - sighting.written_ms >= resolution_ms_;
      // An entry being written must stay: Record looks it up again to lower `writing`, and a fresh
      // entry would go to -1.
      if (sighting.writing == 0 && passed) {
        it = remembered_.erase(it);
      } else {
        ++it;
      }
    }
  }
  try {
    // Runs without mutex_, so that Record is not held up by this write; flush_mutex_ keeps a
    // second flush out.
    store_.AddHeldQueries(batch);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const HeldQueries& held : batch) {
      // A sighting forgotten above comes back as not written, so that its
      // next query is written at once.
      Remembered& sighting = remembered_[{held.hash, held.endpoint}];
      sighting.held += held.queries;
      sighting.held_last_ms = std::max(sighting.held_last_ms, held.last_ms);
    }
    throw;
  }
}

void SightingCoalescer::Start() {
  if (flusher_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  flusher_ = std::thread([this] { Run(); });
}

void SightingCoalescer::Stop() {
  if (flusher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    flusher_.join();
  }
  try {
    // Runs after the join, and also when no thread was started.
    Flush(now_ms_());
  } catch (const std::exception&) {
    if (on_error_) on_error_();
  }
}

size_t SightingCoalescer::remembered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remembered_.size();
}

void SightingCoalescer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(resolution_ms_), [this] { return stopping_; })) {
    // Flush locks mutex_ itself, and std::mutex is not recursive.
    lock.unlock();
    try {
      Flush(now_ms_());
    } catch (const std::exception&) {
      if (on_error_) on_error_();
    }
    lock.lock();
  }
}

}  // namespace pendra::server
