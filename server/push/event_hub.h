// The push channel's switchboard: endpoints wait on it for the events of
// their own identity ("a verdict of yours changed"), and the server posts
// an event to every endpoint that has sighted a file whose verdict changed.
// An endpoint may hold several streams; each gets every event posted to its
// identity after it subscribed. Events that a slow stream has not taken are
// bounded: the oldest are dropped, and the stream is told so that it asks
// again for everything it holds.
//
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pendra::server {

class EventHub {
 public:
  // What a stream takes: the event's text, or "overflow" when events were
  // dropped before it.
  struct Subscription;

  explicit EventHub(size_t max_streams, size_t max_queued = 256);

  // Null when max_streams streams are open already, or after Close.
  std::shared_ptr<Subscription> Subscribe(const std::string& identity);
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);
  // Queues `event` for every stream of `identity`.
  void Post(const std::string& identity, const std::string& event);
  // Waits up to `timeout_ms` for the next event: nullopt when none came (or
  // the hub closed, see closed()).
  std::optional<std::string> Next(Subscription& subscription, long timeout_ms);
  // Tells every stream to ask again for everything it holds, as after
  // dropped events: for changes that may have gone unheard.
  void ResyncAll();
  // Wakes every stream for good: a server that stops ends its streams.
  void Close();
  bool closed() const;
  // The streams open now.
  size_t streams() const;

 private:
  const size_t max_streams_;
  const size_t max_queued_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::string, std::shared_ptr<Subscription>> streams_;
  bool closed_ = false;
};

struct EventHub::Subscription {
  std::string identity;
  std::deque<std::string> queued;  // under the hub's lock
  bool overflowed = false;
};

}  // namespace pendra::server
