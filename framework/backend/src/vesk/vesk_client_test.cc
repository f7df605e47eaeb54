/*
 * Runs the client through its transport against a local HTTP server and checks both ends: the
 * bytes the server received and the status, body and headers the caller gets back. A test first
 * sets the canned answer, then runs transactions, then reads the recorded requests. Some answers
 * are written as raw bytes, which pins the wire format independently of the generated message
 * classes. The server's records are shared between its handler and the test's thread, so access to
 * them goes through one mutex.
 */
#include "framework/backend/src/vesk/vesk_client.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "generated/vesk.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/bytes.h"
#include "testing/local_http_server.h"
#include "testing/process_log.h"
#include "testing/test_data_folder.h"
#include "zel/exceptions/error.h"

namespace zel::vesk {
namespace {

using ::testing::HasSubstr;

using testing::Bytes;

using testing::LocalHttpServer;
using testing::Workers;

// A back end that records each request and answers every one with the same
// HTTP status and body. The server, which calls back into the members, is
// declared last so that it stops first.
class EnvelopeServer {
 public:
  explicit EnvelopeServer(Workers workers = Workers::many)
      : server_(
            [this](const httplib::Request& request, httplib::Response& response) {
              std::lock_guard<std::mutex> lock(mutex_);
              bodies_.push_back(request.body);
              paths_.push_back(request.path);
              // Simultaneous connections from one machine have different client ports, so the size
              // of this set serves as the connection count.
              client_ports_.insert(request.remote_port);
              response.status = http_status_;
              response.set_content(answer_, "application/x-protobuf");
            },
            workers) {}

  // Body and HTTP status change under one lock, so a request cannot see a mix of two answers.
  // Leaving out the status sets it back to 200.
  void Answer(const std::string& body, int http_status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = body;
    http_status_ = http_status;
  }
  std::wstring Url() const { return server_.Url("/v1/result"); }
  // Returns a copy made under the lock, so the caller can index it while the server goes on
  // recording.
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ports_.size();
  }

 private:
  std::mutex mutex_;
  std::string answer_;
  int http_status_ = 200;
  std::vector<std::string> bodies_;
  std::vector<std::string> paths_;
  std::set<int> client_ports_;
  LocalHttpServer server_;
};

// The test framework builds a new fixture for each test, so the recorded requests start out empty.
class VeskClientTest : public ::testing::Test {
 protected:
  std::string ReadLog() const { return log_.Text(); }

  testing::TestDataFolder folder_;
  testing::ProcessLog log_;
  EnvelopeServer server_;
  VeskClient client_{"id1", "id2", "qmx/ombrelix", "1.0.0.1", "identity"};
};

TEST_F(VeskClientTest, EmptyBodyWithoutHeaders) {
  // 0x10 is the protobuf tag of field 2 as a varint (2 * 8 + 0) and 0x01 its value, which the
  // client returns as status 1.
  server_.Answer(Bytes({0x10, 0x01}));
  std::string body;
  EXPECT_EQ(client_.Transaction(server_.Url(), body, nullptr), 1u);
  EXPECT_EQ(body, "");
  ASSERT_EQ(server_.bodies().size(), 1u);
  // Both fields are present although they hold zero and empty: 08 00 is field 1, the version, with
  // value 0, and 12 00 is field 2, the body, with length 0.
  EXPECT_EQ(server_.bodies()[0], Bytes({0x08, 0x00, 0x12, 0x00}));
  EXPECT_EQ(server_.paths()[0], "/v1/result");
}

TEST_F(VeskClientTest, ResponseWithoutStatusOrBodyGivesZeroAndEmpty) {
  // Zero bytes are a valid message with no fields set, so this parses. The result is 0 although
  // the HTTP status is 200, because the status comes from the envelope.
  server_.Answer("");
  std::string body = "request";
  EXPECT_EQ(client_.Transaction(7, server_.Url(), body, nullptr), 0u);
  EXPECT_EQ(body, "");
}

TEST_F(VeskClientTest, HeadersTravelInTheEnvelopeAndAreReplacedByTheResponseHeaders) {
  korvo::vesk::proto::Response response;
  response.set_status(0);
  response.set_body("answer");
  // The name a occurs twice to show that the later value wins, and the value of b is UTF-8 to show
  // how response headers are decoded.
  for (const auto& [name, value] : {std::pair{"a", "1"}, {"b", "\xc3\xbc"}, {"a", "2"}}) {
    auto* header = response.add_headers();
    header->set_name(name);
    header->set_value(value);
  }
  server_.Answer(response.SerializeAsString());

  std::string body = "request";
  HeaderMap headers{{L"X-Name", L"\u00fc"}};
  EXPECT_EQ(client_.Transaction(server_.Url(), body, &headers), 0u);

  EXPECT_EQ(body, "answer");
  EXPECT_EQ(headers, (HeaderMap{{L"a", L"2"}, {L"b", L"\u00fc"}}));
  korvo::vesk::proto::Request request;
  ASSERT_EQ(server_.bodies().size(), 1u);
  ASSERT_TRUE(request.ParseFromString(server_.bodies()[0]));
  // Presence has to be asked for explicitly, since reading an absent version would just give its
  // default.
  EXPECT_TRUE(request.has_version());
  EXPECT_EQ(request.body(), "request");
  ASSERT_EQ(request.headers_size(), 1);
  EXPECT_EQ(request.headers(0).name(), "X-Name");
  EXPECT_EQ(request.headers(0).value(), "\xfc");  // the ANSI code page
}

TEST_F(VeskClientTest, WithoutAHeaderMapResponseHeadersAreIgnored) {
  korvo::vesk::proto::Response response;
  response.set_status(2);
  response.add_headers()->set_name("a");
  server_.Answer(response.SerializeAsString());
  std::string body;
  EXPECT_EQ(client_.Transaction(server_.Url(), body, nullptr), 2u);
}

TEST_F(VeskClientTest, UnparsableResponseThrowsAndLeavesBodyAndHeaders) {
  // Sent with HTTP status 200, so the failure comes from the parser: '<' is 0x3C, which reads as
  // the end of a group (60 = 7 * 8 + 4) that was not begun.
  server_.Answer("<html>proxy error</html>");
  std::string body = "request";
  HeaderMap headers{{L"X-Name", L"value"}};
  try {
    client_.Transaction(server_.Url(), body, &headers);
    FAIL() << "no exception";
  } catch (const exceptions::error& error) {
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.what(), "failed to parse Vesk GPB response");
  }
  EXPECT_EQ(body, "request");
  EXPECT_EQ(headers, (HeaderMap{{L"X-Name", L"value"}}));
}

TEST_F(VeskClientTest, TransportFailuresPassThrough) {
  // The body is a well-formed envelope with status 0, so the HTTP status alone has to make the
  // transaction fail.
  server_.Answer(Bytes({0x10, 0x00}), 500);
  std::string body = "request";
  try {
    client_.Transaction(server_.Url(), body, nullptr);
    FAIL() << "no exception";
  } catch (const exceptions::error&) {
    FAIL() << "the transport's exception was replaced";
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(), HasSubstr("HTTP status 500"));
  }
  EXPECT_EQ(body, "request");
}

TEST_F(VeskClientTest, LogsTheTargetAndTheStatusOnTheVeskChannel) {
  server_.Answer(Bytes({0x10, 0x01}));
  std::string body;
  client_.Transaction(server_.Url(), body, nullptr);
  const std::wstring wide_url = server_.Url();
  // Narrows character by character, which gives the right text as long as the URL is plain ASCII.
  const std::string url(wide_url.begin(), wide_url.end());
  const std::string log = ReadLog();
  EXPECT_THAT(log, HasSubstr(" 1 vesk: sending vesk transaction to " + url + "\n"));
  EXPECT_THAT(log, HasSubstr(" 1 vesk: vesk transaction finished with status 1\n"));
  // The client identity given to the constructor must stay out of the log.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("identity")));
}

// Each transaction acquires its transport anew, yet the server sees a single client port: the
// connection outlives the transaction that opened it.
TEST_F(VeskClientTest, TransactionsShareOneConnection) {
  server_.Answer(Bytes({0x10, 0x01}));
  for (int i = 0; i < 4; ++i) {
    std::string body = "request";
    client_.Transaction(server_.Url(), body, nullptr);
  }
  EXPECT_EQ(server_.bodies().size(), 4u);
  EXPECT_EQ(server_.connections(), 1u);
}

TEST(VeskClient, OneClientServesManyThreadsAtOnce) {
  testing::TestDataFolder folder;
  EnvelopeServer server(Workers::one);
  VeskClient client("id1", "id2", "qmx/ombrelix", "1.0.0.1", "identity");
  // Status 1 as above, then 0x1A, field 3 with a length (3 * 8 + 2), holding the two bytes of
  // "ok".
  server.Answer(Bytes({0x10, 0x01, 0x1A, 0x02, 'o', 'k'}));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        // The transaction overwrites its body argument, so each round needs a fresh one of its
        // own.
        std::string body = "request";
        if (client.Transaction(server.Url(), body, nullptr) == 1u && body == "ok") ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 6 threads with 4 transactions each make 24; a wrong status or body leaves the count short.
  EXPECT_EQ(answered.load(), 24);
}

}  // namespace
}  // namespace zel::vesk
