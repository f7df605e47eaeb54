/*
 * Folds queued sightings into one row per hash and endpoint, and lets concurrent callers share one
 * write. A caller adds to the open batch under the mutex; when nobody is writing, it swaps in a
 * fresh batch and writes the old one with the mutex released, while the others wait on the
 * condition variable. The shared pointer keeps a batch readable until its last caller has seen the
 * outcome.
 */
#include "server/store/sighting_batch.h"

#include <algorithm>
#include <map>
#include <utility>

namespace pendra::server {

std::vector<MergedSighting> MergeSightings(const std::vector<PendingSighting>& batch) {
  std::map<std::pair<std::string, std::string>, MergedSighting> rows;
  for (const PendingSighting& sighting : batch) {
    auto [row, added] = rows.try_emplace({sighting.hash, sighting.endpoint});
    MergedSighting& merged = row->second;
    if (added) {
      merged.hash = sighting.hash;
      merged.endpoint = sighting.endpoint;
      // Seeds the minimum: first_ms starts at 0, which std::min would otherwise keep.
      merged.first_ms = sighting.now_ms;
    }
    merged.first_ms = std::min(merged.first_ms, sighting.now_ms);
    merged.last_ms = std::max(merged.last_ms, sighting.now_ms);
    ++merged.queries;
    merged.answered = sighting.answered;
  }
  std::vector<MergedSighting> merged;
  merged.reserve(rows.size());
  for (auto& [key, row] : rows) merged.push_back(std::move(row));
  return merged;
}

void SightingBatch::Record(PendingSighting sighting) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::shared_ptr<Batch> mine = open_;
  mine->sightings.push_back(std::move(sighting));
  while (!mine->done) {
    if (writing_) {
      written_.wait(lock);
      continue;
    }
    // No writer: this caller writes what is queued, its own sighting with it.
    writing_ = true;
    // Swapped before the unlock, so later sightings join the next batch.
    const std::shared_ptr<Batch> batch = std::exchange(open_, std::make_shared<Batch>());
    lock.unlock();
    try {
      write_(batch->sightings);
    } catch (...) {
      batch->error = std::current_exception();
    }
    lock.lock();
    batch->done = true;
    writing_ = false;
    written_.notify_all();
  }
  if (mine->error) std::rethrow_exception(mine->error);
}

size_t SightingBatch::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_->sightings.size();
}

}  // namespace pendra::server
