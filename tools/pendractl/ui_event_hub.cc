/*
 * Queues event frames per subscriber and hands them out to threads blocked in Next. Publishing
 * appends a frame to every queue under one mutex, then wakes all waiters, and each rechecks its
 * own queue. The latest snapshot frame is kept aside to start new subscriptions and to refill a
 * queue that overflowed. Closing is final: nothing here reopens the hub.
 */
#include "tools/pendractl/ui_event_hub.h"

#include <utility>

namespace pendractl {

namespace {

// Frames a page may lag behind before it is sent the snapshot instead.
constexpr size_t kMostFramesBehind = 256;

}  // namespace

struct UiEventHub::Subscriber {
  std::deque<std::string> frames;
};

std::string UiEventHub::Frame(const std::string& event, const std::string& data) {
  std::string frame;
  // The fixed text is 7 + 7 + 2 = 16 bytes, so the frame is built in one allocation.
  frame.reserve(event.size() + data.size() + 16);
  frame.append("event: ").append(event).append("\ndata: ").append(data).append("\n\n");
  return frame;
}

// The caller must hold mutex_.
void UiEventHub::PushLocked(Subscriber& subscriber, const std::string& frame) {
  if (subscriber.frames.size() >= kMostFramesBehind) {
    // The latest snapshot stands for everything the page missed.
    subscriber.frames.clear();
    // At 256 waiting frames the queue shrinks to two, the snapshot and the new frame, or to the
    // new frame alone before any snapshot exists.
    if (!snapshot_frame_.empty()) subscriber.frames.push_back(snapshot_frame_);
  }
  subscriber.frames.push_back(frame);
}

void UiEventHub::Publish(const std::string& event, const std::string& data) {
  const std::string frame = Frame(event, data);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Subscription& subscriber : subscribers_) PushLocked(*subscriber, frame);
  }
  changed_.notify_all();
}

void UiEventHub::PublishChanges(const std::string& snapshot, const std::string& changes) {
  const std::string frame = changes.empty() ? std::string() : Frame("changes", changes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the pushes, so a queue that overflows here restarts from the state that
    // already includes these changes.
    snapshot_frame_ = Frame("snapshot", snapshot);
    if (!frame.empty()) {
      for (const Subscription& subscriber : subscribers_) PushLocked(*subscriber, frame);
    }
  }
  changed_.notify_all();
}

bool UiEventHub::has_snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !snapshot_frame_.empty();
}

UiEventHub::Subscription UiEventHub::Subscribe(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || subscribers_.size() >= limit) return nullptr;
  Subscription subscription = std::make_shared<Subscriber>();
  // Done under the same lock as the insert, so no change can fall between the snapshot and the
  // first queued frame.
  if (!snapshot_frame_.empty()) subscription->frames.push_back(snapshot_frame_);
  subscribers_.insert(subscription);
  return subscription;
}

void UiEventHub::Unsubscribe(const Subscription& subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(subscription);
}

size_t UiEventHub::subscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.size();
}

UiEventHub::Outcome UiEventHub::Next(const Subscription& subscription, std::chrono::milliseconds wait,
                                  std::string* frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  // All subscribers share one condition variable, so a wake may be for another's frame; the
  // predicate then resumes the wait.
  changed_.wait_for(lock, wait, [&] { return closed_ || !subscription->frames.empty(); });
  // Checked first: frames still queued at the close are not delivered.
  if (closed_) return Outcome::kClosed;
  if (subscription->frames.empty()) return Outcome::kTimedOut;
  *frame = std::move(subscription->frames.front());
  subscription->frames.pop_front();
  return Outcome::kFrame;
}

void UiEventHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    subscribers_.clear();
  }
  changed_.notify_all();
}

}  // namespace pendractl
