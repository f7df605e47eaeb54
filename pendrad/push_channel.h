// The back end's push channel: GET /v1/events?identity=ID held open on a
// thread of its own, read as server-sent events. A "verdict" event asks
// the module for that file's entry at once (GetEntry checks it with the
// back end), so that what is held on it is released by the verdict; a
// verdict the module no longer asks for (it forgot the entry, or keeps it
// classified) makes pendrad's stored one stale, so that the next execution
// asks again; an
// "overflow" event, and every (re)opening of the stream, forwards a push
// notification so that the module checks every entry: nothing said while
// the stream was closed goes unheard.
//
// A stream that ends or fails is opened again after 100 ms, doubling up to
// 5 s while it keeps failing; a back end without the channel (404) is asked
// again once a minute. Each new reason is logged once, not every try.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <zel/pendra/pendra_module.h>

#include "pendrad/back_end_request.h"
#include "pendrad/decision.h"
#include "pendrad/decision_cache.h"
#include "pendrad/verdict_store.h"

namespace pendrad {

// Splits a byte stream into server-sent events: `on_event(name, data)` for
// each, comments skipped. False once a line grows past its bound.
class EventStreamParser {
 public:
  template <typename OnEvent>
  bool Feed(const char* data, size_t size, OnEvent&& on_event) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c != '\n') {
        if (line_.size() >= kMaxLineBytes) return false;
        line_ += c;
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (line_.empty()) {
        if (!event_.empty() || !data_.empty()) on_event(event_.empty() ? std::string("message") : event_, data_);
        event_.clear();
        data_.clear();
      } else if (line_[0] != ':') {
        const size_t colon = line_.find(':');
        const std::string field = line_.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : line_.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (field == "event") {
          event_ = value;
        } else if (field == "data") {
          if (!data_.empty()) data_ += '\n';
          data_ += value;
        }
      }
      line_.clear();
    }
    return true;
  }

 private:
  static constexpr size_t kMaxLineBytes = 64 * 1024;
  std::string line_;
  std::string event_;
  std::string data_;
};

class PushChannel {
 public:
  PushChannel(const std::string& server, const std::string& fleet_token, const std::string& identity,
              zel::pendra::IPendraModule& module, Decision& decision, VerdictStore& store, DecisionCache& cache);
  ~PushChannel();  // stops and joins
  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  void Stop();

 private:
  void Run();
  void OnEvent(const std::string& name, const std::string& data);
  void CheckAll();
  // Waits, or returns false once stopping.
  bool Pause(std::chrono::milliseconds how_long);
  // Logs `line` unless it was the last one logged.
  void Tell(const std::string& line);

  BackEndRequest request_;
  const std::string target_;
  zel::pendra::IPendraModule& module_;
  Decision& decision_;
  VerdictStore& store_;
  DecisionCache& cache_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string told_;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace pendrad
