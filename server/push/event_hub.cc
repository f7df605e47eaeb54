/*
 * Hands events from posting threads to the streams that wait for them. Subscribe enters a stream
 * in a table keyed by identity, Post copies an event into the queue of each stream under that
 * identity, and Next takes from one stream's queue. One mutex guards the table, the queues, the
 * overflow flags and the closed flag, and one condition variable serves all waiters.
 */
#include "server/push/event_hub.h"

#include <chrono>

namespace pendra::server {

EventHub::EventHub(size_t max_streams, size_t max_queued) : max_streams_(max_streams), max_queued_(max_queued) {}

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe(const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cap counts the streams of all identities together.
  if (closed_ || streams_.size() >= max_streams_) return nullptr;
  auto subscription = std::make_shared<Subscription>();
  subscription->identity = identity;
  streams_.emplace(identity, subscription);
  return subscription;
}

size_t EventHub::streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.size();
}

// Compares pointers, since one identity may hold several streams; a subscription already removed
// is not found and nothing changes.
void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [begin, end] = streams_.equal_range(subscription->identity);
  for (auto it = begin; it != end; ++it) {
    if (it->second == subscription) {
      streams_.erase(it);
      return;
    }
  }
}

void EventHub::Post(const std::string& identity, const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [begin, end] = streams_.equal_range(identity);
    for (auto it = begin; it != end; ++it) {
      Subscription& stream = *it->second;
      // With room for 2, posting 1, 2 and 3 drops 1 and leaves 2 and 3 with the flag set.
      if (stream.queued.size() >= max_queued_) {
        stream.queued.pop_front();
        stream.overflowed = true;
      }
      stream.queued.push_back(event);
    }
  }
  // Waiters of different identities share the condition variable, so waking just one could pick a
  // stream with nothing to take.
  wake_.notify_all();
}

std::optional<std::string> EventHub::Next(Subscription& subscription, long timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return closed_ || subscription.overflowed || !subscription.queued.empty(); });
  // Closing wins over events still queued; they are not delivered.
  if (closed_) return std::nullopt;
  // Reported once, ahead of the events that remain queued, so the stream learns of the gap before
  // it reads on.
  if (subscription.overflowed) {
    subscription.overflowed = false;
    return std::string("overflow");
  }
  if (subscription.queued.empty()) return std::nullopt;
  std::string event = std::move(subscription.queued.front());
  subscription.queued.pop_front();
  return event;
}

void EventHub::ResyncAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued events stay. Several resyncs before the next take collapse into a single "overflow".
    for (auto& [identity, stream] : streams_) stream->overflowed = true;
  }
  wake_.notify_all();
}

void EventHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace pendra::server
