// A raw TCP connection to a server on 127.0.0.1, for tests of what no HTTP
// client would do: send a request a byte at a time, or nothing at all.
// Reads give up after 20 s, so that a server that never closes fails the
// test rather than hanging it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

namespace zel::testing {

class RawHttpConnection {
 public:
  explicit RawHttpConnection(int port) {
    httplib::Error error = httplib::Error::Success;
    socket_ = httplib::detail::create_client_socket("127.0.0.1", "", port, AF_UNSPEC, true, nullptr, 5, 0, 20, 0, 5, 0,
                                                    "", error);
  }
  ~RawHttpConnection() {
    if (connected()) httplib::detail::close_socket(socket_);
  }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool connected() const { return socket_ != INVALID_SOCKET; }
  bool Send(const std::string& bytes) {
    return httplib::detail::send_socket(socket_, bytes.data(), bytes.size(), 0) ==
           static_cast<ssize_t>(bytes.size());
  }
  // All the server sends until it closes, or nullopt when the read's 20 s
  // ran out. A close with bytes of ours still unread on the server's side
  // arrives as a reset: a read that fails well before its time counts.
  std::optional<std::string> UntilClosed() {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = httplib::detail::read_socket(socket_, buffer, sizeof(buffer), 0);
      if (got == 0) return text;
      if (got < 0) {
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) return text;
        return std::nullopt;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  bool ClosedByServer() { return UntilClosed().has_value(); }

 private:
  socket_t socket_ = INVALID_SOCKET;
};

}  // namespace zel::testing
