/*
 * Keeps at most one decision per file in a list ordered by use, indexed by device and inode and by
 * content hash. Put adds an entry to all three containers, Find answers from the file index and
 * moves the entry to the front, and the Forget methods and eviction remove entries through
 * EraseLocked. One mutex guards the three, which must describe the same entries.
 */
#include "pendrad/decision_cache.h"

namespace pendrad {

DecisionCache::DecisionCache(size_t capacity, std::chrono::milliseconds keep_denials,
                             std::chrono::milliseconds keep_allows)
    : capacity_(capacity), keep_denials_(keep_denials), keep_allows_(keep_allows) {}

std::optional<bool> DecisionCache::Find(const platform::FileIdentity& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_file_.find({file.device, file.inode});
  if (found == by_file_.end()) return std::nullopt;
  const Order::iterator entry = found->second;
  // Expiry is checked only here, so a lapsed entry still counts in size() until something removes
  // it.
  if (!(entry->file == file) || (entry->expires != std::chrono::steady_clock::time_point::max() &&
                                 std::chrono::steady_clock::now() >= entry->expires)) {
    EraseLocked(entry);
    return std::nullopt;
  }
  // Splicing keeps the iterator in by_file_ valid. Use does not renew the expiry.
  order_.splice(order_.begin(), order_, entry);
  return entry->allow;
}

void DecisionCache::Put(const platform::FileIdentity& file, const Sha256& hash, bool allow) {
  // Capacity 0 must stop here: the eviction loop would otherwise take std::prev of an empty list's
  // end.
  if (capacity_ == 0 || (!allow && keep_denials_.count() == 0)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const FileKey key{file.device, file.inode};
  // The file's old entry goes before the size check, so replacing it in a full cache pushes no
  // other file out.
  if (const auto found = by_file_.find(key); found != by_file_.end()) EraseLocked(found->second);
  while (order_.size() >= capacity_) EraseLocked(std::prev(order_.end()));
  const std::chrono::milliseconds keep = allow ? keep_allows_ : keep_denials_;
  const auto now = std::chrono::steady_clock::now();
  // Adding milliseconds::max() to now would overflow, so a keep time that reaches the clock's end
  // becomes max().
  const auto expires = keep >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::time_point::max() - now)
                           ? std::chrono::steady_clock::time_point::max()
                           : now + keep;
  order_.push_front(Entry{file, hash, allow, expires});
  by_file_[key] = order_.begin();
  by_hash_[hash].insert(key);
}

void DecisionCache::ForgetFile(uint64_t device, uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto found = by_file_.find({device, inode}); found != by_file_.end()) EraseLocked(found->second);
}

void DecisionCache::ForgetHash(const Sha256& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each erase takes its key out of the hash's set, and the set goes with
  // the last one.
  for (auto files = by_hash_.find(hash); files != by_hash_.end(); files = by_hash_.find(hash)) {
    const auto found = by_file_.find(*files->second.begin());
    if (found == by_file_.end()) {
      by_hash_.erase(files);  // never: every key of a set is cached
      return;
    }
    EraseLocked(found->second);
  }
}

void DecisionCache::Clear() {
  // A full cache takes milliseconds to free: that happens after the lock,
  // so that the reading thread's lookups never wait for it.
  Order order;
  std::map<FileKey, Order::iterator> by_file;
  std::map<Sha256, std::set<FileKey>> by_hash;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    order.swap(order_);
    by_file.swap(by_file_);
    by_hash.swap(by_hash_);
  }
}

size_t DecisionCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

// Needs mutex_ held. The iterator is taken by value because callers pass found->second, which the
// by_file_ erase destroys; the list node goes last, after its hash was read.
void DecisionCache::EraseLocked(Order::iterator entry) {
  const FileKey key{entry->file.device, entry->file.inode};
  if (const auto files = by_hash_.find(entry->hash); files != by_hash_.end()) {
    files->second.erase(key);
    if (files->second.empty()) by_hash_.erase(files);
  }
  by_file_.erase(key);
  order_.erase(entry);
}

}  // namespace pendrad
