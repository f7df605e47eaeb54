// GET requests from pendrad to its back end over libcurl, one at a time per
// object, each ended at once by Stop() from any other thread: the push
// channel's stream stays open for hours and must not hold the daemon's
// stop. The fleet token goes in X-Pendra-Fleet-Token.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace pendrad {

struct BackEndAnswer {
  long status = 0;    // 0: no HTTP answer (see `error`)
  std::string error;  // why the request failed, when it did
  std::string body;   // of an answer other than 200 with `on_data`, or of any without
  bool stopped = false;
};

class BackEndRequest {
 public:
  // `server`: HOST:PORT.
  BackEndRequest(std::string server, std::string fleet_token);
  ~BackEndRequest();
  BackEndRequest(const BackEndRequest&) = delete;
  BackEndRequest& operator=(const BackEndRequest&) = delete;

  struct Limits {
    std::chrono::milliseconds total{0};  // 0: no bound on the whole request
    long idle_seconds = 0;               // ends a request that receives nothing this long; 0: none
    size_t max_body_bytes = 8u << 20;
  };
  // GET `target` ("/v1/rules?..."). With `on_data`, a 200 answer's body is
  // handed over as it comes (false ends the request) after `on_open`.
  BackEndAnswer Get(const std::string& target, const Limits& limits,
                    const std::function<void()>& on_open = nullptr,
                    const std::function<bool(const char*, size_t)>& on_data = nullptr);
  // A query parameter's value, escaped.
  std::string Escape(const std::string& value);

  // Ends the request in progress and every later one. Any thread.
  void Stop();

 private:
  std::string server_;
  std::string token_header_;
  void* multi_ = nullptr;
  void* easy_ = nullptr;
  std::atomic<bool> stopping_{false};
};

}  // namespace pendrad
