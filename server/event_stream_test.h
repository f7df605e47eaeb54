// One endpoint's event stream from a pendra-server, read on a thread of
// its own until the server ends it or, once the object goes, until the next
// frame (a heartbeat at the latest) comes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "testing/wait_for.h"

namespace pendra::server::testing {

class EventStream {
 public:
  // `headers`: the fleet token, where the server wants one.
  EventStream(uint16_t port, const std::string& identity, httplib::Headers headers = {})
      : reader_([this, port, identity, headers] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(std::chrono::seconds(60));
          client.Get("/v1/events?identity=" + identity, headers, [this](const char* data, size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(data, size);
            return !closing_;
          });
          ended_ = true;
        }) {}
  // The server ended the stream.
  bool ended() const { return ended_; }
  ~EventStream() {
    closing_ = true;
    reader_.join();
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  size_t Count(const std::string& part) const {
    const std::string all = text();
    size_t count = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++count;
    return count;
  }
  bool WaitFor(const std::string& part) const {
    return zel::testing::WaitFor([&] { return Count(part) > 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> ended_{false};
  std::thread reader_;  // last: it uses the members above
};

}  // namespace pendra::server::testing
