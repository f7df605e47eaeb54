/*
 * Runs the transport client against a real HTTP server on this machine and checks both ends of
 * each exchange: what the server recorded, and what the caller's buffer or exception holds
 * afterwards. Most tests start a RecordingServer, make a client through the public module and send
 * one transaction. The failure cases also check that the buffer still holds the request, since
 * callers may rely on that to send it again. Clients from all tests draw on the module's one
 * handle pool, so a handle used in one test can turn up in the next.
 */
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/local_http_server.h"
#include "testing/test_data_folder.h"
#include "zel/pkt2/pkt2.h"

namespace zel::pkt2 {
namespace {

using ::testing::HasSubstr;

// A copy of the parts of a request that the tests look at, kept after the server is done with the
// request itself.
struct SeenRequest {
  std::string path;
  std::string body;
  std::string content_type;
  std::vector<std::string> identity;  // the values of kIdentityHeaders
  std::string extra;                  // the value of "X-Extra"
  bool has_extra = false;
};

using testing::LocalHttpServer;
using testing::Workers;

// A server that records what reached it. `respond` answers each request; by
// default 200 with the body reversed. Members are declared so that the
// server, which calls back into them, stops first.
class RecordingServer {
 public:
  using Responder = LocalHttpServer::Handler;

  explicit RecordingServer(Responder respond = nullptr, Workers workers = Workers::many)
      : respond_(std::move(respond)),
        server_(
            [this](const httplib::Request& request, httplib::Response& response) {
              // Recorded before the answer is made, so a client that has its answer can count on
              // finding its request in requests().
              Record(request);
              if (respond_) {
                // Called without mutex_ held: a responder that blocks holds up neither requests()
                // nor other recordings, but it must guard its own shared state.
                respond_(request, response);
              } else {
                response.set_content(std::string(request.body.rbegin(), request.body.rend()),
                                     "application/x-protobuf");
              }
            },
            workers) {}

  std::wstring Url(const std::string& path = "/v1/result") const { return server_.Url(path); }
  // Returns a copy, since server threads may still add to the list while the test reads.
  std::vector<SeenRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Counts distinct client ports. Connections open at the same time from one machine to this
  // server differ in their port, so requests that share a connection add one entry between them.
  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ports_.size();
  }

 private:
  void Record(const httplib::Request& request) {
    SeenRequest seen;
    seen.path = request.path;
    seen.body = request.body;
    seen.content_type = request.get_header_value("Content-Type");
    for (const char* name : kIdentityHeaders) {
      // The marker tells a header that never came from one that came empty; get_header_value alone
      // gives an empty string for both.
      seen.identity.push_back(request.has_header(name) ? request.get_header_value(name) : "<absent>");
    }
    seen.has_extra = request.has_header("X-Extra");
    seen.extra = request.get_header_value("X-Extra");
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(seen));
    client_ports_.insert(request.remote_port);
  }

  Responder respond_;
  std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::set<int> client_ports_;
  LocalHttpServer server_;
};

// Makes a new client on each call, while the module behind it, and so the handle pool, stays the
// same.
std::shared_ptr<IPkt2Client> MakeClient(const std::string& id1 = "id-one", const std::string& id2 = "id-two") {
  std::shared_ptr<IPkt2Client> client;
  CreatePkt2Module()->CreateClient(client, id1, id2, "qmx/ombrelix", "1.0.0.1", "identity-3");
  return client;
}

TEST(Pkt2Client, PostsTheBufferWithIdentityHeadersAndReturnsTheAnswer) {
  RecordingServer server;
  // The literal is split because "\x03abc" would read a, b and c as further hex digits. The length
  // 7 is given because the second byte is NUL, where a plain C string would end.
  std::string buffer("\x08\x00\x12\x03" "abc", 7);
  const HeaderMap headers{{L"X-Extra", L"value \u00fc"}};

  EXPECT_EQ(MakeClient()->SendTransaction(0, server.Url(), buffer, &headers), 200u);

  EXPECT_EQ(buffer, std::string("cba\x03\x12\x00\x08", 7));
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/result");
  EXPECT_EQ(seen[0].body, std::string("\x08\x00\x12\x03" "abc", 7));
  EXPECT_EQ(seen[0].content_type, "application/x-protobuf");
  EXPECT_THAT(seen[0].identity,
              ::testing::ElementsAre("id-one", "id-two", "qmx/ombrelix", "1.0.0.1", "identity-3"));
  EXPECT_TRUE(seen[0].has_extra);
  // The wide U+00FC has to arrive as its two UTF-8 bytes, C3 BC.
  EXPECT_EQ(seen[0].extra, "value \xc3\xbc");
}

// An empty id1 takes the "Name;" form in HeaderLine; the four lines after it must still arrive
// whole and in their own places.
TEST(Pkt2Client, EmptyIdentityStringLeavesTheOtherHeadersIntact) {
  RecordingServer server;
  std::string buffer;
  MakeClient("", "id-two")->SendTransaction(0, server.Url(), buffer, nullptr);
  ASSERT_EQ(server.requests().size(), 1u);
  // The test server drops headers with empty values, so only the others show.
  EXPECT_THAT(server.requests()[0].identity,
              ::testing::ElementsAre(::testing::_, "id-two", "qmx/ombrelix", "1.0.0.1", "identity-3"));
  EXPECT_FALSE(server.requests()[0].has_extra);
}

TEST(Pkt2Client, RejectsLineBreaksInsteadOfAddingHeaderLines) {
  std::shared_ptr<IPkt2Client> client;
  for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"),
                                 std::string("a\0b", 3)}) {
    // The identity lines are built in the client's constructor, so a bad text fails here, before
    // there is a client to send with.
    EXPECT_THROW(CreatePkt2Module()->CreateClient(client, "id", bad, "p", "v", "c"), std::invalid_argument);
  }

  RecordingServer server;
  std::string buffer = "body";
  // One map for each check in HeaderLine: a line break in the value, a name with characters
  // outside the token set, and an empty name.
  const std::vector<HeaderMap> bad_maps = {{{L"X-Extra", L"x\r\nX-Injected: 1"}},
                                           {{L"X-Bad: name", L"x"}},
                                           {{L"", L"x"}}};
  for (const HeaderMap& headers : bad_maps) {
    EXPECT_THROW(MakeClient()->SendTransaction(0, server.Url(), buffer, &headers), std::invalid_argument);
  }
  EXPECT_EQ(buffer, "body");
  // The header lines are built before a handle is leased, so nothing may have reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Pkt2Client, ThrowsForAStatusOtherThan200AndKeepsTheBuffer) {
  RecordingServer server([](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("broken", "text/plain");
  });
  std::string buffer = "request";
  try {
    MakeClient()->SendTransaction(0, server.Url(), buffer, nullptr);
    FAIL() << "no exception";
  } catch (const transport_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("HTTP status 500"));
    EXPECT_EQ(error.http_status(), 500u);
  }
  // The answer is swapped into the buffer only after the status check, so the text "broken" must
  // not show up here.
  EXPECT_EQ(buffer, "request");
}

TEST(Pkt2Client, ThrowsWhenNobodyListens) {
  std::wstring url;
  {
    // Lives just long enough to yield a URL; once it is gone, nothing answers on that port.
    RecordingServer gone;
    url = gone.Url();
  }
  std::string buffer = "request";
  EXPECT_THROW(MakeClient()->SendTransaction(0, url, buffer, nullptr), transport_error);
  EXPECT_EQ(buffer, "request");
}

TEST(Pkt2Client, ThrowsWhenTheConnectionDropsBeforeTheAnswerIsComplete) {
  RecordingServer server([](const httplib::Request&, httplib::Response& response) {
    // Announces 100 bytes, then gives up without writing one, so the client sees the headers of a
    // 200 answer but never its body.
    response.set_content_provider(
        100, "application/x-protobuf",
        [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  std::string buffer = "request";
  EXPECT_THROW(MakeClient()->SendTransaction(0, server.Url(), buffer, nullptr), transport_error);
  EXPECT_EQ(buffer, "request");
}

TEST(Pkt2Client, GivesUpAfterTheTotalTimeOut) {
  // These three are declared outside the server's block because its handler uses them until the
  // server is gone.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  {
    RecordingServer server([&](const httplib::Request&, httplib::Response& response) {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers both orders: a handler that gets here after the release does not wait
      // at all.
      released.wait(lock, [&] { return release; });
      response.set_content("late", "application/x-protobuf");
    });
    std::shared_ptr<IPkt2Client> client = MakeClient();
    client->SetTotalTimeout(200);
    std::string buffer = "request";
    try {
      client->SendTransaction(0, server.Url(), buffer, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const transport_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("timed out"));
    }
    EXPECT_EQ(buffer, "request");
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Must come before the server leaves its block, or the handler would wait for good.
      release = true;
    }
    released.notify_all();
  }
}

// An answer larger than the transport takes, or one just within its cap.
struct AnswerSize {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  int32_t max_answer_bytes;  // the setting; 0: not configured
  std::function<void(httplib::Response&)> answer;
  std::string error;  // a part of the transport error; empty: the answer arrives
};

void PrintTo(const AnswerSize& answer, std::ostream* out) { *out << answer.name; }

// Sends the body without announcing its length, so only the count in AppendBody can enforce the
// cap. The first call, at offset 0, writes everything; the next one finds the offset moved on and
// ends the answer.
void Chunked(httplib::Response& response, std::string body) {
  response.set_chunked_content_provider("application/x-protobuf",
                                        [body = std::move(body)](size_t offset, httplib::DataSink& sink) {
                                          if (offset == 0) return sink.write(body.data(), body.size());
                                          sink.done();
                                          return true;
                                        });
}

// Rows with 0 run under the default cap of 1 << 20 = 1048576 bytes. The rows with 100 pin the
// edge: 101 bytes fail and exactly 100 pass, both announced and chunked.
const AnswerSize kAnswerSizes[] = {
    {"EndlessChunkedBody", 0,
     [](httplib::Response& response) {
       response.set_chunked_content_provider("application/x-protobuf", [](size_t, httplib::DataSink& sink) {
         static const std::string block(64 << 10, 'x');
         // Sixteen blocks of 65536 bytes fill the default cap exactly, so whatever follows them
         // must end the transfer. Passing on the result of write stops the provider once the
         // client has hung up.
         return sink.write(block.data(), block.size());
       });
     },
     "the answer's body exceeds 1048576 bytes"},
    // The body never comes: only its announced length can end the transfer
    // before the time-out.
    {"AnnouncedBodyBeyondTheCap", 0,
     [](httplib::Response& response) {
       // Announces 1048577 bytes, one beyond the cap. Returning true without writing keeps the
       // connection open, and the sleep keeps the repeated calls from spinning.
       response.set_content_provider((1 << 20) + 1, "application/x-protobuf", [](size_t, size_t, httplib::DataSink&) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
         return true;
       });
     },
     "the answer's body exceeds 1048576 bytes"},
    {"ChunkedBodyOneByteBeyondTheSetting", 100,
     [](httplib::Response& response) { Chunked(response, std::string(101, 'b')); },
     "the answer's body exceeds 100 bytes"},
    {"ChunkedBodyAtTheSetting", 100, [](httplib::Response& response) { Chunked(response, std::string(100, 'b')); },
     ""},
    {"AnnouncedBodyAtTheSetting", 100,
     [](httplib::Response& response) { response.set_content(std::string(100, 'b'), "application/x-protobuf"); }, ""},
    {"HeadersBeyondTheCap", 0,
     [](httplib::Response& response) {
       // The values alone come to 128 * 1000 = 128000 bytes against a cap of 65536. No single line
       // is near the cap, so the test depends on CountHeader adding them up; the body is small
       // enough to pass.
       for (int i = 0; i < 128; ++i) response.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
       response.set_content(std::string(100, 'b'), "application/x-protobuf");
     },
     "the answer's headers exceed 65536 bytes"},
};

class Pkt2AnswerSizeTest : public ::testing::TestWithParam<AnswerSize> {};

// Past a cap the transfer ends at once as a transport error (well before the
// time-out), the buffer keeps the request, and the client goes on working.
TEST_P(Pkt2AnswerSizeTest, AnswerWithinTheCapsArrivesAndAnyOtherFails) {
  const AnswerSize& size = GetParam();
  // Must outlive the transactions: each one reads the answer cap from the settings anew.
  zel::testing::TestDataFolder data;
  if (size.max_answer_bytes != 0) {
    data.WriteSettings(R"({"korvodef://config/Pkt2/MaxAnswerBytes": )" + std::to_string(size.max_answer_bytes) +
                       "}");
  }
  RecordingServer server([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/fine") {
      response.set_content("fine", "application/x-protobuf");
    } else {
      size.answer(response);
    }
  });
  std::shared_ptr<IPkt2Client> client = MakeClient();
  // Far longer than any row needs; a cap that failed to act would show up as a time-out, whose
  // text does not match size.error.
  client->SetTotalTimeout(20000);
  std::string buffer = "request";
  if (size.error.empty()) {
    EXPECT_EQ(client->SendTransaction(0, server.Url(), buffer, nullptr), 200u);
    EXPECT_EQ(buffer, std::string(100, 'b'));
  } else {
    try {
      client->SendTransaction(0, server.Url(), buffer, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const transport_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(size.error));
    }
    EXPECT_EQ(buffer, "request");
  }
  // The "too large" flags belong to a single call, so a failure before must leave no trace on this
  // one, even if it leases the same handle.
  client->SendTransaction(0, server.Url("/fine"), buffer, nullptr);
  EXPECT_EQ(buffer, "fine");
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pkt2AnswerSizeTest, ::testing::ValuesIn(kAnswerSizes),
                         [](const ::testing::TestParamInfo<AnswerSize>& info) { return std::string(info.param.name); });

// The transactions run one after another, so each lease gets the handle that the one before gave
// back, with its connection still open.
TEST(Pkt2Client, ReusesOneConnectionAcrossTransactionsAndClients) {
  RecordingServer server;
  for (int i = 0; i < 4; ++i) {
    std::string buffer = "request " + std::to_string(i);
    MakeClient()->SendTransaction(0, server.Url(), buffer, nullptr);
  }
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(Pkt2Client, RunsTransactionsFromManyThreadsAtOnce) {
  RecordingServer server(nullptr, Workers::one);
  std::shared_ptr<IPkt2Client> client = MakeClient();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is shared by
    // reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string request = std::to_string(t) + "/" + std::to_string(i);
        std::string buffer = request;
        client->SendTransaction(0, server.Url(), buffer, nullptr);
        // The reversed text ties an answer to its own request: "4/1" must come back as "1/4", so
        // answers swapped between threads would not be counted.
        if (buffer == std::string(request.rbegin(), request.rend())) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 6 threads with 5 transactions each.
  EXPECT_EQ(answered.load(), 30);
}

// Compares the addresses held, as shared_ptr equality does; that the pointers own nothing makes no
// difference.
TEST(Pkt2Module, IsOneObjectForTheProcess) { EXPECT_EQ(CreatePkt2Module(), CreatePkt2Module()); }

}  // namespace
}  // namespace zel::pkt2
