// The HTTP server under `pendractl ui`: the shared deadlines on every
// connection's reads (deadline_http_server.h), with a connection model of
// its own that no local user can stall: every connection has a thread of
// its own (UiConnectionQueue), which evicts the one that has waited longest
// for its request when the connections are too many.
#pragma once

#include "tools/http_deadlines/deadline_http_server.h"
#include "tools/pendractl/ui_connection_queue.h"

namespace pendractl {

using UiHttpLimits = pendra::http::ReadLimits;

class UiHttpServer : public pendra::http::DeadlineHttpServer {
 public:
  explicit UiHttpServer(UiHttpLimits limits) : DeadlineHttpServer(limits) {}

 private:
  bool Abandoned() const override {
    const UiConnectionQueue::Connection* connection = UiConnectionQueue::Current();
    return connection != nullptr && connection->evicted;
  }
  void Waiting() override { UiConnectionQueue::Waiting(); }
  void Serving() override { UiConnectionQueue::Serving(); }
};

}  // namespace pendractl
