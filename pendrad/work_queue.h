// The bounded queue between the thread that reads events and the decision
// workers. Pushing never waits: a full queue says so at once, and the
// caller answers with the failure answer. The lock is held only to move an
// item in or out, never over a decision.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>

namespace pendrad {

template <typename Item>
class WorkQueue {
 public:
  explicit WorkQueue(size_t capacity) : capacity_(capacity) {}

  // False when closed or full; `item` is then left with the caller.
  bool TryPush(Item& item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for an item; false once the queue is closed.
  bool Pop(Item* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  // Wakes every worker; the items still queued are destroyed here (and so
  // answered with the failure answer), outside the lock.
  void Close() {
    std::deque<Item> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      left.swap(items_);
    }
    ready_.notify_all();
  }

  size_t capacity() const { return capacity_; }

  size_t depth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  bool closed_ = false;
};

}  // namespace pendrad
