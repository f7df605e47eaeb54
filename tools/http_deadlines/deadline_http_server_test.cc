// The read deadlines on a real server on 127.0.0.1: a request dripped below
// the rate is cut off and one sent at a sound pace is answered though it
// takes longer than the request limit; and a connection that sends nothing
// gives its thread back when evicted.
#include "tools/http_deadlines/deadline_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/raw_http_connection.h"

namespace pendra::http {
namespace {

using RawConnection = zel::testing::RawHttpConnection;

class DeadlineHttpServerTest : public ::testing::Test {
 protected:
  void Start(ReadLimits limits, size_t threads) {
    server_ = std::make_unique<DeadlineHttpServer>(limits);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(std::to_string(request.body.size()), "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    if (!server_) return;
    server_->StopReading();
    server_->stop();
    listener_.join();
  }

  std::unique_ptr<DeadlineHttpServer> server_;
  int port_ = 0;
  std::thread listener_;
};

std::string Post(size_t body_bytes) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body_bytes) +
         "\r\n\r\n";
}

TEST_F(DeadlineHttpServerTest, ARequestMustKeepThePaceAndOneThatDoesIsAnsweredHoweverLong) {
  ReadLimits limits;
  limits.request_limit = std::chrono::milliseconds(500);
  limits.min_bytes_per_second = 1024;
  Start(limits, 4);
  // 8 KiB at about 5 KiB/s: longer than the request limit, well within the
  // second it earns for every KiB.
  RawConnection paced(port_);
  ASSERT_TRUE(paced.Send(Post(8192)));
  for (int chunk = 0; chunk < 16; ++chunk) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(paced.Send(std::string(512, 'p')));
  }
  const std::optional<std::string> answer = paced.UntilClosed();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u) << *answer;
  EXPECT_NE(answer->find("\r\n\r\n8192"), std::string::npos) << *answer;

  // A byte every 100 ms is far below the pace: cut off with no answer.
  RawConnection dripping(port_);
  std::atomic<bool> closed{false};
  std::thread dripper([&] {
    const std::string request = Post(100000);
    for (size_t at = 0; !closed && at < request.size(); ++at) {
      if (!dripping.Send(request.substr(at, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const std::optional<std::string> cut = dripping.UntilClosed();
  closed = true;
  dripper.join();
  ASSERT_TRUE(cut) << "a request dripped a byte at a time was never cut off";
  EXPECT_EQ(cut->find("HTTP/1.1 200"), std::string::npos) << *cut;
}

TEST_F(DeadlineHttpServerTest, EvictionTakesTheThreadOfAConnectionThatSendsNothing) {
  ReadLimits limits;
  limits.request_limit = std::chrono::seconds(60);
  limits.min_bytes_per_second = 1024;
  Start(limits, 1);
  RawConnection silent(port_);
  // The thread may not have taken it up yet: until it has, and its grace is
  // over, nothing can be evicted.
  while (!server_->EvictOne()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::optional<std::string> closed = silent.UntilClosed();
  ASSERT_TRUE(closed) << "an evicted connection was not closed";
  EXPECT_TRUE(closed->empty()) << *closed;
  // The thread is free again: the next request is answered.
  httplib::Client client("127.0.0.1", port_);
  const httplib::Result answer = client.Post("/echo", "abc", "text/plain");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "3");
}

}  // namespace
}  // namespace pendra::http
