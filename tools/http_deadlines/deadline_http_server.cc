#include "tools/http_deadlines/deadline_http_server.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/try_listen.h"

namespace pendra::http {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Duration>
void SecondsAndMicroseconds(Duration duration, time_t* seconds, time_t* microseconds) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  *seconds = static_cast<time_t>(whole.count());
  *microseconds = static_cast<time_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration - whole).count());
}

}  // namespace

// httplib's socket stream with a deadline for what it reads. It buffers
// what it reads itself, in reads at least as large as the socket stream's
// own buffer, which thus stays empty: whether the socket is readable is
// then whether there is more to read.
class DeadlineHttpServer::Stream : public httplib::Stream {
 public:
  Stream(httplib::Stream& socket, DeadlineHttpServer& server, Reading& reading)
      : socket_(socket), server_(server), reading_(reading), buffer_(16 * 1024) {}

  // A new request's time starts now, or a wait for one.
  void StartRequest() { Start(server_.limits_.request_limit, Reading::reading); }
  void StartIdle() { Start(server_.limits_.idle_limit, Reading::waiting); }

  // Whether a byte is there before the deadline, the server's stop or the
  // connection's abandonment.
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
    server_.Serving();
    reading_.state = Reading::serving;
    return socket_.write(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return socket_.socket(); }

 private:
  void Start(std::chrono::milliseconds limit, Reading::State state) {
    const Clock::time_point now = Clock::now();
    deadline_ = now + limit;
    // What is buffered and not taken yet is of the request to come.
    read_ = size_ - offset_;
    reading_.bytes = read_;
    reading_.since = now.time_since_epoch().count();
    reading_.state = state;
  }

  bool Over() const {
    if (server_.stopping_ || reading_.evicted || server_.Abandoned()) return true;
    Clock::time_point deadline = deadline_;
    if (const size_t rate = server_.limits_.min_bytes_per_second; rate > 0) {
      deadline += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(read_) / static_cast<double>(rate)));
    }
    return Clock::now() >= deadline;
  }

  bool Fill() {
    const ssize_t got = socket_.read(buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    offset_ = 0;
    size_ = static_cast<size_t>(got);
    read_ += size_;
    reading_.bytes = read_;
    return true;
  }

  httplib::Stream& socket_;
  DeadlineHttpServer& server_;
  Reading& reading_;
  std::vector<char> buffer_;
  size_t offset_ = 0;
  size_t size_ = 0;
  size_t read_ = 0;  // since the request's (or the wait's) start
  Clock::time_point deadline_ = Clock::now();
};

bool DeadlineHttpServer::WidenBacklog(int backlog) {
  return zel::platform::WidenListenBacklog(static_cast<intptr_t>(svr_sock_.load()), backlog);
}

bool DeadlineHttpServer::EvictOne() {
  // A request's first byte comes at once from any client that means to
  // send one; after that, a request gets a second before it counts as
  // behind its pace.
  constexpr auto kFirstByteGrace = std::chrono::milliseconds(100);
  constexpr auto kGrace = std::chrono::seconds(1);
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(readings_mutex_);
  Reading* readiest = nullptr;
  Clock::rep readiest_since = 0;
  for (Reading* reading : readings_) {
    if (reading->evicted) continue;
    const int state = reading->state;
    const Clock::rep since = reading->since;
    if (state == Reading::serving) continue;
    if (state == Reading::reading) {
      const size_t bytes = reading->bytes;
      const Clock::duration taken = now - Clock::time_point(Clock::duration(since));
      if (bytes == 0) {
        if (taken < kFirstByteGrace) continue;
      } else {
        // Without a rate, a request under way is never taken.
        if (limits_.min_bytes_per_second == 0) continue;
        const auto paced = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(limits_.min_bytes_per_second)));
        if (taken < kGrace + paced) continue;
      }
    }
    if (readiest == nullptr || since < readiest_since) {
      readiest = reading;
      readiest_since = since;
    }
  }
  if (readiest == nullptr) return false;
  readiest->evicted = true;
  return true;
}

bool DeadlineHttpServer::process_and_close_socket(socket_t sock) {
  time_t poll_seconds = 0, poll_microseconds = 0, write_seconds = 0, write_microseconds = 0;
  SecondsAndMicroseconds(limits_.poll, &poll_seconds, &poll_microseconds);
  SecondsAndMicroseconds(limits_.write_limit, &write_seconds, &write_microseconds);
  const bool served = httplib::detail::process_client_socket(
      sock, poll_seconds, poll_microseconds, write_seconds, write_microseconds, [this](httplib::Stream& socket) {
        Reading reading;
        std::list<Reading*>::iterator listed;
        {
          std::lock_guard<std::mutex> lock(readings_mutex_);
          listed = readings_.insert(readings_.end(), &reading);
        }
        struct Unlist {
          DeadlineHttpServer& server;
          std::list<Reading*>::iterator listed;
          ~Unlist() {
            std::lock_guard<std::mutex> lock(server.readings_mutex_);
            server.readings_.erase(listed);
          }
        } unlist{*this, listed};
        Stream stream(socket, *this, reading);
        // The first request's time runs from here: a connection that never
        // sends a byte is a request that never arrives.
        stream.StartRequest();
        for (size_t count = 0; count < limits_.most_requests_per_connection; ++count) {
          Waiting();
          if (count > 0) stream.StartIdle();
          if (!stream.WaitForData()) return false;
          if (count > 0) stream.StartRequest();
          bool closed = false;
          const bool last = count + 1 == limits_.most_requests_per_connection;
          if (!process_request(stream, last, closed, nullptr) || closed) return false;
        }
        return true;
      });
  httplib::detail::close_socket(sock);
  return served;
}

}  // namespace pendra::http
