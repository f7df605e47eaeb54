// pendractl ui as a user's browser meets it: the program started as a user
// starts it, its answers over real HTTP on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include <json/json.h>

#include "testing/raw_http_connection.h"
#include "tools/pendractl/ui_test_fixture.h"

namespace pendractl::testing {
namespace {

using zel::platform::ProgramResult;

class UiServerTest : public UiTest {
 protected:
  httplib::Client Client(const UiAddress& address) {
    httplib::Client client("127.0.0.1", address.port);
    client.set_read_timeout(std::chrono::seconds(20));
    return client;
  }
};

// The address is the first line, with a token of its own for every run;
// a stop request ends the program with 0.
TEST_F(UiServerTest, FirstLineIsTheAddressWithAFreshTokenAndAStopEndsItWithZero) {
  const UiAddress first = StartUi();
  const UiAddress second = StartUi({"--port", "0"});
  ASSERT_FALSE(first.url.empty());
  ASSERT_FALSE(second.url.empty());
  EXPECT_NE(first.token, second.token);
  EXPECT_NE(first.port, second.port);
  for (size_t i = 0; i < uis.size(); ++i) {
    const zel::platform::ChildExit end = uis[i]->Stop(i == 0 ? "TERM" : "INT");
    EXPECT_TRUE(end.exited) << uis[i]->errors();
    EXPECT_EQ(end.code, 0) << uis[i]->errors();
  }
}

// A push sweep runs inside the module. A stop request ends it before its
// next entry, and the program ends with 0 as it ends any other time. An
// entry whose query the incident service holds for longer than the module
// waits cannot be cut short: then the program ends with 0 without waiting
// for it, and says so. Either way the sweep is not through, and the store
// is whole.
TEST_F(UiServerTest, AStopDuringAPushSweepDoesNotWaitForTheSweep) {
  struct Case {
    const char* name;
    int entries;
    std::chrono::milliseconds held;  // each query of the sweep
    bool said_cut_short;
  };
  const Case cases[] = {
      {"queries answered slowly", 15, std::chrono::milliseconds(200), false},
      {"queries held past the module's wait", 2, std::chrono::minutes(10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    const std::filesystem::path folder = data.root() / ("samples-" + std::to_string(uis.size()));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < c.entries; ++i) {
      std::ofstream(folder / (std::to_string(i) + ".exe"), std::ios::binary) << c.name << i;
    }
    const ProgramResult capture = Run({"--json", "capture", folder.string()});
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    std::vector<std::string> hashes;
    static const std::regex kHash("\"hash\":\"([0-9a-f]{64})\"");
    for (std::sregex_iterator at(capture.output.begin(), capture.output.end(), kHash), last; at != last; ++at) {
      hashes.push_back((*at)[1]);
    }
    ASSERT_FALSE(hashes.empty()) << capture.output;
    ASSERT_FALSE(StartUi().url.empty());
    BackgroundProgram& ui = *uis.back();
    const int held_queries = c.entries;
    server.InjectFault(zel::tools::Fault{zel::tools::FaultKind::delay, c.held, static_cast<uint32_t>(held_queries)});
    const auto held_left = [&] {
      Json::Value state;
      std::istringstream(server.StateJson()) >> state;
      return state["faults"]["result"].get("count", 0).asInt();
    };
    ASSERT_TRUE(zel::testing::WaitFor([&] { return held_left() < held_queries; })) << "no sweep asked the service";

    const zel::platform::ChildExit end = ui.StopOrKillAfter("TERM", 20);
    EXPECT_TRUE(end.exited) << ui.errors();
    EXPECT_EQ(end.code, 0) << ui.errors();
    EXPECT_GT(held_left(), 0) << "the sweep went through every entry before the end";
    EXPECT_EQ(ui.errors().find("stopped during a push sweep") != std::string::npos, c.said_cut_short) << ui.errors();

    server.InjectFault(zel::tools::Fault{});
    const ProgramResult list = Run({"--json", "list"});
    EXPECT_EQ(list.exit_code, 0) << list.output;
    for (const std::string& hash : hashes) EXPECT_NE(list.output.find(hash), std::string::npos) << list.output;
    EXPECT_EQ(Run({"export", "-o", (folder / "after.json").string()}).exit_code, 0);
  }
}

// Every endpoint, the page's own files among them, refuses a request without
// the run's token or for another Host; a POST takes the token from its
// header alone. Every answer, a refusal too, carries the headers that keep
// the browser from sniffing, caching, framing or passing on the address.
TEST_F(UiServerTest, EveryRequestNeedsTheTokenAndTheMachinesOwnHost) {
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  const std::string port = std::to_string(ui.port);
  const std::string own = "127.0.0.1:" + port;
  const std::string wrong(64, '0');
  struct Case {
    std::string method;
    std::string path;   // without the token
    std::string host;
    std::string query;  // the token parameter's value; empty: none
    std::string header; // the X-Pendra-Token header's value; empty: none
    int status;
    std::string content_type;  // of a successful answer
  };
  const Case cases[] = {
      {"GET", "/", own, ui.token, "", 200, "text/html; charset=utf-8"},
      {"GET", "/", "localhost:" + port, ui.token, "", 200, "text/html; charset=utf-8"},
      {"GET", "/app.js", own, ui.token, "", 200, "text/javascript; charset=utf-8"},
      {"GET", "/style.css", own, ui.token, "", 200, "text/css; charset=utf-8"},
      {"GET", "/favicon.svg", own, ui.token, "", 200, "image/svg+xml"},
      {"GET", "/api/page", own, "", ui.token, 200, "application/json; charset=utf-8"},
      {"GET", "/api/entries", own, "", ui.token, 200, "application/json; charset=utf-8"},
      {"POST", "/api/push", own, "", ui.token, 200, "application/json; charset=utf-8"},

      {"GET", "/", own, "", "", 401, ""},
      {"GET", "/", own, wrong, "", 401, ""},
      {"GET", "/", own, ui.token.substr(0, 63), "", 401, ""},
      {"GET", "/app.js", own, "", "", 401, ""},
      {"GET", "/style.css", own, "", "", 401, ""},
      {"GET", "/favicon.svg", own, "", "", 401, ""},
      {"GET", "/api/page", own, "", wrong, 401, ""},
      {"GET", "/api/entries", own, "", wrong, 401, ""},
      {"GET", "/api/events", own, "", "", 401, ""},
      {"GET", "/no/such/page", own, "", "", 401, ""},
      {"POST", "/api/push", own, ui.token, "", 401, ""},
      {"POST", "/api/push", own, "", "", 401, ""},
      {"POST", "/api/entries/" + std::string(64, 'a') + "/remove", own, ui.token, "", 401, ""},

      {"GET", "/", "attacker.example:" + port, ui.token, "", 403, ""},
      {"GET", "/", "127.0.0.1", ui.token, "", 403, ""},
      {"GET", "/", "127.0.0.1:1", ui.token, "", 403, ""},
      {"GET", "/api/events", "localhost.attacker.example:" + port, "", ui.token, 403, ""},
      {"POST", "/api/push", "attacker.example:" + port, "", ui.token, 403, ""},

      {"GET", "/no/such/page", own, ui.token, "", 404, ""},
  };
  httplib::Client client = Client(ui);
  for (const Case& c : cases) {
    const std::string line = c.method + " " + c.path + " Host " + c.host + (c.query.empty() ? "" : " ?token") +
                             (c.header.empty() ? "" : " header");
    httplib::Headers headers = {{"Host", c.host}};
    if (!c.header.empty()) headers.emplace("X-Pendra-Token", c.header);
    const std::string target = c.path + (c.query.empty() ? "" : "?token=" + c.query);
    const httplib::Result answer =
        c.method == "GET" ? client.Get(target, headers) : client.Post(target, headers, "{}", "application/json");
    ASSERT_TRUE(answer) << line << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status) << line << ": " << answer->body;
    if (!c.content_type.empty()) {
      EXPECT_EQ(answer->get_header_value("Content-Type"), c.content_type) << line;
    }
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << line;
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store") << line;
    EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer") << line;
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u) << line;
  }
  // The page loads its files with the token; nothing comes from elsewhere.
  const httplib::Result page = client.Get("/?token=" + ui.token);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("src=\"app.js?token=" + ui.token + "\""), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("href=\"style.css?token=" + ui.token + "\""), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find("//"), std::string::npos) << "an address outside the page: " << page->body;
}

// Each action changes the stored entry as the command of its name does; a
// bad request is refused with its reason and changes nothing.
TEST_F(UiServerTest, ActionsChangeTheEntryAndBadRequestsSayWhy) {
  const std::string hash = Capture("MZ acted upon");
  ASSERT_EQ(hash.size(), 64u);
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  httplib::Client client = Client(ui);
  const httplib::Headers token = {{"X-Pendra-Token", ui.token}};
  const std::string entry = "/api/entries/" + hash;
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;     // a part of the body
    std::string find;       // a part of `pendractl find` afterwards
    int find_exit_code = 0;
  };
  const Case cases[] = {
      {entry + "/frob", "{}", 404, "unknown action frob (enable, resolve, remove)", "state         waiting"},
      {"/api/entries/" + hash.substr(0, 16) + "/enable", "{}", 400, "not a hash (64 hexadecimal digits)",
       "enabled       no"},
      {"/api/entries/" + std::string(63, 'a') + "g/enable", "{}", 400, "not a hash", "enabled       no"},
      {"/api/entries/" + std::string(64, 'a') + "/enable", "{}", 404, "no entry for " + std::string(64, 'a'),
       "enabled       no"},
      {entry + "/enable", "{}", 200, "{\"done\":\"enable\",\"hash\":\"" + hash + "\"}", "enabled       yes"},
      {entry + "/resolve", "{}", 400, "bad verdict", "state         waiting"},
      {entry + "/resolve", "{\"classification\":4}", 400, "bad verdict", "state         waiting"},
      {entry + "/resolve", "{\"classification\":-1}", 400, "bad verdict", "state         waiting"},
      {entry + "/resolve", "{\"classification\":\"2\"}", 400, "bad verdict", "state         waiting"},
      {entry + "/resolve", "not json", 400, "bad verdict", "state         waiting"},
      {entry + "/resolve", "{\"classification\":2}", 200, "{\"done\":\"resolve\"", "resolved (classification 2"},
      {"/api/push", "", 200, "{\"done\":\"push\"}", "resolved (classification 2"},
      {entry + "/remove", "{}", 200, "{\"done\":\"remove\"", "no entry for", 4},
      {entry + "/remove", "{}", 404, "no entry for " + hash, "no entry for", 4},
  };
  for (const Case& c : cases) {
    const std::string line = "POST " + c.path + " " + c.body;
    const httplib::Result answer = client.Post(c.path, token, c.body, "application/json");
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(answer->status, c.status) << line << ": " << answer->body;
    EXPECT_NE(answer->body.find(c.answer), std::string::npos) << line << ": " << answer->body;
    const ProgramResult find = Run({"find", hash});
    EXPECT_EQ(find.exit_code, c.find_exit_code) << line << ": " << find.output;
    EXPECT_NE(find.output.find(c.find), std::string::npos) << line << ": " << find.output;
  }
}

// What an open page receives: a snapshot at once, the changed entry when
// another process captures a file, each signal of the module with its
// arguments, the entry as a verdict that arrived at the incident server
// leaves it, nothing for pushes that change nothing; and a stop request
// ends the program with 0 while the stream is open.
TEST_F(UiServerTest, EventStreamSendsASnapshotAndThenEveryChange) {
  server.SetVerdict(zel::tools::Verdict());  // "never", until the test gives one
  server.SetAnalysisTime(std::chrono::milliseconds(0));
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());

  std::mutex mutex;
  std::string received;
  std::string content_type;
  std::thread reader([&] {
    httplib::Client client = Client(ui);
    client.set_read_timeout(std::chrono::seconds(60));
    client.Get(
        "/api/events?token=" + ui.token,
        [&](const httplib::Response& response) {
          std::lock_guard<std::mutex> lock(mutex);
          content_type = response.get_header_value("Content-Type");
          return true;
        },
        [&](const char* data, size_t size) {
          std::lock_guard<std::mutex> lock(mutex);
          received.append(data, size);
          return true;
        });
  });
  auto receives = [&](const std::vector<std::string>& parts) {
    return zel::testing::WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      size_t from = 0;
      for (const std::string& part : parts) {
        from = received.find(part, from);
        if (from == std::string::npos) return false;
      }
      return true;
    });
  };
  EXPECT_TRUE(receives({"event: snapshot\ndata: {\"version\":", "\"total\":0,"})) << received;

  const std::string hash = Capture("MZ streamed", "Streamer");
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_TRUE(receives({"event: changes\ndata: {", "\"total\":1,", "\"changed\":[{", "\"hash\":\"" + hash + "\"",
                        "\"state\":\"waiting\"", "\"removed\":[]}"}))
      << received;

  httplib::Client client = Client(ui);
  ASSERT_TRUE(client.Post("/api/entries/" + hash + "/enable", {{"X-Pendra-Token", ui.token}}, "", "text/plain"));
  EXPECT_TRUE(receives({"event: signal\ndata: {\"entry\":{", "\"hash\":\"" + hash + "\",\"signal\":\"file_enabled\"}"}))
      << received;

  // On the server, then judged there: the push notifications bring both.
  const std::string control_body =
      "{\"on_server\":\"" + hash + "\"}";
  ASSERT_TRUE(httplib::Client("127.0.0.1", server.port()).Post("/control", control_body, "application/json"));
  EXPECT_TRUE(receives({"\"state\":\"on server\""})) << received;
  ASSERT_TRUE(httplib::Client("127.0.0.1", server.port())
                  .Post("/control", "{\"hash\":\"" + hash + "\",\"verdict\":2}", "application/json"));
  EXPECT_TRUE(receives({"event: signal\ndata: {\"classification\":2,\"classification_name\":\"malicious\",",
                        "\"signal\":\"file_resolved\"}", "event: changes\ndata: {",
                        "\"changed\":[{\"classification\":2,", "\"state\":\"resolved\""}))
      << received;

  // Pushes that change nothing a page shows send nothing: between the
  // verdict and the next capture, the capture's frame alone.
  size_t mark = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    mark = received.size();
  }
  for (int i = 0; i < 3; ++i) {
    const httplib::Result push = client.Post("/api/push", {{"X-Pendra-Token", ui.token}}, "", "text/plain");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->status, 200);
  }
  const std::string later = Capture("MZ captured after the pushes");
  ASSERT_EQ(later.size(), 64u);
  EXPECT_TRUE(receives({"\"hash\":\"" + later + "\""})) << received;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string since = received.substr(mark, received.find("\"hash\":\"" + later + "\"", mark) - mark);
    size_t frames = 0;
    for (size_t at = since.find("event: changes"); at != std::string::npos; at = since.find("event: changes", at + 1)) {
      ++frames;
    }
    EXPECT_EQ(frames, 1u) << since;
    // The pushes asked for are told, each as it starts and ends; the
    // server's own short ones are not.
    size_t sweeps = 0;
    for (size_t at = since.find("event: sweep"); at != std::string::npos; at = since.find("event: sweep", at + 1)) {
      ++sweeps;
    }
    EXPECT_EQ(sweeps, 6u) << since;
    EXPECT_EQ(since.find("\"hash\":\"" + hash + "\""), std::string::npos) << "the resolved entry was sent again";
  }

  const zel::platform::ChildExit end = uis.front()->Stop();
  reader.join();
  EXPECT_TRUE(end.exited) << uis.front()->errors();
  EXPECT_EQ(end.code, 0) << uis.front()->errors();
  EXPECT_EQ(content_type, "text/event-stream");
}

// The page's window of rows through the API: sorted, filtered, paged, with
// the store's counts; a bad query is refused with its reason.
TEST_F(UiServerTest, PagesOfEntriesAreSortedFilteredAndWindowed) {
  const std::string first = Capture("MZ first of three", "Contoso Ltd");
  const std::string second = Capture("MZ second of three", "Fabrikam");
  const std::string third = Capture("MZ third of three", "Contoso Ltd");
  ASSERT_EQ(third.size(), 64u);
  ASSERT_EQ(Run({"resolve", second, "2"}).exit_code, 0);
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  httplib::Client client = Client(ui);
  const httplib::Headers token = {{"X-Pendra-Token", ui.token}};
  struct Case {
    std::string query;
    int status;
    std::vector<std::string> hashes;  // of an answer
    std::string error;                // part of a refusal
  };
  const Case cases[] = {
      {"", 200, {third, second, first}, ""},
      {"?order=asc", 200, {first, second, third}, ""},
      {"?sort=verdict", 200, {second, third, first}, ""},
      {"?state=waiting", 200, {third, first}, ""},
      {"?state=on%20server", 200, {}, ""},
      {"?q=contoso", 200, {third, first}, ""},
      {"?q=FABRIKAM%20malicious", 200, {second}, ""},
      {"?offset=1&limit=1", 200, {second}, ""},
      {"?sort=size", 400, {}, "unknown sort size (captured, state, verdict)"},
      {"?order=up", 400, {}, "unknown order up (asc, desc)"},
      {"?state=gone", 400, {}, "unknown state gone"},
      {"?limit=-1", 400, {}, "offset and limit must be numbers"},
  };
  for (const Case& c : cases) {
    const httplib::Result answer = client.Get("/api/page" + c.query, token);
    ASSERT_TRUE(answer) << c.query;
    EXPECT_EQ(answer->status, c.status) << c.query << ": " << answer->body;
    if (c.status != 200) {
      EXPECT_NE(answer->body.find(c.error), std::string::npos) << c.query << ": " << answer->body;
      continue;
    }
    std::vector<std::string> hashes;
    for (size_t at = answer->body.find("\"hash\":\""); at != std::string::npos;
         at = answer->body.find("\"hash\":\"", at + 1)) {
      hashes.push_back(answer->body.substr(at + 8, 64));
    }
    EXPECT_EQ(hashes, c.hashes) << c.query << ": " << answer->body;
    EXPECT_NE(answer->body.find("\"total\":3,\"counts\":{\"waiting\":2,"), std::string::npos) << answer->body;
  }
}

// Pages and scripts at once, event streams open at the stop: every request
// is answered, and the program still ends cleanly (under the thread
// sanitizer, with no race of the server's threads).
TEST_F(UiServerTest, ManyRequestsAtOnceAndAStopWithStreamsOpen) {
  Capture("MZ busy");
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  std::atomic<int> answered{0};
  std::atomic<int> streams{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      httplib::Client client = Client(ui);
      client.Get("/api/events?token=" + ui.token, [&](const char*, size_t) {
        ++streams;
        return true;
      });
    });
  }
  std::vector<std::thread> requests;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([&] {
      httplib::Client client = Client(ui);
      const httplib::Headers token = {{"X-Pendra-Token", ui.token}};
      for (const char* path : {"/", "/app.js", "/api/entries"}) {
        const httplib::Result answer = client.Get(path, token);
        answered += answer && answer->status == 200;
      }
      const httplib::Result push = client.Post("/api/push", token, "", "text/plain");
      answered += push && push->status == 200;
    });
  }
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(answered, 8 * 4);
  EXPECT_TRUE(zel::testing::WaitFor([&] { return streams >= 4; }));
  const zel::platform::ChildExit end = uis.front()->Stop();
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(end.exited) << uis.front()->errors();
  EXPECT_EQ(end.code, 0) << uis.front()->errors();
}

// A raw connection to the ui, as any local user can open one.
using RawConnection = zel::testing::RawHttpConnection;

// Connections that send a request a byte at a time, and connections that
// send nothing, more of them than the server keeps threads: a page still
// loads, and the server closes each of them once its time for a request
// has run out.
TEST_F(UiServerTest, SlowAndIdleConnectionsStopNoAnswer) {
  Capture("MZ slow clients");
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(ui.port));
  std::vector<std::unique_ptr<RawConnection>> drips;
  for (int i = 0; i < 30; ++i) drips.push_back(std::make_unique<RawConnection>(ui.port));
  for (const auto& connection : idle) ASSERT_TRUE(connection->connected());
  for (const auto& connection : drips) ASSERT_TRUE(connection->connected());

  // A request that never ends, one byte a second on every drip connection.
  const std::string request = "GET /?token=" + ui.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ui.port) +
                              "\r\nX-Slow: " + std::string(4096, 'x');
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    for (size_t at = 0; dripping && at < request.size(); ++at) {
      for (const auto& connection : drips) connection->Send(request.substr(at, 1));
      for (int tick = 0; dripping && tick < 10; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  httplib::Client client("127.0.0.1", ui.port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(10));
  const httplib::Headers token = {{"X-Pendra-Token", ui.token}};
  for (const char* path : {"/", "/app.js", "/style.css", "/api/entries"}) {
    const httplib::Result answer = client.Get(path, token);
    ASSERT_TRUE(answer) << path << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200) << path;
  }
  EXPECT_TRUE(drips.front()->ClosedByServer()) << "a request sent a byte at a time was never cut off";
  EXPECT_TRUE(idle.back()->ClosedByServer()) << "a connection that sends nothing was never closed";
  dripping = false;
  dripper.join();

  const zel::platform::ChildExit end = uis.front()->Stop();
  EXPECT_TRUE(end.exited) << uis.front()->errors();
  EXPECT_EQ(end.code, 0) << uis.front()->errors();
}

// A port that is taken is refused with the reason, as bad input.
TEST_F(UiServerTest, ATakenPortIsRefusedWithTheReason) {
  const std::string port = std::to_string(server.port());
  const ProgramResult ui = Run({"ui", "--port", port});
  EXPECT_EQ(ui.exit_code, 2) << ui.output;
  EXPECT_NE(ui.output.find("pendractl: cannot listen on 127.0.0.1:" + port + ": "), std::string::npos) << ui.output;
}

}  // namespace
}  // namespace pendractl::testing
