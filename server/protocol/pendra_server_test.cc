// pendra-server's HTTP front over a real SQLite store: the result query
// answered with the bytes and statuses the reference server gives in each
// state of a file, the submitter's uploads, the admin API, and bad input.
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/store/sqlite_store.h"
#include "server/event_stream_test.h"
#include "server/sha256_test.h"
#include "server/temporary_folder_test.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace pendra::server {
namespace {

using testing::EventStream;
using testing::Sha256Of;
using testing::TemporaryFolder;

constexpr char kToken[] = "s3cret-admin-token";
constexpr uint64_t kUsualDurationMs = 7000;

std::string FileHash(int n) { return std::string(31, '\x42') + static_cast<char>(n); }

std::string ResultQuery(const std::string& hash, const std::string& identity = "endpoint-1") {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(hash);
  query.set_client_identity(identity);
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  return envelope.SerializeAsString();
}

std::string Submission(const std::string& hash, const std::string& name = "a.exe",
                       const std::string& content = "abc") {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(hash);
  request.set_file_name(name);
  request.set_file_size(content.size());
  request.set_content(content);
  return request.SerializeAsString();
}

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

Reply Post(const std::string& address, const std::string& path, const std::string& body,
           const std::string& type = "application/x-protobuf", const httplib::Headers& headers = {}) {
  const size_t colon = address.rfind(':');
  httplib::Client client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
  client.set_read_timeout(std::chrono::seconds(10));
  const httplib::Result result = client.Post(path, headers, body, type);
  if (!result) return {-1, "", httplib::to_string(result.error())};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

Reply Get(const std::string& address, const std::string& path, const httplib::Headers& headers = {}) {
  const size_t colon = address.rfind(':');
  httplib::Client client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
  const httplib::Result result = client.Get(path, headers);
  if (!result) return {-1, "", httplib::to_string(result.error())};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

// The times of an answer are each server's own clock: set to 0 so that the
// rest compares byte for byte.
std::string WithoutTimes(const std::string& answer) {
  korvo::vesk::proto::Response envelope;
  if (!envelope.ParseFromString(answer) || envelope.status() != 0) return answer;
  korvo::incidentservice::proto::IncidentResponse response;
  if (!response.ParseFromString(envelope.body())) return answer;
  if (response.has_analysis_start_time()) response.set_analysis_start_time(0);
  if (response.has_received_time()) response.set_received_time(0);
  envelope.set_body(response.SerializeAsString());
  return envelope.SerializeAsString();
}


class PendraServerTest : public ::testing::Test {
 protected:
  static ServerOptions Options() {
    ServerOptions options;
    options.usual_duration_ms = kUsualDurationMs;
    options.admin_token = kToken;
    options.max_request_bytes = 1 << 20;
    return options;
  }
  void SetUp() override { server.Start(); }

  Reply SetVerdict(const std::string& hash, const std::string& verdict, const std::string& reason = "checked",
                   const std::string& token = kToken) {
    Json::Value body(Json::objectValue);
    body["hash"] = ToHex(hash);
    body["verdict"] = verdict;
    body["reason"] = reason;
    return Post(server.address(), "/admin/v1/verdict", Json::writeString(Json::StreamWriterBuilder(), body),
                "application/json", {{"Authorization", "Bearer " + token}});
  }

  TemporaryFolder folder;
  SqliteStore store{(folder.path() / "pendra.db").string()};
  PendraServer server{Options(), store};
};

// The reference server, where a file's verdict is its policy once the
// analysis time passed, is brought into each state by its own means;
// pendra-server by submissions and the admin API. The answers must not
// differ in a byte (times aside) nor in HTTP status and type.
TEST_F(PendraServerTest, ResultAnswersAreTheReferenceServersBytesInEveryState) {
  zel::tools::IncidentServerOptions reference_options;
  reference_options.usual_duration_ms = kUsualDurationMs;
  reference_options.analysis_time = std::chrono::milliseconds(0);
  zel::tools::IncidentServer reference(reference_options);
  reference.Start();

  const std::string unknown = FileHash(1), waiting = FileHash(2), clean = FileHash(3), malicious = FileHash(4),
                    undetermined = FileHash(5), twice = FileHash(6);
  reference.SetVerdictFor(waiting, std::nullopt);  // "never": analysed for as long as the test runs
  reference.SetVerdictFor(twice, std::nullopt);
  reference.SetVerdictFor(clean, 1);
  reference.SetVerdictFor(malicious, 2);
  reference.SetVerdictFor(undetermined, 0);
  for (const std::string& hash : {waiting, clean, malicious, undetermined, twice}) {
    for (const std::string& address : {reference.address(), server.address()}) {
      ASSERT_EQ(Post(address, "/v1/submit", Submission(hash)).status, 200);
    }
  }
  for (const std::string& address : {reference.address(), server.address()}) {
    ASSERT_EQ(Post(address, "/v1/submit", Submission(twice, "b.exe")).status, 200);
  }
  ASSERT_EQ(SetVerdict(clean, "clean").status, 200);
  ASSERT_EQ(SetVerdict(malicious, "malicious").status, 200);
  ASSERT_EQ(SetVerdict(undetermined, "undetermined").status, 200);

  const struct {
    const char* state;
    std::string hash;
    std::string path;
  } cases[] = {
      {"not known", unknown, "/v1/result"},
      {"known and waiting", waiting, "/v1/result"},
      {"submitted twice, waiting", twice, "/v1/result"},
      {"classified clean", clean, "/v1/result"},
      {"classified malicious", malicious, "/v1/result"},
      {"classified undetermined", undetermined, "/v1/result"},
      {"through a path prefix", malicious, "/tenant/v1/result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const Reply expected = Post(reference.address(), c.path, ResultQuery(c.hash));
    const Reply actual = Post(server.address(), c.path, ResultQuery(c.hash));
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.content_type, expected.content_type);
    EXPECT_EQ(WithoutTimes(actual.body), WithoutTimes(expected.body));
    EXPECT_NE(WithoutTimes(actual.body), "");
  }
}

TEST_F(PendraServerTest, TheAnalysisCountsFromTheFirstSubmissionOnThisServersClock) {
  const uint64_t before = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);
  const uint64_t first = store.FindFile(FileHash(1))->first_seen_ms;
  EXPECT_GE(first, before);
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);

  korvo::vesk::proto::Response envelope;
  ASSERT_TRUE(envelope.ParseFromString(Post(server.address(), "/v1/result", ResultQuery(FileHash(1))).body));
  korvo::incidentservice::proto::IncidentResponse response;
  ASSERT_TRUE(response.ParseFromString(envelope.body()));
  EXPECT_EQ(response.analysis_start_time(), first);
  EXPECT_EQ(response.received_time(), first);
  EXPECT_EQ(response.analysis_count(), 2u);
}

TEST_F(PendraServerTest, QueriesAreSightingsPerEndpointAndUploadsAreKept) {
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-b"));
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  const std::vector<Sighting> sightings = store.SightingsOf(FileHash(1));
  ASSERT_EQ(sightings.size(), 2u);
  EXPECT_EQ(sightings[0].endpoint, "host-a");
  EXPECT_EQ(sightings[0].queries, 2u);

  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(FileHash(1));
  request.set_file_name("setup.exe");
  request.set_file_size(12345);
  request.set_signer("Example Signer");
  const Reply reply = Post(server.address(), "/v1/submit", request.SerializeAsString());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "accepted");
  const FileRecord file = *store.FindFile(FileHash(1));
  EXPECT_EQ(file.names, std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(file.signers, std::vector<std::string>{"Example Signer"});
  EXPECT_EQ(file.size, 12345u);
  EXPECT_EQ(store.SubmissionsOf(FileHash(1))[0].content_size, 0u);

  // Each endpoint's sighting keeps what its last answer told it.
  EXPECT_FALSE(store.SightingsOf(FileHash(1))[0].fetched_verdict);
  ASSERT_EQ(SetVerdict(FileHash(1), "malicious").status, 200);
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  EXPECT_EQ(store.SightingsOf(FileHash(1))[0].fetched_verdict, 2);
  EXPECT_FALSE(store.SightingsOf(FileHash(1))[1].fetched_verdict);
}

TEST_F(PendraServerTest, TheAdminApiSetsVerdictsWithAReasonAndListsFiles) {
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);
  Reply reply = SetVerdict(FileHash(1), "malicious", "drops a miner");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"changed\":true"), std::string::npos) << reply.body;
  reply = SetVerdict(FileHash(1), "malicious", "again");
  EXPECT_NE(reply.body.find("\"changed\":false"), std::string::npos) << reply.body;
  const std::vector<VerdictChange> history = store.VerdictHistory(FileHash(1));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].by, "admin");
  EXPECT_EQ(history[0].reason, "drops a miner");

  reply = Get(server.address(), "/admin/v1/files", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_EQ(reply.status, 200);
  Json::Value files;
  ASSERT_TRUE(Json::Reader().parse(reply.body, files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["hash"].asString(), ToHex(FileHash(1)));
  EXPECT_EQ(files[0]["verdict"].asString(), "malicious");
  EXPECT_EQ(files[0]["names"][0].asString(), "a.exe");
}

TEST_F(PendraServerTest, TheAdminApiKeepsAFileOnOneListAtATime) {
  const auto put = [&](const std::string& body, const std::string& token = kToken) {
    return Post(server.address(), "/admin/v1/lists", body, "application/json", {{"Authorization", "Bearer " + token}});
  };
  const std::string a = ToHex(FileHash(1)), b = ToHex(FileHash(2));
  EXPECT_EQ(put("{\"hash\":\"" + a + "\",\"list\":\"allow\",\"reason\":\"in-house\"}").status, 200);
  EXPECT_EQ(put("{\"hash\":\"" + b + "\",\"list\":\"allow\",\"reason\":\"vendor\"}").status, 200);
  EXPECT_EQ(put("{\"hash\":\"" + a + "\",\"list\":\"deny\",\"reason\":\"compromised\"}").status, 200);
  const Reply removed = put("{\"hash\":\"" + b + "\",\"list\":\"none\"}");
  EXPECT_NE(removed.body.find("\"changed\":true"), std::string::npos) << removed.body;
  EXPECT_NE(put("{\"hash\":\"" + b + "\",\"list\":\"none\"}").body.find("\"changed\":false"), std::string::npos);

  const Reply lists = Get(server.address(), "/admin/v1/lists", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_EQ(lists.status, 200);
  Json::Value json;
  ASSERT_TRUE(Json::Reader().parse(lists.body, json));
  EXPECT_EQ(json["allow"].size(), 0u);
  ASSERT_EQ(json["deny"].size(), 1u);
  EXPECT_EQ(json["deny"][0]["hash"].asString(), a);
  EXPECT_EQ(json["deny"][0]["reason"].asString(), "compromised");

  const struct {
    const char* what;
    Reply reply;
    int status;
  } refused[] = {
      {"wrong token", put("{\"hash\":\"" + a + "\",\"list\":\"allow\",\"reason\":\"x\"}", "guess"), 401},
      {"unknown list", put("{\"hash\":\"" + a + "\",\"list\":\"grey\",\"reason\":\"x\"}"), 400},
      {"no reason", put("{\"hash\":\"" + a + "\",\"list\":\"allow\"}"), 400},
      {"short hash", put("{\"hash\":\"ab\",\"list\":\"allow\",\"reason\":\"x\"}"), 400},
      {"reading without token", Get(server.address(), "/admin/v1/lists"), 401},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
  }
  EXPECT_EQ(store.List(ListKind::deny).size(), 1u);
  EXPECT_TRUE(store.List(ListKind::allow).empty());
}

TEST_F(PendraServerTest, TheAdminApiRefusesWithoutItsTokenAndBadRequests) {
  const auto wrong = [&](const std::string& body) {
    return Post(server.address(), "/admin/v1/verdict", body, "application/json",
                {{"Authorization", std::string("Bearer ") + kToken}});
  };
  const std::string good_hash = ToHex(FileHash(1));
  const struct {
    const char* what;
    Reply reply;
    int status;
    const char* says;
  } cases[] = {
      {"no token", Post(server.address(), "/admin/v1/verdict", "{}", "application/json"), 401, "admin token"},
      {"wrong token", SetVerdict(FileHash(1), "clean", "x", "guess"), 401, "admin token"},
      {"token prefix", SetVerdict(FileHash(1), "clean", "x", std::string(kToken).substr(0, 5)), 401, "admin token"},
      {"listing without token", Get(server.address(), "/admin/v1/files"), 401, "admin token"},
      {"not JSON", wrong("verdict=clean"), 400, "not a JSON object"},
      {"short hash", wrong("{\"hash\":\"abcd\",\"verdict\":\"clean\",\"reason\":\"x\"}"), 400, "64 hexadecimal"},
      {"not hex", wrong("{\"hash\":\"" + std::string(64, 'z') + "\",\"verdict\":\"clean\",\"reason\":\"x\"}"), 400,
       "64 hexadecimal"},
      {"unknown verdict", wrong("{\"hash\":\"" + good_hash + "\",\"verdict\":\"suspicious\",\"reason\":\"x\"}"), 400,
       "\"verdict\" must be"},
      {"verdict out of range", wrong("{\"hash\":\"" + good_hash + "\",\"verdict\":7,\"reason\":\"x\"}"), 400,
       "\"verdict\" must be"},
      {"no reason", wrong("{\"hash\":\"" + good_hash + "\",\"verdict\":\"clean\"}"), 400, "\"reason\" must"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    EXPECT_NE(c.reply.body.find(c.says), std::string::npos) << c.reply.body;
  }
  EXPECT_FALSE(store.FindFile(FileHash(1)));
  EXPECT_TRUE(store.VerdictHistory(FileHash(1)).empty());
}

TEST(PendraServerClosedAdminTest, WithoutATokenTheAdminApiIsClosed) {
  TemporaryFolder folder;
  SqliteStore store((folder.path() / "pendra.db").string());
  PendraServer server(ServerOptions{}, store);
  server.Start();
  const Reply reply = Post(server.address(), "/admin/v1/verdict", "{}", "application/json",
                           {{"Authorization", "Bearer "}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("admin API is closed"), std::string::npos) << reply.body;
}

// Every bad request is a 4xx with the reason, and the server answers the
// next good one; nothing of a refused request reaches the store.
TEST_F(PendraServerTest, BadRequestsGetA4xxWithTheReasonAndNothingIsStored) {
  korvo::vesk::proto::Request not_a_query;
  not_a_query.set_body("\x0a\x10" "abc");  // field 1 announces 16 bytes, 3 follow
  const std::string full = ResultQuery(FileHash(1));
  const struct {
    const char* what;
    const char* path;
    std::string body;
    int status;
    const char* says;
  } cases[] = {
      {"garbage envelope", "/v1/result", "<html>502</html>", 400, "not a korvo.vesk.proto.Request"},
      {"truncated envelope", "/v1/result", full.substr(0, full.size() - 5), 400, "not a korvo.vesk.proto.Request"},
      {"envelope around garbage", "/v1/result", not_a_query.SerializeAsString(), 400, "not an IncidentRequest"},
      {"no hash", "/v1/result", ResultQuery(""), 400, "carries no hash"},
      {"short hash", "/v1/result", ResultQuery(std::string(20, 'a')), 400, "a hash of 20 bytes"},
      {"long hash", "/v1/result", ResultQuery(std::string(33, 'a')), 400, "a hash of 33 bytes"},
      {"garbage submission", "/v1/submit", "<html>", 400, "not a SubmissionRequest"},
      {"submission without hash", "/v1/submit", Submission(""), 400, "carries no hash"},
      {"submission with short hash", "/v1/submit", Submission(std::string(16, 'a')), 400, "a hash of 16 bytes"},
      {"oversized body", "/v1/submit", Submission(FileHash(2), "big", std::string(2 << 20, 'x')), 413,
       "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Post(server.address(), c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
  }
  EXPECT_TRUE(store.ListFiles().empty());
  EXPECT_TRUE(store.SightingsOf(FileHash(1)).empty());
  EXPECT_EQ(Post(server.address(), "/v1/result", full).status, 200);
  EXPECT_EQ(Get(server.address(), "/healthz").body, "ok\n");
}

// Uploads with content, as zelSender sends them, over a sample folder with
// a small cap and quota.
class PendraServerSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }
  Reply Upload(const std::string& content) {
    return Post(server.address(), "/v1/submit", Submission(Sha256Of(content), "s.exe", content));
  }
  TemporaryFolder folder;
  SqliteStore store{(folder.path() / "pendra.db").string()};
  SampleStore samples{(folder.path() / "samples").string(), 64, 100};
  PendraServer server{ServerOptions{}, store, &samples};
};

TEST_F(PendraServerSamplesTest, AnUploadKeepsItsSampleOnceAndRefusesWhatCannotBeKept) {
  const std::string first(40, 'a');
  EXPECT_EQ(Upload(first).status, 200);
  EXPECT_EQ(Upload(first).status, 200);
  EXPECT_TRUE(samples.Has(Sha256Of(first)));
  EXPECT_EQ(samples.used_bytes(), first.size());
  EXPECT_EQ(store.FindFile(Sha256Of(first))->submissions, 2u);

  // The file's verdict is known: its sample is not needed, the upload is.
  const std::string judged(30, 'j');
  ASSERT_TRUE(store.SetVerdict(Sha256Of(judged), 2, "admin", "known", 1));
  EXPECT_EQ(Upload(judged).status, 200);
  EXPECT_FALSE(samples.Has(Sha256Of(judged)));
  EXPECT_EQ(store.FindFile(Sha256Of(judged))->submissions, 1u);

  const struct {
    const char* what;
    Reply reply;
    int status;
    const char* says;
  } cases[] = {
      {"over the cap", Upload(std::string(65, 'b')), 413, "the sample is larger than 64 bytes"},
      {"content of another hash",
       Post(server.address(), "/v1/submit", Submission(Sha256Of("real"), "s.exe", "forged")), 400,
       "does not have its hash as SHA-256"},
      {"over the quota", Upload(std::string(61, 'c')), 507, "the sample store is full (40 of 100 bytes used)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    EXPECT_NE(c.reply.body.find(c.says), std::string::npos) << c.reply.body;
  }
  // A refused upload is not a submission.
  EXPECT_FALSE(store.FindFile(Sha256Of(std::string(65, 'b'))));
  EXPECT_FALSE(store.FindFile(Sha256Of("real")));
  EXPECT_FALSE(store.FindFile(Sha256Of(std::string(61, 'c'))));
  EXPECT_EQ(samples.used_bytes(), first.size());

  // Metadata alone needs no room.
  korvo::submission::proto::SubmissionRequest metadata;
  metadata.set_hash(Sha256Of(std::string(61, 'c')));
  metadata.set_file_name("s.exe");
  EXPECT_EQ(Post(server.address(), "/v1/submit", metadata.SerializeAsString()).status, 200);
}

class PendraServerEventsTest : public PendraServerTest {
 protected:
  static ServerOptions EventOptions() {
    ServerOptions options = Options();
    options.max_event_streams = 3;
    options.heartbeat_ms = 20;
    return options;
  }
  void SetUp() override { events_server.Start(); }
  Reply SetVerdictHere(const std::string& hash, const std::string& verdict) {
    Json::Value body(Json::objectValue);
    body["hash"] = ToHex(hash);
    body["verdict"] = verdict;
    body["reason"] = "checked";
    return Post(events_server.address(), "/admin/v1/verdict", Json::writeString(Json::StreamWriterBuilder(), body),
                "application/json", {{"Authorization", std::string("Bearer ") + kToken}});
  }
  static std::string EventOf(const std::string& hash, const std::string& verdict) {
    return "event: verdict\ndata: {\"hash\":\"" + ToHex(hash) + "\",\"verdict\":\"" + verdict + "\"}\n\n";
  }
  PendraServer events_server{EventOptions(), store};
};

// Each stream hears of the verdicts of the files its endpoint asked about,
// once per change, and nothing of the others'. Events reach a stream in
// order, so one that arrives shows that none came before it unseen.
TEST_F(PendraServerEventsTest, AnEndpointHearsOnlyOfItsOwnFilesVerdictsOncePerChange) {
  const std::string a_file = FileHash(1), b_file = FileHash(2), a_later = FileHash(3), c_file = FileHash(4);
  Post(events_server.address(), "/v1/result", ResultQuery(a_file, "host-a"));
  Post(events_server.address(), "/v1/result", ResultQuery(a_later, "host-a"));
  Post(events_server.address(), "/v1/result", ResultQuery(b_file, "host-b"));
  Post(events_server.address(), "/v1/result", ResultQuery(c_file, "host-c"));
  {
    EventStream a(events_server.port(), "host-a"), b(events_server.port(), "host-b"), c(events_server.port(), "host-c");
    for (const EventStream* stream : {&a, &b, &c}) ASSERT_TRUE(stream->WaitFor(": subscribed"));

    // All streams are taken; the fourth is refused, and so is one without
    // an identity.
    EXPECT_EQ(Get(events_server.address(), "/v1/events?identity=host-d").status, 503);
    EXPECT_EQ(Get(events_server.address(), "/v1/events").status, 400);

    ASSERT_EQ(SetVerdictHere(a_file, "malicious").status, 200);
    ASSERT_EQ(SetVerdictHere(a_file, "malicious").status, 200);  // no change, no event
    ASSERT_EQ(SetVerdictHere(b_file, "clean").status, 200);
    ASSERT_EQ(SetVerdictHere(a_later, "clean").status, 200);
    ASSERT_EQ(SetVerdictHere(c_file, "malicious").status, 200);
    ASSERT_TRUE(a.WaitFor(EventOf(a_later, "clean")));
    ASSERT_TRUE(b.WaitFor(EventOf(b_file, "clean")));
    ASSERT_TRUE(c.WaitFor(EventOf(c_file, "malicious")));
    EXPECT_EQ(a.Count(EventOf(a_file, "malicious")), 1u);
    EXPECT_EQ(a.Count("event: verdict"), 2u) << a.text();
    EXPECT_EQ(b.Count("event: verdict"), 1u) << b.text();
    EXPECT_EQ(c.Count("event: verdict"), 1u) << c.text();
    // A stopping server ends its streams instead of waiting for them.
    events_server.Stop();
  }
}

}  // namespace
}  // namespace pendra::server
