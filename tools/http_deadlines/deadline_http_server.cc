#include "tools/pendractl/ui_http_server.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/try_listen.h"
#include "tools/pendractl/ui_connection_queue.h"

namespace pendractl {
namespace {

using Clock = std::chrono::steady_clock;

// httplib's socket stream with a deadline for what it reads. It buffers
// what it reads itself, in reads at least as large as the socket stream's
// own buffer, which thus stays empty: whether the socket is readable is
// then whether there is more to read.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(httplib::Stream& socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping), buffer_(16 * 1024) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Whether a byte is there before the deadline, the server's stop or the
  // connection's eviction.
  bool WaitForData() {
    for (;;) {
      if (offset_ < size_) return true;
      if (Over()) return false;
      // Each wait of the socket stream lasts up to a poll.
      if (socket_.is_readable()) return Fill();
    }
  }

  bool is_readable() const override { return offset_ < size_ || socket_.is_readable(); }
  bool is_writable() const override { return socket_.is_writable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ >= size_ && !WaitForData()) return -1;
    const size_t given = std::min(size, size_ - offset_);
    std::memcpy(ptr, buffer_.data() + offset_, given);
    offset_ += given;
    return static_cast<ssize_t>(given);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // An answer is under way: the request has been read.
    UiConnectionQueue::Serving();
    return socket_.write(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return socket_.socket(); }

 private:
  bool Over() const {
    const UiConnectionQueue::Connection* connection = UiConnectionQueue::Current();
    return stopping_ || (connection != nullptr && connection->evicted) || Clock::now() >= deadline_;
  }

  bool Fill() {
    const ssize_t got = socket_.read(buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    offset_ = 0;
    size_ = static_cast<size_t>(got);
    return true;
  }

  httplib::Stream& socket_;
  const std::atomic<bool>& stopping_;
  std::vector<char> buffer_;
  size_t offset_ = 0;
  size_t size_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

template <typename Duration>
void SecondsAndMicroseconds(Duration duration, time_t* seconds, time_t* microseconds) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  *seconds = static_cast<time_t>(whole.count());
  *microseconds = static_cast<time_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration - whole).count());
}

}  // namespace

bool UiHttpServer::WidenBacklog(int backlog) {
  return zel::platform::WidenListenBacklog(static_cast<intptr_t>(svr_sock_.load()), backlog);
}

bool UiHttpServer::process_and_close_socket(socket_t sock) {
  time_t poll_seconds = 0, poll_microseconds = 0, write_seconds = 0, write_microseconds = 0;
  SecondsAndMicroseconds(limits_.poll, &poll_seconds, &poll_microseconds);
  SecondsAndMicroseconds(limits_.write_limit, &write_seconds, &write_microseconds);
  const bool served = httplib::detail::process_client_socket(
      sock, poll_seconds, poll_microseconds, write_seconds, write_microseconds, [this](httplib::Stream& socket) {
        DeadlineStream stream(socket, stopping_);
        // The first request's time runs from the accept: a connection that
        // never sends a byte is a request that never arrives.
        stream.set_deadline(Clock::now() + limits_.request_limit);
        for (size_t count = 0; count < limits_.most_requests_per_connection; ++count) {
          UiConnectionQueue::Waiting();
          if (count > 0) stream.set_deadline(Clock::now() + limits_.idle_limit);
          if (!stream.WaitForData()) return false;
          if (count > 0) stream.set_deadline(Clock::now() + limits_.request_limit);
          bool closed = false;
          const bool last = count + 1 == limits_.most_requests_per_connection;
          if (!process_request(stream, last, closed, nullptr) || closed) return false;
        }
        return true;
      });
  httplib::detail::close_socket(sock);
  return served;
}

}  // namespace pendractl
