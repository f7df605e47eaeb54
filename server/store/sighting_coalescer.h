// The sightings of result queries that tell the store nothing new, held in
// memory instead of written one by one.
//
// An endpoint asks about the same file again and again; each query was a
// write, and the writes were what bounded a node. A query is written at
// once, before its answer leaves, when it says something new: the first of
// its endpoint and file on this node, one whose answer (the verdict the
// endpoint is told) differs from the one last written, or one that comes
// `resolution_ms` or more after the last written. Any other query is only
// counted, and the counts are added to their sightings (AddHeldQueries)
// every `resolution_ms` by a thread of its own, and all of them at Stop.
//
// So what an operator reads stays true to that resolution: the first time
// an endpoint saw a file and the verdict it was told are always written
// before the endpoint has its answer, a sighting's last time is at most
// `resolution_ms` behind the endpoint's last query, and its count at most
// two resolutions behind (or short of what a crash of the node took with
// it). Nodes that share a database each hold their own.
//
// Safe from any thread; Start and Stop from one controlling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "server/store/store.h"

namespace pendra::server {

inline constexpr uint64_t kSightingResolutionMs = 1000;

class SightingCoalescer {
 public:
  // `now_ms` is the flushing thread's clock; `on_error` hears a flush the
  // store refused (its counts are kept for the next one).
  SightingCoalescer(Store& store, std::function<uint64_t()> now_ms, std::function<void()> on_error,
                    uint64_t resolution_ms = kSightingResolutionMs);
  ~SightingCoalescer();  // stops

  SightingCoalescer(const SightingCoalescer&) = delete;
  SightingCoalescer& operator=(const SightingCoalescer&) = delete;

  // As Store::RecordSighting, written at once only when it says something
  // new; throws what the store throws.
  void Record(const std::string& hash, const std::string& endpoint, uint64_t now_ms, std::optional<Verdict> answered);

  // Adds the held counts to their sightings and forgets the sightings
  // whose resolution has passed at `now_ms`. Throws what the store throws,
  // keeping the counts.
  void Flush(uint64_t now_ms);

  // Starts flushing every resolution; Stop ends that and flushes what is
  // held (a refusal then loses the counts: the node is going away).
  void Start();
  void Stop();

  // The sightings remembered, for tests and the metrics.
  size_t remembered();

 private:
  struct Remembered {
    bool written = false;  // a write of this node is in the store, as below
    uint64_t written_ms = 0;
    std::optional<Verdict> answered;
    int writing = 0;        // writes under way
    bool crossed = false;   // writes overlapped: which one is last is unknown
    uint64_t held = 0;      // queries not written
    uint64_t held_last_ms = 0;
  };
  using Key = std::pair<std::string, std::string>;  // hash, endpoint

  void Run();

  Store& store_;
  const std::function<uint64_t()> now_ms_;
  const std::function<void()> on_error_;
  const uint64_t resolution_ms_;
  std::mutex mutex_;
  std::map<Key, Remembered> remembered_;
  // The flushing thread's.
  std::mutex flush_mutex_;  // one flush at a time
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace pendra::server
