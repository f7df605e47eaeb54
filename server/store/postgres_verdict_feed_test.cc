// Nodes that share one PostgreSQL database: a verdict set through one node
// reaches the event streams of every node, once, and a node whose feed
// loses its connection takes it up again and tells its streams to re-sync
// rather than miss what was notified in between.
#include "server/store/postgres_verdict_feed.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"
#include "server/event_stream_test.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/store/postgres_cluster_test.h"
#include "server/store/postgres_store.h"

namespace pendra::server {
namespace feed_test {
namespace {

using testing::EventStream;

constexpr char kToken[] = "feed-admin-token";

std::string FileHash(int n) { return std::string(31, '\x5a') + static_cast<char>(n); }

std::string EventOf(const std::string& hash, const std::string& verdict) {
  return "event: verdict\ndata: {\"hash\":\"" + ToHex(hash) + "\",\"verdict\":\"" + verdict + "\"}\n\n";
}

// A node as pendra-server runs it on PostgreSQL: its own store connection
// and feed over the shared database.
struct Node {
  static ServerOptions Options(VerdictFeed* feed) {
    ServerOptions options;
    options.admin_token = kToken;
    options.heartbeat_ms = 50;
    options.verdict_feed = feed;
    return options;
  }
  explicit Node(const std::string& database) : store(database), feed(database), server(Options(&feed), store) {
    server.Start();
  }

  int Query(const std::string& hash, const std::string& identity) {
    korvo::incidentservice::proto::IncidentRequest query;
    query.set_hash(hash);
    query.set_client_identity(identity);
    korvo::vesk::proto::Request envelope;
    envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
    envelope.set_body(query.SerializeAsString());
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Result result = client.Post("/v1/result", envelope.SerializeAsString(), "application/x-protobuf");
    return result ? result->status : -1;
  }
  int SetVerdict(const std::string& hash, const std::string& verdict) {
    Json::Value body(Json::objectValue);
    body["hash"] = ToHex(hash);
    body["verdict"] = verdict;
    body["reason"] = "checked";
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Result result =
        client.Post("/admin/v1/verdict", {{"Authorization", std::string("Bearer ") + kToken}},
                    Json::writeString(Json::StreamWriterBuilder(), body), "application/json");
    return result ? result->status : -1;
  }

  PostgresStore store;
  PostgresVerdictFeed feed;
  PendraServer server;
};

class VerdictFeedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = new testing::PostgresCluster(); }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override {
    if (!cluster->problem().empty()) GTEST_SKIP() << cluster->problem();
    database = cluster->Database("feed" + std::to_string(std::random_device()()));
  }
  // Ends the feeds' connections from the server's side, as a restarted
  // or failed-over database would; true once at least one was ended.
  bool EndFeedConnections() {
    PGconn* admin = PQconnectdb(database.c_str());
    PGresult* ended = PQexec(admin,
                             ("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
                              std::string(kVerdictFeedApplication) + "' AND datname = current_database()")
                                 .c_str());
    const bool any = PQresultStatus(ended) == PGRES_TUPLES_OK && PQntuples(ended) > 0;
    PQclear(ended);
    PQfinish(admin);
    return any;
  }

  static testing::PostgresCluster* cluster;
  std::string database;
};
testing::PostgresCluster* VerdictFeedTest::cluster = nullptr;

TEST_F(VerdictFeedTest, AVerdictSetThroughOneNodeReachesTheStreamsOfEveryNodeOnce) {
  Node a(database), b(database);
  const std::string first = FileHash(1), second = FileHash(2), other = FileHash(3);
  ASSERT_EQ(a.Query(first, "host-1"), 200);
  ASSERT_EQ(b.Query(second, "host-1"), 200);
  ASSERT_EQ(a.Query(other, "host-2"), 200);
  {
    EventStream on_a(a.server.port(), "host-1"), on_b(b.server.port(), "host-1"), other_on_b(b.server.port(), "host-2");
    for (const EventStream* stream : {&on_a, &on_b, &other_on_b}) ASSERT_TRUE(stream->WaitFor(": subscribed"));
    ASSERT_EQ(a.SetVerdict(first, "malicious"), 200);
    ASSERT_EQ(a.SetVerdict(first, "malicious"), 200);  // no change, no event
    ASSERT_EQ(b.SetVerdict(second, "clean"), 200);
    // Events reach a stream in order: the second's shows that the first's
    // came before it, or never.
    for (const EventStream* stream : {&on_a, &on_b}) {
      ASSERT_TRUE(stream->WaitFor(EventOf(second, "clean"))) << stream->text();
      EXPECT_EQ(stream->Count(EventOf(first, "malicious")), 1u) << stream->text();
      EXPECT_EQ(stream->Count("event: verdict"), 2u) << stream->text();
    }
    ASSERT_EQ(a.SetVerdict(other, "clean"), 200);
    ASSERT_TRUE(other_on_b.WaitFor(EventOf(other, "clean")));
    EXPECT_EQ(other_on_b.Count("event: verdict"), 1u) << other_on_b.text();
    a.server.Stop();
    b.server.Stop();
  }
}

TEST_F(VerdictFeedTest, ANodeWhoseFeedLostItsConnectionTellsItsStreamsToResyncAndHearsLaterChanges) {
  Node a(database), b(database);
  const std::string during = FileHash(1), after = FileHash(2);
  ASSERT_EQ(a.Query(during, "host-1"), 200);
  ASSERT_EQ(a.Query(after, "host-1"), 200);
  {
    EventStream on_b(b.server.port(), "host-1");
    ASSERT_TRUE(on_b.WaitFor(": subscribed"));
    ASSERT_TRUE(EndFeedConnections());
    // Made while the feeds may be away: either heard, or covered by the
    // re-sync; the re-sync comes in any case.
    ASSERT_EQ(a.SetVerdict(during, "malicious"), 200);
    ASSERT_TRUE(on_b.WaitFor("event: overflow")) << on_b.text();
    ASSERT_EQ(a.SetVerdict(after, "clean"), 200);
    EXPECT_TRUE(on_b.WaitFor(EventOf(after, "clean"))) << on_b.text();
    b.server.Stop();
    a.server.Stop();
  }
}

}  // namespace
}  // namespace feed_test
}  // namespace pendra::server
