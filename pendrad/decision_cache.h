// Decisions already taken, per file version: (device, inode, size, mtime,
// ctime). Least recently used entries go first once it is full; a denial is
// kept only briefly, so that a file that turns clean runs soon, and an allow
// as long as the daemon asks. Safe from any thread. The reading thread looks
// up here itself, so every member holds the lock only for a map operation:
// never over I/O, hashing, a module call or the freeing of many entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "pendrad/config.h"
#include "pendrad/platform/open_file.h"

namespace pendrad {

class DecisionCache {
 public:
  // An allow is kept `keep_allows` (until its file or verdict changes, by
  // default), so that a verdict that came from pendrad's store is asked
  // for again in time even for a file run all day.
  DecisionCache(size_t capacity, std::chrono::milliseconds keep_denials,
                std::chrono::milliseconds keep_allows = std::chrono::milliseconds::max());

  // The decision for this version of the file: true allow, false deny.
  std::optional<bool> Find(const platform::FileIdentity& file);
  void Put(const platform::FileIdentity& file, const Sha256& hash, bool allow);
  // Every version of the file (it was written or changed).
  void ForgetFile(uint64_t device, uint64_t inode);
  // Every file with this content (its verdict changed).
  void ForgetHash(const Sha256& hash);
  void Clear();
  size_t size();

 private:
  using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode
  struct Entry {
    platform::FileIdentity file;
    Sha256 hash;
    bool allow;
    std::chrono::steady_clock::time_point expires;  // max(): never
  };
  using Order = std::list<Entry>;

  void EraseLocked(Order::iterator entry);

  const size_t capacity_;
  const std::chrono::milliseconds keep_denials_;
  const std::chrono::milliseconds keep_allows_;
  std::mutex mutex_;
  Order order_;  // most recently used first
  std::map<FileKey, Order::iterator> by_file_;
  std::map<Sha256, std::set<FileKey>> by_hash_;
};

}  // namespace pendrad
