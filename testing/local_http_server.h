// An HTTP server on 127.0.0.1 for client tests: it serves POSTs to any path
// with the handler it was made with, on a port of its own, until it is
// destroyed. The handler runs on the server's threads.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace zel::testing {

// How the server serves: on many worker threads, or on one that takes the
// connections one after another and closes each after one request (the
// server library's own workers race with each other under the thread
// sanitizer; the clients' concurrency is what the tests are after).
enum class Workers { many, one };

class LocalHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LocalHttpServer(Handler handler, Workers workers = Workers::many) {
    if (workers == Workers::one) {
      server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
      server_.set_keep_alive_max_count(1);
    } else {
      server_.set_keep_alive_max_count(100);
    }
    // Idle connections end soon, so that stopping does not wait long for them.
    server_.set_keep_alive_timeout(1);
    server_.Post(R"(/.*)", std::move(handler));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LocalHttpServer() {
    server_.stop();
    thread_.join();
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::wstring Url(const std::string& path) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(url.begin(), url.end());
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zel::testing
