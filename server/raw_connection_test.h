// A bare TCP connection to 127.0.0.1:PORT for tests that send what no HTTP
// client would (a body cut short, a request line of garbage, nothing at
// all), through libcurl's connect-only mode.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <thread>

namespace pendra::server::testing {

class RawConnection {
 public:
  // Gives up connecting after `connect_limit` (0: libcurl's own limit).
  explicit RawConnection(int port, std::chrono::milliseconds connect_limit = std::chrono::milliseconds(0))
      : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    connected_ = curl_easy_perform(curl_) == CURLE_OK;
  }
  ~RawConnection() { curl_easy_cleanup(curl_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
      size_t sent = 0;
      const CURLcode code = curl_easy_send(curl_, bytes.data() + offset, bytes.size() - offset, &sent);
      if (code == CURLE_AGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (code != CURLE_OK) return false;
      offset += sent;
    }
    return true;
  }
  // What the server sends until an answer's head is complete, it closes
  // the connection, or `limit` passes; `closed` tells whether it closed.
  std::string ReadAnswer(std::chrono::milliseconds limit, bool* closed) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    *closed = false;
    while (std::chrono::steady_clock::now() < end) {
      char buffer[4096];
      size_t got = 0;
      const CURLcode code = curl_easy_recv(curl_, buffer, sizeof buffer, &got);
      if (code == CURLE_AGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (code != CURLE_OK || got == 0) {
        *closed = true;
        break;
      }
      text.append(buffer, got);
      if (text.find("\r\n\r\n") != std::string::npos) break;
    }
    return text;
  }

  // Whether the server closes the connection within `limit`, whatever it
  // sends before. A close with bytes of ours still unread on the server's
  // side arrives as a reset, which counts as closed.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      char buffer[4096];
      size_t got = 0;
      const CURLcode code = curl_easy_recv(curl_, buffer, sizeof buffer, &got);
      if (code == CURLE_AGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (code != CURLE_OK || got == 0) return true;
    }
    return false;
  }

 private:
  CURL* curl_;
  bool connected_ = false;
};

}  // namespace pendra::server::testing
