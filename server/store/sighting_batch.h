// Sightings written together: every result query adds to one, and one
// transaction per query made SQLite's single write lock the bound of a
// node. Callers that come while a batch is being written queue
// theirs; the first of them writes the whole queue in one transaction once
// the writer before it is done. Record returns only when its sighting is
// committed (or throws the write's error), so that what the answer tells an
// endpoint is in the store before the endpoint has it, and a crash loses no
// sighting of an answered query.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server {

struct PendingSighting {
  std::string hash;
  std::string endpoint;
  uint64_t now_ms = 0;
  std::optional<Verdict> answered;
};

// Several queries of one endpoint for one file, as one row's change.
struct MergedSighting {
  std::string hash;
  std::string endpoint;
  uint64_t first_ms = 0;  // the earliest of them
  uint64_t last_ms = 0;   // the latest of them
  uint64_t queries = 0;
  std::optional<Verdict> answered;  // what the last of them was told
};

// Merges a batch in the order it was queued, ordered by hash and endpoint so
// that writers of several nodes take the rows' locks in one order.
std::vector<MergedSighting> MergeSightings(const std::vector<PendingSighting>& batch);

class SightingBatch {
 public:
  // `write` stores one batch in one transaction; it runs on a calling
  // thread, one batch at a time.
  using Write = std::function<void(const std::vector<PendingSighting>& batch)>;
  explicit SightingBatch(Write write) : write_(std::move(write)) {}

  void Record(PendingSighting sighting);
  // Sightings queued behind the batch being written.
  size_t queued();

 private:
  struct Batch {
    std::vector<PendingSighting> sightings;
    bool done = false;
    std::exception_ptr error;
  };

  const Write write_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::shared_ptr<Batch> open_ = std::make_shared<Batch>();  // being queued
  bool writing_ = false;
};

}  // namespace pendra::server
