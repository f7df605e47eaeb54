// pendra-server's HTTP front over a real SQLite store: the result query
// answered with the bytes and statuses the reference server gives in each
// state of a file, the submitter's uploads, the admin API, and bad input.
#include <atomic>
#include <filesystem>
#include <map>
#include <functional>
#include <sstream>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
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

// The "token prefix" refusal case sends the first five characters of this, so it must stay longer
// than five characters for that case to be a strict prefix.
constexpr char kToken[] = "s3cret-admin-token";
// The fleet token test spells out this text without its last character as its wrong token. Change
// the two together, or that case no longer tests a token that is one character short.
constexpr char kFleetToken[] = "fleet-token-of-the-tests";

// What an endpoint of this fleet sends with each request.
httplib::Headers FleetHeaders() { return {{kFleetTokenHeader, kFleetToken}}; }
// Differs from the 10000 that ServerOptions defaults to. A server that ignored the configured
// value would announce 10000 and fail the comparison with the reference, which is given 7000 as
// well.
constexpr uint64_t kUsualDurationMs = 7000;

// A 32-byte hash, the size of a SHA-256: 31 fixed bytes and n as the last one. In hexadecimal the
// files differ only in the last two digits, so FileHash(16) ends in "10". Only the low byte of n
// counts: n and n + 256 would be the same file.
std::string FileHash(int n) { return std::string(31, '\x42') + static_cast<char>(n); }

// Builds the body of a result query in two layers: the IncidentRequest is serialised first and
// becomes the opaque body bytes of the envelope. The hash goes in unchecked, so the bad input
// tests can pass empty, short and long ones. Tests that do not care who asks share the identity
// "endpoint-1".
std::string ResultQuery(const std::string& hash, const std::string& identity = "endpoint-1") {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(hash);
  query.set_client_identity(identity);
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  return envelope.SerializeAsString();
}

// The hash is taken as given and not computed from the content, so "abc" under a FileHash does not
// match it. That works only against a server without a sample store. One with a sample store needs
// Sha256Of(content), as PendraServerSamplesTest::Upload passes.
std::string Submission(const std::string& hash, const std::string& name = "a.exe",
                       const std::string& content = "abc") {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(hash);
  request.set_file_name(name);
  // The declared size follows the content, 3 for the default "abc". The test that wants a size
  // without any content fills in its own request.
  request.set_file_size(content.size());
  request.set_content(content);
  return request.SerializeAsString();
}

// What a test compares of an answer. When no HTTP answer arrived at all, Post and Get put -1 in
// the status and the client's error text in the body, so a failed status check can print the
// cause.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Opens a new client for each call, so no connection carries over between requests. The headers
// default to the fleet token alone. A caller that passes its own set replaces it, which is why the
// admin helpers send no fleet token.
Reply Post(const std::string& address, const std::string& path, const std::string& body,
           const std::string& type = "application/x-protobuf", const httplib::Headers& headers = FleetHeaders()) {
  const size_t colon = address.rfind(':');
  httplib::Client client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
  client.set_read_timeout(std::chrono::seconds(10));
  const httplib::Result result = client.Post(path, headers, body, type);
  // The result is false when the connection failed or timed out, and reading the status through it
  // would then be invalid. An HTTP error such as 400 is still a result and passes on to the next
  // line.
  if (!result) return {-1, "", httplib::to_string(result.error())};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

// Returns only once the whole answer has been read. On /v1/events it therefore fits the refused
// cases alone, since an admitted stream stays open; those are read with EventStream.
Reply Get(const std::string& address, const std::string& path, const httplib::Headers& headers = FleetHeaders()) {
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
  // Anything that is not a successful envelope is returned untouched and so is compared as it
  // came, error answers included.
  if (!envelope.ParseFromString(answer) || envelope.status() != 0) return answer;
  korvo::incidentservice::proto::IncidentResponse response;
  if (!response.ParseFromString(envelope.body())) return answer;
  // Only a time that is present is cleared. Setting an absent one would add the field, and an
  // answer that lacks it would compare equal to one that has it.
  if (response.has_analysis_start_time()) response.set_analysis_start_time(0);
  if (response.has_received_time()) response.set_received_time(0);
  envelope.set_body(response.SerializeAsString());
  return envelope.SerializeAsString();
}


// Gives each test its own folder, database and running server. Derived fixtures that need other
// options add a second server over the same store and override SetUp. The server of this class is
// then constructed but not started, so their requests have to go to the second one.
class PendraServerTest : public ::testing::Test {
 protected:
  // Static, so that the member initialiser below can call it and derived fixtures can start from
  // it and change single values.
  static ServerOptions Options() {
    ServerOptions options;
    options.usual_duration_ms = kUsualDurationMs;
    options.admin_token = kToken;
    options.fleet_token = kFleetToken;
    // 1048576 bytes, well under the default of 64 MiB, so a body of 2 MiB is enough to be refused.
    // The bad request test expects this number in the text of the 413.
    options.max_request_bytes = 1 << 20;
    return options;
  }
  // The options leave the port at 0, so the port to connect to is settled when Start binds.
  // Requests can be sent only after this.
  void SetUp() override { server.Start(); }

  // Sets a verdict over HTTP and not through the store, so the request passes the token check and
  // the validation an operator's would. It returns the reply without checking it, which lets the
  // refusal cases use it with a wrong token.
  Reply SetVerdict(const std::string& hash, const std::string& verdict, const std::string& reason = "checked",
                   const std::string& token = kToken) {
    Json::Value body(Json::objectValue);
    body["hash"] = ToHex(hash);
    body["verdict"] = verdict;
    body["reason"] = reason;
    return Post(server.address(), "/admin/v1/verdict", Json::writeString(Json::StreamWriterBuilder(), body),
                "application/json", {{"Authorization", "Bearer " + token}});
  }

  // The order of these three matters. The server holds a reference to the store, and the store's
  // database lies in the folder. Members are destroyed in reverse, so the server stops first, then
  // the store closes, then the folder goes.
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
  // With no analysis time, a verdict set on the reference applies as soon as the file is
  // submitted, and the test does not have to wait for it.
  reference_options.analysis_time = std::chrono::milliseconds(0);
  zel::tools::IncidentServer reference(reference_options);
  reference.Start();

  // One file per state. The unknown one is left out of the submissions below on both servers, so
  // that the first case asks about a file neither has received.
  const std::string unknown = FileHash(1), waiting = FileHash(2), clean = FileHash(3), malicious = FileHash(4),
                    undetermined = FileHash(5), twice = FileHash(6);
  reference.SetVerdictFor(waiting, std::nullopt);  // "never": analysed for as long as the test runs
  reference.SetVerdictFor(twice, std::nullopt);
  // The reference takes verdicts as numbers: 1, 2 and 0 here are the "clean", "malicious" and
  // "undetermined" that the admin API is given by name further down.
  reference.SetVerdictFor(clean, 1);
  reference.SetVerdictFor(malicious, 2);
  reference.SetVerdictFor(undetermined, 0);
  // Both servers get the same submissions in the same number, since the answer carries a count of
  // them.
  for (const std::string& hash : {waiting, clean, malicious, undetermined, twice}) {
    for (const std::string& address : {reference.address(), server.address()}) {
      ASSERT_EQ(Post(address, "/v1/submit", Submission(hash)).status, 200);
    }
  }
  // Brings the count for this file to two on both servers, under a second file name.
  for (const std::string& address : {reference.address(), server.address()}) {
    ASSERT_EQ(Post(address, "/v1/submit", Submission(twice, "b.exe")).status, 200);
  }
  // Comes after the submissions, so that these files have been received and then classified, as on
  // the reference.
  ASSERT_EQ(SetVerdict(clean, "clean").status, 200);
  ASSERT_EQ(SetVerdict(malicious, "malicious").status, 200);
  ASSERT_EQ(SetVerdict(undetermined, "undetermined").status, 200);

  // The last case asks about the malicious file once more through a prefixed path, so both servers
  // must route "/tenant/v1/result" like "/v1/result".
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
    // Two empty bodies would satisfy the comparison above, so an empty one is ruled out
    // separately.
    EXPECT_NE(WithoutTimes(actual.body), "");
  }
}

TEST_F(PendraServerTest, TheAnalysisCountsFromTheFirstSubmissionOnThisServersClock) {
  // Taken from the system clock, which the server also uses because the options set no now_ms.
  // That makes the two times comparable.
  const uint64_t before = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);
  // Read between the two submissions. The answer below has to repeat this value, so a second
  // submission that moved the start of the analysis would be caught.
  const uint64_t first = store.FindFile(FileHash(1))->first_seen_ms;
  EXPECT_GE(first, before);
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);

  korvo::vesk::proto::Response envelope;
  ASSERT_TRUE(envelope.ParseFromString(Post(server.address(), "/v1/result", ResultQuery(FileHash(1))).body));
  korvo::incidentservice::proto::IncidentResponse response;
  ASSERT_TRUE(response.ParseFromString(envelope.body()));
  // Both times of the answer are the first submission's, while the count below covers both
  // submissions: two uploads, one start.
  EXPECT_EQ(response.analysis_start_time(), first);
  EXPECT_EQ(response.received_time(), first);
  EXPECT_EQ(response.analysis_count(), 2u);
}

TEST_F(PendraServerTest, QueriesAreSightingsPerEndpointAndUploadsAreKept) {
  // Three queries from two identities. The repeated one from host-a must add to its existing
  // sighting and not create a third, hence the two entries expected below.
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-b"));
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  const std::vector<Sighting> sightings = store.SightingsOf(FileHash(1));
  ASSERT_EQ(sightings.size(), 2u);
  EXPECT_EQ(sightings[0].endpoint, "host-a");
  EXPECT_EQ(sightings[1].endpoint, "host-b");

  // A submission of metadata alone: it declares 12345 bytes and carries none. The checks below
  // keep the two apart, with the file's size from the declaration and a stored content size of 0.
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
  // Both endpoints have asked before, but only host-a asks again after this verdict. Its sighting
  // then holds 2, for malicious, while host-b's still holds nothing, because setting a verdict
  // does not by itself count as having told it.
  ASSERT_EQ(SetVerdict(FileHash(1), "malicious").status, 200);
  Post(server.address(), "/v1/result", ResultQuery(FileHash(1), "host-a"));
  EXPECT_EQ(store.SightingsOf(FileHash(1))[0].fetched_verdict, 2);
  EXPECT_FALSE(store.SightingsOf(FileHash(1))[1].fetched_verdict);
  // A repeated query that told nothing new is counted by the time the node
  // stops at the latest.
  server.Stop();
  // Two queries before the verdict and one after it make three for host-a. The stop above is
  // needed first, as repeated queries may reach the store late.
  EXPECT_EQ(store.SightingsOf(FileHash(1))[0].queries, 3u);
  EXPECT_EQ(store.SightingsOf(FileHash(1))[1].queries, 1u);
}

// Setting the same verdict twice succeeds both times, but the second reports no change and leaves
// no trace: the history keeps one entry with the first reason, and "again" is not recorded.
TEST_F(PendraServerTest, TheAdminApiSetsVerdictsWithAReasonAndListsFiles) {
  ASSERT_EQ(Post(server.address(), "/v1/submit", Submission(FileHash(1))).status, 200);
  Reply reply = SetVerdict(FileHash(1), "malicious", "drops a miner");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"changed\":true"), std::string::npos) << reply.body;
  reply = SetVerdict(FileHash(1), "malicious", "again");
  EXPECT_NE(reply.body.find("\"changed\":false"), std::string::npos) << reply.body;
  // Read from the store itself, so the check does not rest on what the admin API reports about its
  // own work.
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
  // Takes the body as raw text, so the refusal cases below can leave out fields or put wrong
  // values in them.
  const auto put = [&](const std::string& body, const std::string& token = kToken) {
    return Post(server.address(), "/admin/v1/lists", body, "application/json", {{"Authorization", "Bearer " + token}});
  };
  const std::string a = ToHex(FileHash(1)), b = ToHex(FileHash(2));
  // The state after each request: the first file on allow; both on allow; the first moved to deny,
  // which must take it off allow; the second off both. What remains is an empty allow list and one
  // denied file with the reason of its last change.
  EXPECT_EQ(put("{\"hash\":\"" + a + "\",\"list\":\"allow\",\"reason\":\"in-house\"}").status, 200);
  EXPECT_EQ(put("{\"hash\":\"" + b + "\",\"list\":\"allow\",\"reason\":\"vendor\"}").status, 200);
  EXPECT_EQ(put("{\"hash\":\"" + a + "\",\"list\":\"deny\",\"reason\":\"compromised\"}").status, 200);
  // Taking a file off the lists is accepted without a reason, while putting it on one is not, as
  // the "no reason" case below shows. A second removal still succeeds and reports no change.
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

  // The requests are sent while this array is built, before the loop looks at any reply. The
  // checks on the store after the loop therefore see the effect of all of them.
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
  // Several refused requests asked to move this file to the allow list. It is still the one denied
  // file, so none of them took effect in part.
  EXPECT_EQ(store.List(ListKind::deny).size(), 1u);
  EXPECT_TRUE(store.List(ListKind::allow).empty());
}

TEST_F(PendraServerTest, TheAdminApiRefusesWithoutItsTokenAndBadRequests) {
  // Sends the right token with a raw body, so that a refusal comes from the body and not from the
  // authorisation.
  const auto wrong = [&](const std::string& body) {
    return Post(server.address(), "/admin/v1/verdict", body, "application/json",
                {{"Authorization", std::string("Bearer ") + kToken}});
  };
  const std::string good_hash = ToHex(FileHash(1));
  // The first four cases fail on the token: absent, wrong, cut to five characters, and absent on a
  // read. The rest carry the right token and fail on the body, each with one thing wrong, so the
  // expected text can name that one thing.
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
  // A refused verdict must not create the file either. The hash in the last cases is well formed,
  // so a server that stored before it validated would be caught here.
  EXPECT_FALSE(store.FindFile(FileHash(1)));
  EXPECT_TRUE(store.VerdictHistory(FileHash(1)).empty());
}

TEST(PendraServerClosedAdminTest, WithoutATokenTheAdminApiIsClosed) {
  TemporaryFolder folder;
  SqliteStore store((folder.path() / "pendra.db").string());
  // Default options configure no admin token. The answer must then be 403 whatever the request
  // presents, kept apart from the 401 for a wrong token, so an operator can tell a closed API from
  // a mistyped token.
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
  // The literal is split in two because a hexadecimal escape takes in all hexadecimal digits that
  // follow, and "abc" would become part of "\x10". The envelope itself is valid, so parsing gets
  // as far as the inner message before it fails.
  not_a_query.set_body("\x0a\x10" "abc");  // field 1 announces 16 bytes, 3 follow
  // Used twice: cut short by five bytes it must be refused, and sent whole after the loop it must
  // be answered, which shows that the refusals left the server working.
  const std::string full = ResultQuery(FileHash(1));
  // Hash lengths of 0, 16, 20 and 33 bytes are tried against the one accepted length of 32. The
  // oversized body carries 2097152 bytes against a cap of 1048576.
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
  // Checked before the good query below, since that one is recorded as a sighting and would make
  // the next check fail.
  EXPECT_TRUE(store.ListFiles().empty());
  EXPECT_TRUE(store.SightingsOf(FileHash(1)).empty());
  EXPECT_EQ(Post(server.address(), "/v1/result", full).status, 200);
  EXPECT_EQ(Get(server.address(), "/healthz").body, "ok\n");
}

// Uploads with content, as zelSender sends them, over a sample folder with
// a small cap and quota.
class PendraServerSamplesTest : public ::testing::Test {
 protected:
  // This fixture does not derive from PendraServerTest. Its server runs on default options, so it
  // asks for no fleet token, and its body cap of 64 MiB lies far above the samples used here.
  void SetUp() override { server.Start(); }
  // Computes the real hash of the content, because a server with a sample store checks it. A test
  // that wants a mismatch has to build its own Submission.
  Reply Upload(const std::string& content) {
    return Post(server.address(), "/v1/submit", Submission(Sha256Of(content), "s.exe", content));
  }
  TemporaryFolder folder;
  SqliteStore store{(folder.path() / "pendra.db").string()};
  // A cap of 64 bytes for one sample and a quota of 100 for all of them. The texts of the refusals
  // below quote both numbers.
  SampleStore samples{(folder.path() / "samples").string(), 64, 100};
  PendraServer server{ServerOptions{}, store, &samples};
};

TEST_F(PendraServerSamplesTest, AnUploadKeepsItsSampleOnceAndRefusesWhatCannotBeKept) {
  // 40 bytes leave 60 of the quota. The second upload of the same content counts as a submission
  // but takes no more room: used_bytes stays at 40.
  const std::string first(40, 'a');
  EXPECT_EQ(Upload(first).status, 200);
  EXPECT_EQ(Upload(first).status, 200);
  EXPECT_TRUE(samples.Has(Sha256Of(first)));
  EXPECT_EQ(samples.used_bytes(), first.size());
  EXPECT_EQ(store.FindFile(Sha256Of(first))->submissions, 2u);

  // The file's verdict is known: its sample is not needed, the upload is.
  const std::string judged(30, 'j');
  // Set in the store before the file has been submitted, so its one upload already finds a
  // verdict.
  ASSERT_TRUE(store.SetVerdict(Sha256Of(judged), 2, "admin", "known", 1));
  EXPECT_EQ(Upload(judged).status, 200);
  EXPECT_FALSE(samples.Has(Sha256Of(judged)));
  EXPECT_EQ(store.FindFile(Sha256Of(judged))->submissions, 1u);

  // Each size trips one limit only. 65 bytes exceed the cap of 64. 61 bytes are within the cap,
  // but with the 40 already stored they make 101, one more than the quota. The forged content is
  // small enough for both and fails on its hash.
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
  // Neither the refused samples nor the one of the judged file took any room: still the 40 bytes
  // of the first upload.
  EXPECT_EQ(samples.used_bytes(), first.size());

  // Metadata alone needs no room.
  korvo::submission::proto::SubmissionRequest metadata;
  // The same hash that was just refused for lack of room. Without content it needs none, so the
  // submission is accepted although the store is as full as before.
  metadata.set_hash(Sha256Of(std::string(61, 'c')));
  metadata.set_file_name("s.exe");
  EXPECT_EQ(Post(server.address(), "/v1/submit", metadata.SerializeAsString()).status, 200);
}

class PendraServerEventsTest : public PendraServerTest {
 protected:
  // Three streams are exactly what the first test below opens, so a fourth finds none left. A
  // heartbeat every 20 ms instead of 15 seconds lets the tests see several of them without a long
  // wait.
  static ServerOptions EventOptions() {
    ServerOptions options = Options();
    options.max_event_streams = 3;
    options.heartbeat_ms = 20;
    return options;
  }
  // Starts the second server in place of the one in the base class, which stays idle.
  void SetUp() override { events_server.Start(); }
  // The counterpart of SetVerdict for the second server. It has to go to the server that holds the
  // streams: without a verdict feed, a server tells only its own streams about changes made
  // through its own admin API.
  Reply SetVerdictHere(const std::string& hash, const std::string& verdict) {
    Json::Value body(Json::objectValue);
    body["hash"] = ToHex(hash);
    body["verdict"] = verdict;
    body["reason"] = "checked";
    return Post(events_server.address(), "/admin/v1/verdict", Json::writeString(Json::StreamWriterBuilder(), body),
                "application/json", {{"Authorization", std::string("Bearer ") + kToken}});
  }
  // The exact bytes of one event: compact JSON with "hash" before "verdict", and the empty line
  // that ends an event in this format. Any change to how the server writes events has to be
  // repeated here.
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
  // The queries come before the verdicts because they are what ties a file to an endpoint. Without
  // a sighting, the endpoint would hear nothing of the file.
  Post(events_server.address(), "/v1/result", ResultQuery(a_file, "host-a"));
  Post(events_server.address(), "/v1/result", ResultQuery(a_later, "host-a"));
  Post(events_server.address(), "/v1/result", ResultQuery(b_file, "host-b"));
  Post(events_server.address(), "/v1/result", ResultQuery(c_file, "host-c"));
  {
    EventStream a(events_server.port(), "host-a", FleetHeaders()), b(events_server.port(), "host-b", FleetHeaders()),
        c(events_server.port(), "host-c", FleetHeaders());
    // Waits until all three subscriptions stand. A verdict set earlier could be missed by its
    // stream, and a place not yet taken could go to the fourth request, which is meant to be
    // refused.
    for (const EventStream* stream : {&a, &b, &c}) ASSERT_TRUE(stream->WaitFor(": subscribed"));

    // All streams are taken; the fourth is refused, and so is one without
    // an identity.
    EXPECT_EQ(Get(events_server.address(), "/v1/events?identity=host-d").status, 503);
    EXPECT_EQ(Get(events_server.address(), "/v1/events").status, 400);

    // The verdict for a_later is set after both requests for a_file. Once its event has reached
    // stream a, a second event for a_file would already have arrived, so the counts below need no
    // extra waiting.
    ASSERT_EQ(SetVerdictHere(a_file, "malicious").status, 200);
    ASSERT_EQ(SetVerdictHere(a_file, "malicious").status, 200);  // no change, no event
    ASSERT_EQ(SetVerdictHere(b_file, "clean").status, 200);
    ASSERT_EQ(SetVerdictHere(a_later, "clean").status, 200);
    ASSERT_EQ(SetVerdictHere(c_file, "malicious").status, 200);
    ASSERT_TRUE(a.WaitFor(EventOf(a_later, "clean")));
    ASSERT_TRUE(b.WaitFor(EventOf(b_file, "clean")));
    ASSERT_TRUE(c.WaitFor(EventOf(c_file, "malicious")));
    EXPECT_EQ(a.Count(EventOf(a_file, "malicious")), 1u);
    // Two in total: one for each of host-a's files. An event about another endpoint's file would
    // raise this number even if the named events were all in place.
    EXPECT_EQ(a.Count("event: verdict"), 2u) << a.text();
    EXPECT_EQ(b.Count("event: verdict"), 1u) << b.text();
    EXPECT_EQ(c.Count("event: verdict"), 1u) << c.text();
    // A stopping server ends its streams instead of waiting for them.
    events_server.Stop();
  }
}

// Revoking an endpoint ends the stream it holds open, and it gets no other.
TEST_F(PendraServerEventsTest, ARevokedEndpointsStreamEnds) {
  EventStream revoked(events_server.port(), "host-e", FleetHeaders()), other(events_server.port(), "host-f", FleetHeaders());
  ASSERT_TRUE(revoked.WaitFor(": subscribed"));
  ASSERT_TRUE(other.WaitFor(": subscribed"));
  // Written straight to the store, so no admin request tells the server about it. The stream was
  // already admitted and has to end on what the store says while it is open.
  ASSERT_TRUE(store.SetEndpointRevoked("host-e", true, "test", 1));
  // The stream ends some time after the change and not with it, so the test polls for it.
  EXPECT_TRUE(zel::testing::WaitFor([&] { return revoked.ended(); }));
  EXPECT_EQ(Get(events_server.address(), "/v1/events?identity=host-e").status, 403);
  // The other stream still has its heartbeats.
  const size_t beats = other.Count(": heartbeat");
  // A higher count than the one taken after the other stream had ended shows that this one is
  // still being served, and not merely that it has not been closed yet.
  EXPECT_TRUE(zel::testing::WaitFor([&] { return other.Count(": heartbeat") > beats; }));
  EXPECT_FALSE(other.ended());
  // Ends the stream that is still open before the test leaves. The server's destructor stops it
  // again, which has no effect because Stop is idempotent.
  events_server.Stop();
}

// Every endpoint path wants the fleet token, compared whole, before it looks
// at the request; a revoked identity is refused on each of them, and the
// admin API gives neither token's holder the other's rights.
TEST_F(PendraServerTest, EndpointPathsNeedTheFleetTokenAndRefuseARevokedIdentity) {
  const httplib::Headers none;
  // One character short here and one too many in the next set. A comparison over the shorter of
  // two lengths would accept both.
  const httplib::Headers wrong = {{kFleetTokenHeader, "fleet-token-of-the-test"}};  // a prefix of it
  const httplib::Headers longer = {{kFleetTokenHeader, std::string(kFleetToken) + "s"}};
  const httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kToken}};
  // A way to send the same request with different headers. An empty function marks the path whose
  // admitted answer would not end, and the loops below treat that one separately.
  struct Path {
    const char* name;
    std::function<Reply(const httplib::Headers&)> send;
  };
  const std::string address = server.address();
  const std::vector<Path> paths = {
      {"result", [&](const httplib::Headers& h) { return Post(address, "/v1/result", ResultQuery(FileHash(1), "host-r"), "application/x-protobuf", h); }},
      {"submit", [&](const httplib::Headers& h) {
         // The submission message carries no identity, so it travels in a header of its own. The
         // headers are copied first because the caller's set is constant and is used again for the
         // other paths.
         httplib::Headers with_identity = h;
         with_identity.emplace("X-Client-Identity", "host-r");
         return Post(address, "/v1/submit", Submission(FileHash(2)), "application/x-protobuf", with_identity);
       }},
      {"rules", [&](const httplib::Headers& h) { return Get(address, "/v1/rules?identity=host-r&cursor=0", h); }},
      // A refused stream answers at once; an admitted one would stay open,
      // so the admitted case is the events test's.
      {"events", nullptr},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    if (!path.send) {
      EXPECT_EQ(Get(address, "/v1/events?identity=host-r", none).status, 401);
      EXPECT_EQ(Get(address, "/v1/events?identity=host-r", wrong).status, 401);
      continue;
    }
    // Four refusals come before the one admitted request on each path. Exactly one sighting and
    // one submission are then expected in the store, which shows that the refused ones left
    // nothing behind.
    const Reply without = path.send(none);
    EXPECT_EQ(without.status, 401);
    EXPECT_NE(without.body.find(kFleetTokenHeader), std::string::npos) << without.body;
    EXPECT_EQ(path.send(wrong).status, 401);
    EXPECT_EQ(path.send(longer).status, 401);
    EXPECT_EQ(path.send(admin).status, 401);  // the admin token is no fleet token
    EXPECT_EQ(path.send(FleetHeaders()).status, 200);
  }
  // Nothing of a refused request was kept; the admitted ones enrolled host-r.
  EXPECT_EQ(store.SightingsOf(FileHash(1)).size(), 1u);
  EXPECT_EQ(store.SubmissionsOf(FileHash(2)).size(), 1u);
  // No step of the test enrolled this identity. The requests admitted with the token did, and the
  // revocation below relies on it.
  ASSERT_TRUE(store.FindEndpoint("host-r"));

  // The fleet token opens no admin path.
  EXPECT_EQ(Get(address, "/admin/v1/endpoints").status, 401);

  // Revokes or restores through the admin API. Only a revocation needs a reason: the empty one is
  // refused with 400 here, while the same empty text is accepted for the restoration at the end.
  const auto revoke = [&](const std::string& identity, bool revoked, const std::string& reason) {
    Json::Value body(Json::objectValue);
    body["identity"] = identity;
    body["revoked"] = revoked;
    body["reason"] = reason;
    return Post(address, "/admin/v1/endpoint", Json::writeString(Json::StreamWriterBuilder(), body),
                "application/json", admin);
  };
  EXPECT_EQ(revoke("host-r", true, "").status, 400);  // a revocation says why
  ASSERT_EQ(revoke("host-r", true, "stolen").status, 200);
  // The token sent is the right one, so the answer must be 403 and not 401. The events path can be
  // asked with a plain Get here because a refused stream answers and ends.
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const Reply reply = path.send ? path.send(FleetHeaders()) : Get(address, "/v1/events?identity=host-r");
    EXPECT_EQ(reply.status, 403);
    EXPECT_NE(reply.body.find("host-r is revoked"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(store.SightingsOf(FileHash(1))[0].queries, 1u);
  EXPECT_EQ(store.SubmissionsOf(FileHash(2)).size(), 1u);
  // Another identity with the same token is still served.
  EXPECT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(1), "host-s")).status, 200);
  // A submission without an identity is judged by the token alone.
  EXPECT_EQ(Post(address, "/v1/submit", Submission(FileHash(3))).status, 200);

  ASSERT_EQ(revoke("host-r", false, "").status, 200);
  // The events path is left out, since its admitted stream would keep the request from returning.
  for (const Path& path : paths) {
    if (path.send) {
      EXPECT_EQ(path.send(FleetHeaders()).status, 200) << path.name;
    }
  }
}

class PendraServerRulesTest : public PendraServerTest {
 protected:
  // A page of three changes makes a handful of entries span several pages, where the default of
  // 1000 would put them all in one.
  static ServerOptions RulesOptions() {
    ServerOptions options = Options();
    options.rules_page_size = 3;
    return options;
  }
  void SetUp() override { rules_server.Start(); }

  // An answer of /v1/rules in a form the tests can compare. For a refused or unreadable answer
  // only the status and the body are filled in, and the rest keeps its defaults.
  struct Page {
    int status = 0;
    uint64_t cursor = 0;
    uint64_t newest = 0;
    bool more = false;
    std::vector<std::string> changes;  // "LIST HEX-BYTE" each, "allow 01"
    std::string body;
  };
  // The cursor is text and not a number, so that tests can send what does not fit one, such as
  // "-1" or a value beyond 64 bits. A valid cursor is passed through std::to_string.
  Page Fetch(const std::string& identity, const std::string& cursor) {
    const Reply reply = Get(rules_server.address(), "/v1/rules?identity=" + identity + "&cursor=" + cursor);
    Page page;
    page.status = reply.status;
    page.body = reply.body;
    Json::Value json;
    std::istringstream in(reply.body);
    if (reply.status != 200 || !Json::parseFromStream(Json::CharReaderBuilder(), in, &json, nullptr)) return page;
    page.cursor = json["cursor"].asUInt64();
    page.newest = json["newest"].asUInt64();
    page.more = json["more"].asBool();
    for (const Json::Value& change : json["changes"]) {
      // Keeps the last two of the 64 hexadecimal digits, the part in which FileHash values differ:
      // FileHash(1) on the allow list becomes "allow 01".
      page.changes.push_back(change["list"].asString() + " " + change["hash"].asString().substr(62));
    }
    return page;
  }
  // An unknown endpoint gives the largest 64-bit value. It is thus distinct from 0, which is an
  // enrolled endpoint that has confirmed nothing yet.
  uint64_t Confirmed(const std::string& identity) {
    const std::optional<EndpointRecord> endpoint = store.FindEndpoint(identity);
    return endpoint ? endpoint->rules_cursor : ~uint64_t{0};
  }

  PendraServer rules_server{RulesOptions(), store};
};

// The lists reach an endpoint as changes after its cursor, a page at a
// time; asking with a cursor confirms what came before it, and only that.
TEST_F(PendraServerRulesTest, ListsAreServedAsChangesAfterTheCursorAndConfirmedByTheNextRequest) {
  store.PutOnList(FileHash(1), ListKind::allow, "ours", 10);
  store.PutOnList(FileHash(2), ListKind::deny, "bad", 20);

  Page first = Fetch("host-a", "0");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.changes, (std::vector<std::string>{"allow 01", "deny 02"}));
  EXPECT_FALSE(first.more);
  EXPECT_EQ(first.cursor, first.newest);
  EXPECT_EQ(Confirmed("host-a"), 0u);  // fetched, not yet confirmed

  // Nothing new: the same cursor, no changes, which clears nothing.
  const Page again = Fetch("host-a", std::to_string(first.cursor));
  EXPECT_TRUE(again.changes.empty());
  EXPECT_EQ(again.cursor, first.cursor);
  EXPECT_EQ(Confirmed("host-a"), first.cursor);

  // An added and a removed entry are two changes; the removal is explicit.
  store.PutOnList(FileHash(3), ListKind::deny, "worse", 30);
  ASSERT_TRUE(store.RemoveFromLists(FileHash(1), 40));
  // Asks after the cursor of the first page, so the two old entries are not repeated. The removed
  // file comes with the list "none", which is how an endpoint learns that it has to drop the
  // entry.
  const Page next = Fetch("host-a", std::to_string(first.cursor));
  EXPECT_EQ(next.changes, (std::vector<std::string>{"deny 03", "none 01"}));

  // More than a page: pages in order until "more" is false.
  for (int i = 10; i < 17; ++i) store.PutOnList(FileHash(i), ListKind::allow, "batch", 50);
  std::vector<std::string> seen;
  std::string cursor = std::to_string(next.cursor);
  int pages = 0;
  // Each request uses the cursor of the page before it and so confirms that page. The last page is
  // confirmed only by the request after the loop.
  for (Page page = Fetch("host-a", cursor);; page = Fetch("host-a", cursor)) {
    ASSERT_EQ(page.status, 200) << page.body;
    ASSERT_LE(page.changes.size(), 3u);
    seen.insert(seen.end(), page.changes.begin(), page.changes.end());
    cursor = std::to_string(page.cursor);
    ++pages;
    if (!page.more) break;
  }
  // Seven entries, numbered 10 to 16, on pages of three: 3 + 3 + 1.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"allow 0a", "allow 0b", "allow 0c", "allow 0d", "allow 0e", "allow 0f",
                                            "allow 10"}));
  // This request brings no changes but is still needed: it confirms the last page, and the check
  // after it would otherwise find an older cursor.
  EXPECT_EQ(Fetch("host-a", cursor).changes.size(), 0u);
  EXPECT_EQ(Confirmed("host-a"), std::stoull(cursor));

  // Each endpoint has its own cursor.
  EXPECT_EQ(Fetch("host-b", "0").changes.size(), 3u);
  EXPECT_EQ(Confirmed("host-b"), 0u);
  EXPECT_EQ(Confirmed("host-a"), std::stoull(cursor));
}

TEST_F(PendraServerRulesTest, AStaleCursorIsServedAgainAndOneFromTheFutureIsRefusedUnconfirmed) {
  store.PutOnList(FileHash(1), ListKind::allow, "ours", 10);
  store.PutOnList(FileHash(2), ListKind::deny, "bad", 20);
  // The second request confirms everything, so the cases below start from an endpoint that is
  // fully up to date and can be seen moving back.
  const Page all = Fetch("host-a", "0");
  ASSERT_EQ(Fetch("host-a", std::to_string(all.cursor)).status, 200);
  ASSERT_EQ(Confirmed("host-a"), all.cursor);

  struct Case {
    const char* name;
    std::string cursor;
    int status;
    std::vector<std::string> changes;
    uint64_t confirmed_after;
    const char* reason;
  };
  // The order of the cases matters, as each one starts from what the case before it left
  // confirmed. The two served cases move the confirmed cursor back by one and then to 0, and the
  // refused ones expect that 0 unchanged. 9223372036854775807 still parses and is refused as too
  // new, while 18446744073709551616 is two to the power of 64, one more than 64 bits hold, and is
  // refused as malformed.
  const std::vector<Case> cases = {
      // An endpoint that lost its own store comes back from an older cursor:
      // served again from there, and its cursor is what it says it holds.
      {"stale", std::to_string(all.cursor - 1), 200, {"deny 02"}, all.cursor - 1, ""},
      {"from the start", "0", 200, {"allow 01", "deny 02"}, 0, ""},
      // Lists from another database: refused, and nothing confirmed.
      {"from the future", std::to_string(all.newest + 1), 409, {}, 0, "beyond the newest change"},
      {"far in the future", "9223372036854775807", 409, {}, 0, "beyond the newest change"},
      {"beyond 64 bits", "18446744073709551616", 400, {}, 0, "decimal number"},
      {"negative", "-1", 400, {}, 0, "decimal number"},
      {"not a number", "x1", 400, {}, 0, "decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = Fetch("host-a", c.cursor);
    EXPECT_EQ(page.status, c.status) << page.body;
    EXPECT_EQ(page.changes, c.changes);
    EXPECT_EQ(Confirmed("host-a"), c.confirmed_after);
    EXPECT_NE(page.body.find(c.reason), std::string::npos) << page.body;
  }
  EXPECT_EQ(Get(rules_server.address(), "/v1/rules?cursor=0").status, 400);  // no identity
}

// What each endpoint enforces, as an operator reads it: its confirmed
// cursor, how far behind the newest change it is, and the verdicts it was
// told.
TEST_F(PendraServerRulesTest, TheAdminApiShowsWhatEachEndpointEnforces) {
  const httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kToken}};
  // Two list changes are fetched and then confirmed by the second request. The third change
  // further down comes after that confirmation, so host-a is one change behind. Adding it earlier
  // would alter the expected numbers.
  store.PutOnList(FileHash(1), ListKind::deny, "bad", 10);
  store.PutOnList(FileHash(2), ListKind::deny, "bad", 10);
  const Page page = Fetch("host-a", "0");
  Fetch("host-a", std::to_string(page.cursor));
  // Set before the query for this file, so that the first answer already tells the verdict.
  store.SetVerdict(FileHash(5), 2, "admin", "seen", 10);
  Post(rules_server.address(), "/v1/result", ResultQuery(FileHash(5), "host-a"));
  // This file has no verdict, so host-a's record holds it with none. The admin API shows that as
  // null and does not leave the file out.
  Post(rules_server.address(), "/v1/result", ResultQuery(FileHash(6), "host-a"));
  Post(rules_server.address(), "/v1/result", ResultQuery(FileHash(5), "host-b"));
  store.PutOnList(FileHash(3), ListKind::allow, "ours", 20);

  const Reply list = Get(rules_server.address(), "/admin/v1/endpoints", admin);
  ASSERT_EQ(list.status, 200) << list.body;
  Json::Value endpoints;
  std::istringstream in(list.body);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &endpoints, nullptr));
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0]["identity"].asString(), "host-a");
  EXPECT_EQ(endpoints[0]["rules_cursor"].asUInt64(), page.cursor);
  EXPECT_EQ(endpoints[0]["rules_behind"].asUInt64(), 1u);
  EXPECT_FALSE(endpoints[0]["revoked"].asBool());
  EXPECT_EQ(endpoints[1]["identity"].asString(), "host-b");
  // This endpoint was enrolled by a result query and has not asked for the lists at all, so it is
  // behind by all three changes.
  EXPECT_EQ(endpoints[1]["rules_behind"].asUInt64(), 3u);

  const Reply one = Get(rules_server.address(), "/admin/v1/endpoint?identity=host-a", admin);
  ASSERT_EQ(one.status, 200) << one.body;
  Json::Value endpoint;
  std::istringstream one_in(one.body);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), one_in, &endpoint, nullptr));
  ASSERT_EQ(endpoint["verdicts"].size(), 2u);
  EXPECT_EQ(endpoint["verdicts"][0]["hash"].asString(), ToHex(FileHash(5)));
  EXPECT_EQ(endpoint["verdicts"][0]["verdict"].asString(), "malicious");
  EXPECT_EQ(endpoint["verdicts"][1]["hash"].asString(), ToHex(FileHash(6)));
  EXPECT_TRUE(endpoint["verdicts"][1]["verdict"].isNull());

  EXPECT_EQ(Get(rules_server.address(), "/admin/v1/endpoint?identity=host-z", admin).status, 404);
  // The default headers carry the fleet token only, which does not open the admin API even for an
  // endpoint that exists.
  EXPECT_EQ(Get(rules_server.address(), "/admin/v1/endpoint?identity=host-a").status, 401);
}

// The Prometheus text, read back as a scraper reads it: "name{labels}"
// to value.
std::map<std::string, double> ParseMetrics(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Lines that start with "#" are the help and type lines of the format and carry no value.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space, so the whole name with its labels is the key, whatever the labels
    // contain: a line ending in "} 2" is stored with the value 2.
    const size_t space = line.rfind(' ');
    values[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return values;
}

class PendraServerLogTest : public PendraServerTest {
 protected:
  // Not static, unlike the options of the other fixtures, because the callback captures this
  // fixture.
  ServerOptions LoggingOptions() {
    ServerOptions options = Options();
    options.log = [this](const std::string& line) {
      // The callback runs on the server's threads while the test reads from its own, so both sides
      // take the lock.
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
    return options;
  }
  void SetUp() override { logging_server.Start(); }
  // Returns a copy made under the lock, which the test can then walk through while the server goes
  // on logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  // The lock and the lines are declared before the server that logs into them. They exist when it
  // is constructed, and it is stopped and destroyed before they are.
  std::mutex mutex;
  std::vector<std::string> lines;
  PendraServer logging_server{LoggingOptions(), store};
};

// After known requests the counters say exactly those, the latency
// histograms count each once, and a failing store is counted apart.
TEST_F(PendraServerLogTest, MetricsCountRequestsByKindAndStatusWithTheirLatencyAndStoreErrors) {
  const std::string address = logging_server.address();
  const httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kToken}};
  // The requests up to the first scrape are what the table below counts, kind by kind. One added
  // or removed here has to be changed there too. The prefixed path counts as "result" like the
  // plain one.
  ASSERT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(1))).status, 200);
  ASSERT_EQ(Post(address, "/tenant/v1/result", ResultQuery(FileHash(2))).status, 200);
  ASSERT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(3)), "application/x-protobuf", {}).status, 401);
  ASSERT_EQ(Post(address, "/v1/result", "garbage").status, 400);
  ASSERT_EQ(Post(address, "/v1/submit", Submission(FileHash(4))).status, 200);
  ASSERT_EQ(Get(address, "/v1/rules?identity=host-m&cursor=0").status, 200);
  ASSERT_EQ(Get(address, "/admin/v1/files", admin).status, 200);
  ASSERT_EQ(Get(address, "/no/such/path").status, 404);
  EXPECT_EQ(Get(address, "/metrics").status, 401);  // the admin token's
  {
    // The store fails under the server: the query is a 500 and a store error.
    sqlite3* db = nullptr;
    // A second connection to the database file takes the table away while the server runs. The
    // next query cannot record its sighting and fails, although the request itself is in order.
    ASSERT_EQ(sqlite3_open((folder.path() / "pendra.db").string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE sightings RENAME TO gone", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(5))).status, 500);
  }

  // A request is counted once its answer has left, so the last one may be
  // counted just after its client read the answer: scraped until it is in
  // (each scrape is counted too, and left out of the sums below).
  Reply scrape;
  std::map<std::string, double> metrics;
  // A metric that is missing gives -1, which no counter can be, so an absent line is not mistaken
  // for a zero.
  const auto value = [&](const std::string& name) {
    const auto it = metrics.find(name);
    return it == metrics.end() ? -1.0 : it->second;
  };
  // Each round overwrites the text and the parsed values, so the checks below all look at the same
  // last scrape. If the wait runs out, the check for this counter fails and prints that scrape.
  zel::testing::WaitFor([&] {
    scrape = Get(address, "/metrics", admin);
    metrics = ParseMetrics(scrape.body);
    return value("pendra_server_requests_total{kind=\"result\",status=\"500\"}") == 1;
  });
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  // True only if the type starts with "text/plain"; parameters such as a version or charset may
  // follow.
  EXPECT_EQ(scrape.content_type.rfind("text/plain", 0), 0u);
  const struct {
    const char* kind;
    int status;
    double count;
  } expected[] = {
      {"result", 200, 2}, {"result", 401, 1}, {"result", 400, 1}, {"result", 500, 1}, {"submit", 200, 1},
      {"rules", 200, 1},  {"admin", 200, 1},  {"other", 404, 1},  {"metrics", 401, 1},
  };
  double total = 0;
  // The counts in the table add up to 10. Comparing that with the sum of all request counters in
  // the scrape shows that no request was counted under a kind or status that the table lacks.
  for (const auto& e : expected) {
    const std::string name = std::string("pendra_server_requests_total{kind=\"") + e.kind + "\",status=\"" +
                             std::to_string(e.status) + "\"}";
    EXPECT_EQ(value(name), e.count) << name << "\n" << scrape.body;
    total += e.count;
  }
  double counted = 0;
  for (const auto& [name, v] : metrics) {
    if (name.rfind("pendra_server_requests_total{", 0) == 0 &&
        name != "pendra_server_requests_total{kind=\"metrics\",status=\"200\"}") {
      counted += v;
    }
  }
  EXPECT_EQ(counted, total) << scrape.body;  // nothing else, the warm-up neither
  // The two answered queries and the refused, the malformed and the failed one: 2 + 1 + 1 + 1.
  // Requests that fail are timed as well.
  EXPECT_EQ(value("pendra_server_request_seconds_count{kind=\"result\"}"), 5);
  EXPECT_EQ(value("pendra_server_request_seconds_bucket{kind=\"result\",le=\"+Inf\"}"), 5);
  // Buckets are cumulative: never fewer at a larger bound.
  double previous = 0;
  // The bounds come from the server's own list, and each is printed as the metrics text writes it.
  // A bound that is absent or written differently gives -1, which is below the starting 0 and
  // fails the check.
  for (const double bound : Metrics::LatencyBuckets()) {
    std::ostringstream le;
    le << bound;
    const double bucket = value(std::string("pendra_server_request_seconds_bucket{kind=\"result\",le=\"") + le.str() + "\"}");
    EXPECT_GE(bucket, previous) << le.str();
    previous = bucket;
  }
  // Less than five is allowed, because a request slower than the largest bound is counted only
  // under "+Inf".
  EXPECT_LE(previous, 5);
  EXPECT_GT(value("pendra_server_request_seconds_sum{kind=\"result\"}"), 0);
  // Only the query that hit the missing table. Requests refused for their token or their body are
  // no store errors.
  EXPECT_EQ(value("pendra_server_store_errors_total"), 1);
  EXPECT_EQ(value("pendra_server_event_streams"), 0);
  EXPECT_EQ(value("pendra_server_connections_queued"), 0);
  EXPECT_GE(value("pendra_server_workers_busy"), 1);  // this scrape's
  EXPECT_GT(value("pendra_server_workers"), 0);
  // Those of the three queries that the flush has not forgotten yet.
  EXPECT_GE(value("pendra_server_sightings_remembered"), 0);
  EXPECT_LE(value("pendra_server_sightings_remembered"), 3);
}

// Each request is one JSON object on one line with its kind, status and
// time; neither token nor a sample's bytes is ever in it.
TEST_F(PendraServerLogTest, EachRequestIsOneJsonLineWithoutTokensOrSampleBytes) {
  const std::string address = logging_server.address();
  // A text that occurs nowhere else in the requests, so finding it in a line can only mean that
  // the content was logged.
  const std::string sample = "SAMPLE-BYTES-never-logged";
  ASSERT_EQ(Post(address, "/v1/submit", Submission(Sha256Of(sample), "s.exe", sample)).status, 200);
  // The identity contains quotes and a line break. Logged without escaping, it would break the
  // JSON or split the entry over two lines, and the checks in the loop look for both.
  ASSERT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(1), "host-\"quoted\"\n")).status, 200);
  ASSERT_EQ(Post(address, "/v1/result", ResultQuery(FileHash(1)), "application/x-protobuf",
                 {{kFleetTokenHeader, "wrong-fleet-token"}})
                .status,
            401);
  ASSERT_EQ(Get(address, "/admin/v1/files", {{"Authorization", "Bearer wrong-admin-token"}}).status, 401);
  ASSERT_EQ(Get(address, "/admin/v1/files", {{"Authorization", std::string("Bearer ") + kToken}}).status, 200);
  ASSERT_EQ(Get(address, "/v1/rules?identity=host-l&cursor=0").status, 200);

  const std::vector<std::string> logged = Lines();
  // Fatal if it fails, because the loop uses the position of a line as the index into the two
  // arrays of six below.
  ASSERT_EQ(logged.size(), 6u);
  // In the order of the requests above, which are sent one after another. The refused ones are
  // logged too, under the kind of the path they asked for.
  const char* kinds[] = {"submit", "result", "result", "admin", "admin", "rules"};
  const int statuses[] = {200, 200, 401, 401, 200, 200};
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(logged[i]);
    EXPECT_EQ(logged[i].find('\n'), std::string::npos);
    Json::Value line;
    std::istringstream in(logged[i]);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &line, nullptr));
    ASSERT_TRUE(line.isObject());
    EXPECT_EQ(line["event"].asString(), "request");
    EXPECT_EQ(line["kind"].asString(), kinds[i]);
    EXPECT_EQ(line["status"].asInt(), statuses[i]);
    EXPECT_TRUE(line["us"].isUInt64());
    EXPECT_TRUE(line["time_ms"].isNumeric());
    EXPECT_FALSE(line["path"].asString().empty());
    // The refused tokens are searched for along with the right ones, so a log of failed attempts
    // must not show what was presented either.
    for (const std::string& secret : {std::string(kToken), std::string(kFleetToken), std::string("wrong-fleet-token"),
                                     std::string("wrong-admin-token"), sample}) {
      EXPECT_EQ(logged[i].find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace pendra::server
