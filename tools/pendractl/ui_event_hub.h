// The live updates of `pendractl ui`: every connected page holds a
// subscription, and what the server publishes reaches each of them in
// order, as server-sent event frames. A page that opens gets the latest
// "snapshot" first, then every "changes" frame; one that falls far behind
// gets the latest snapshot in place of what it missed.
//
// Thread-safe: publishers and readers on any threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace pendractl {

class UiEventHub {
 public:
  struct Subscriber;
  using Subscription = std::shared_ptr<Subscriber>;

  // What Next found: a frame, nothing within its wait, or a closed hub.
  enum class Outcome { kFrame, kTimedOut, kClosed };

  // One frame for every subscriber: "event: NAME" and one "data:" line
  // (`data` must hold no line break; compact JSON holds none).
  void Publish(const std::string& event, const std::string& data);
  // A "changes" frame for every subscriber, and `snapshot` (the state
  // after them) as the "snapshot" frame that a new subscriber gets first.
  // Empty `changes`: the snapshot alone (when no page listens).
  void PublishChanges(const std::string& snapshot, const std::string& changes);
  bool has_snapshot() const;

  // Nullptr once closed or when `limit` pages are subscribed already.
  Subscription Subscribe(size_t limit);
  void Unsubscribe(const Subscription& subscription);
  size_t subscribers() const;

  // The subscriber's next frame into *frame; waits up to `wait` for one.
  Outcome Next(const Subscription& subscription, std::chrono::milliseconds wait, std::string* frame);

  // Ends every wait and every subscription: Next answers kClosed.
  void Close();

 private:
  static std::string Frame(const std::string& event, const std::string& data);
  void PushLocked(Subscriber& subscriber, const std::string& frame);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Subscription> subscribers_;
  std::string snapshot_frame_;  // the latest
  bool closed_ = false;
};

}  // namespace pendractl
