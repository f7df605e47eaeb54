/*
 * Checks the incident server over real loopback HTTP, from the protobuf bytes of a query to the
 * JSON of its state. QueryBody and SubmissionBody build what clients send, the fixture posts it,
 * and Envelope and Found unwrap the answers in two layers. Tests change the server either through
 * its methods or through /control, and read back what it recorded with Lookup or /state. The
 * fixture starts a new server for each test, with no analysis time, so a submitted file is
 * classified at the next query unless a test changes that.
 */
#include "tools/incident-server/incident_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "tools/incident-server/hex.h"
#include "zel/exceptions/error.h"

namespace zel::tools {
namespace {

namespace incident = korvo::incidentservice::proto;
using std::chrono::milliseconds;

// Differs from the default of 10000 in IncidentServerOptions, so an answer with this value shows
// that the option was carried through.
constexpr uint64_t kUsualDurationMs = 7000;

// A raw hash of 32 bytes, the length the server takes; the tests below see 31 and 33 refused.
// Different letters keep the files within a test apart.
std::string HashOf(char fill) { return std::string(32, fill); }

// Wall clock time since the epoch, to compare with the analysis start the server reports, while
// the analysis itself is timed on the steady clock.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Two messages, one inside the other: the serialized query becomes the body bytes of the envelope,
// which is what the server has to unpack first.
std::string QueryBody(const std::string& hash, const std::string& identity) {
  incident::IncidentRequest query;
  query.set_hash(hash);
  query.set_client_identity(identity);
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  return envelope.SerializeAsString();
}

// Without content the field stays unset rather than empty, while the announced size remains 5. The
// length is passed along with the content because the bytes contain a zero, at which a plain C
// string would end after three.
std::string SubmissionBody(const std::string& hash, bool with_content = true) {
  korvo::submission::proto::SubmissionRequest submission;
  submission.set_hash(hash);
  submission.set_file_name("setup.exe");
  submission.set_file_size(5);
  if (with_content) submission.set_content("MZ\x90\x00\x03", 5);
  submission.set_signer("Example Signer");
  return submission.SerializeAsString();
}

// The envelope of a 200 answer; fails the test for anything else.
korvo::vesk::proto::Response Envelope(const httplib::Result& result) {
  korvo::vesk::proto::Response envelope;
  EXPECT_TRUE(result) << httplib::to_string(result.error());
  // Without a response there is nothing to dereference, so the caller gets an empty envelope. The
  // checks are EXPECT because ASSERT can only be used in functions that return void.
  if (!result) return envelope;
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(envelope.ParseFromString(result->body));
  return envelope;
}

// Unwraps the answer for a file on the server, status 0. A failed check does not end the test: the
// caller goes on with an answer that may have no fields set.
incident::IncidentResponse Found(const httplib::Result& result) {
  const korvo::vesk::proto::Response envelope = Envelope(result);
  EXPECT_EQ(envelope.status(), 0);
  incident::IncidentResponse answer;
  EXPECT_TRUE(answer.ParseFromString(envelope.body()));
  return answer;
}

// One server and one client for each test. The client stays connected to the same port for the
// whole test, also across Stop and Start.
class IncidentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IncidentServerOptions options;
    // Zero ends an analysis at once. Tests that need a file still being analysed raise it to an
    // hour, which no test run reaches.
    options.analysis_time = milliseconds(0);
    options.usual_duration_ms = kUsualDurationMs;
    // Not the default verdict 1, so that a classification of 2 can only come from these options or
    // from an explicit setting.
    options.verdict = 2;
    server_ = std::make_unique<IncidentServer>(options);
    server_->Start();
    // Has to follow Start: the options leave the port at 0, and the one really bound is known only
    // then.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  httplib::Result Query(const std::string& hash, const std::string& identity = "client-1",
                        const std::string& path = "/v1/result") {
    return client_->Post(path.c_str(), QueryBody(hash, identity), "application/x-protobuf");
  }
  httplib::Result Submit(const std::string& body) {
    return client_->Post("/v1/submit", body, "application/x-protobuf");
  }
  httplib::Result Control(const std::string& json) {
    return client_->Post("/control", json, "application/json");
  }
  // A failed ASSERT leaves this helper only, not the test that called it; the test is marked as
  // failed and runs on.
  void ControlOk(const std::string& json) {
    const httplib::Result result = Control(json);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
  }
  // Parses GET /state. The value stays null when there was no answer, so lookups in it then give
  // null instead of crashing.
  Json::Value State() {
    const httplib::Result result = client_->Get("/state");
    EXPECT_TRUE(result && result->status == 200);
    Json::Value state;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(result && reader->parse(result->body.data(), result->body.data() + result->body.size(),
                                        &state, nullptr));
    return state;
  }

  // Declared before the client and therefore destroyed after it: the client closes its connection
  // before the server stops.
  std::unique_ptr<IncidentServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(IncidentServerTest, UnknownHashIsNotFoundWithTheUsualDuration) {
  const korvo::vesk::proto::Response envelope = Envelope(Query(HashOf('a')));
  EXPECT_EQ(envelope.status(), 1);
  // The status of the envelope decides the type of its body: 1 carries this message, 0 an
  // IncidentResponse.
  incident::IncidentResponseNotFound answer;
  ASSERT_TRUE(answer.ParseFromString(envelope.body()));
  EXPECT_EQ(answer.hash(), HashOf('a'));
  ASSERT_TRUE(answer.has_usual_analysis_duration());
  EXPECT_EQ(answer.usual_analysis_duration(), kUsualDurationMs);
}

TEST_F(IncidentServerTest, SubmittedFileIsOnServerAndAnalysedUntilItsTimePassed) {
  server_->SetAnalysisTime(std::chrono::hours(1));
  // The two readings enclose the submission, so the reported start can be checked without knowing
  // it exactly.
  const uint64_t before = NowMs();
  const httplib::Result submitted = Submit(SubmissionBody(HashOf('b')));
  const uint64_t after = NowMs();
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->status, 200);
  EXPECT_EQ(submitted->body, "accepted");

  const incident::IncidentResponse analysing = Found(Query(HashOf('b')));
  EXPECT_TRUE(analysing.has_is_on_server() && analysing.is_on_server());
  ASSERT_TRUE(analysing.has_analysis_start_time());
  EXPECT_GE(analysing.analysis_start_time(), before);
  EXPECT_LE(analysing.analysis_start_time(), after);
  EXPECT_EQ(analysing.usual_analysis_duration(), kUsualDurationMs);
  EXPECT_FALSE(analysing.has_classification());

  // The analysis time counts at each query, so shortening it ends the
  // analyses already running.
  server_->SetAnalysisTime(milliseconds(0));
  const incident::IncidentResponse classified = Found(Query(HashOf('b')));
  ASSERT_TRUE(classified.has_classification());
  EXPECT_EQ(classified.classification(), incident::VERDICT_MALICIOUS);
  EXPECT_TRUE(classified.is_on_server());
  EXPECT_EQ(classified.analysis_start_time(), analysing.analysis_start_time());
}

// Verdicts set for a hash win over the one for all files: with 0 for all, only the file without an
// entry of its own gets 0.
TEST_F(IncidentServerTest, VerdictPolicyDecidesTheClassification) {
  const std::string clean = HashOf('c'), never = HashOf('n'), odd = HashOf('o'), plain = HashOf('p');
  server_->SetVerdict(0);
  server_->SetVerdictFor(clean, 1);
  server_->SetVerdictFor(never, std::nullopt);
  server_->SetVerdictFor(odd, 5);
  for (const std::string& hash : {clean, never, odd, plain}) {
    ASSERT_EQ(Submit(SubmissionBody(hash))->status, 200);
  }

  EXPECT_EQ(Found(Query(plain)).classification(), 0);
  EXPECT_EQ(Found(Query(clean)).classification(), 1);
  const incident::IncidentResponse kept = Found(Query(never));
  EXPECT_TRUE(kept.is_on_server());
  EXPECT_FALSE(kept.has_classification());
  // 5 is no value of the enumeration: a receiver keeps it as an unknown field.
  const incident::IncidentResponse unknown = Found(Query(odd));
  EXPECT_FALSE(unknown.has_classification());
  // The unknown fields are raw wire bytes here. The tag 0x10 is field number 2 as a varint (2 << 3
  // | 0), and the value 5 follows it.
  EXPECT_NE(unknown.unknown_fields().find(std::string("\x10\x05", 2)), std::string::npos);

  // The policy is asked at each query, so a file that was just answered with 0 loses its
  // classification again.
  server_->SetVerdict(std::nullopt);
  EXPECT_FALSE(Found(Query(plain)).has_classification());
}

TEST_F(IncidentServerTest, RecordsIdentityAndPathsOfQueries) {
  ASSERT_TRUE(Query(HashOf('d'), "first"));
  ASSERT_TRUE(Query(HashOf('d'), "second", "/tenant/v1/result"));
  ASSERT_TRUE(Query(HashOf('d'), "third", "/tenant/v1/result"));

  const std::optional<HashRecord> record = server_->Lookup(HashOf('d'));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->queries, 3u);
  EXPECT_EQ(record->client_identity, "third");
  // Each path is kept once, in the order of first use: the third query adds to the count and
  // replaces the identity, but not a second entry for the same path.
  EXPECT_EQ(record->paths, (std::vector<std::string>{"/v1/result", "/tenant/v1/result"}));
  // A query alone makes a record but does not put the file on the server. A hash nobody asked
  // about, as below, has no record at all.
  EXPECT_FALSE(record->on_server);
  EXPECT_FALSE(server_->Lookup(HashOf('e')));
}

// One fault and how far a client gets with its answer: HTTP first, then the envelope, then the
// body. Once a layer is expected to fail, the fields after it are not looked at.
struct FaultCase {
  const char* name;
  const char* control;
  int http_status;        // 0: no usable answer at all
  bool envelope_parses;
  int32_t envelope_status;
  bool body_parses;       // as the answer the status announces
};

// Found by GoogleTest through the argument's namespace; without it, failures would show the struct
// as a dump of its bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class IncidentServerFaultTest : public IncidentServerTest,
                                public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IncidentServerFaultTest, FaultShapesTheRawAnswer) {
  const FaultCase& fault = GetParam();
  // Submitted before the fault is armed, so that the undisturbed answer is status 0 with a full
  // IncidentResponse, which the fault then alters.
  ASSERT_EQ(Submit(SubmissionBody(HashOf('f')))->status, 200);
  ControlOk(fault.control);

  const httplib::Result result = Query(HashOf('f'));
  if (fault.http_status == 0) {
    EXPECT_FALSE(result);
  } else {
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, fault.http_status);
    korvo::vesk::proto::Response envelope;
    EXPECT_EQ(envelope.ParseFromString(result->body), fault.envelope_parses);
    if (fault.envelope_parses) {
      EXPECT_EQ(envelope.status(), fault.envelope_status);
      incident::IncidentResponse answer;
      // Parsed whatever the envelope's status is: status7 changes the status alone and leaves a
      // readable body, while bad_answer keeps status 0 and spoils the body.
      EXPECT_EQ(answer.ParseFromString(envelope.body()), fault.body_parses);
    }
  }
  // A fault without a count stays armed.
  const httplib::Result again = Query(HashOf('f'));
  EXPECT_EQ(static_cast<bool>(again) && again->status, static_cast<bool>(result) && result->status);
}

// The name becomes the last part of the test's name and may therefore hold only letters, digits
// and underscores. The endless_body fault is left out, as a plain query would go on reading; it
// has a test of its own below.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IncidentServerFaultTest,
    ::testing::Values(FaultCase{"none", R"({"fault": "none"})", 200, true, 0, true},
                      FaultCase{"delay", R"({"fault": "delay", "ms": 1})", 200, true, 0, true},
                      FaultCase{"http500", R"({"fault": "http500"})", 500, false, 0, false},
                      FaultCase{"garbage", R"({"fault": "garbage"})", 200, false, 0, false},
                      FaultCase{"bad_answer", R"({"fault": "bad_answer"})", 200, true, 0, false},
                      FaultCase{"status7", R"({"fault": "status7"})", 200, true, 7, true},
                      FaultCase{"drop", R"({"fault": "drop"})", 0, false, 0, false},
                      FaultCase{"endless_headers", R"({"fault": "endless_headers"})", 0, false, 0, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(IncidentServerTest, EndlessBodyGoesOnUntilTheClientLeaves) {
  ControlOk(R"({"fault": "endless_body"})");
  // 16 MiB, 16777216 bytes.
  constexpr size_t kEnough = 16u << 20;
  httplib::Request request;
  request.method = "POST";
  request.path = "/v1/result";
  request.body = QueryBody(HashOf('k'), "client-1");
  request.set_header("Content-Type", "application/x-protobuf");
  size_t received = 0;
  // Called for each piece as it arrives. Returning false makes the client give up, which it
  // reports as Canceled. The last piece may carry the sum past the limit, hence the comparison
  // with "at least".
  request.content_receiver = [&](const char*, size_t length, uint64_t, uint64_t) {
    received += length;
    return received < kEnough;
  };
  const httplib::Result result = client_->send(request);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error(), httplib::Error::Canceled);
  EXPECT_GE(received, kEnough);
}

TEST_F(IncidentServerTest, DelayHoldsTheAnswerUntilStop) {
  ControlOk(R"({"fault": "delay", "ms": 600000})");
  // The client gives up after 300 ms, while the server would hold the answer for ten minutes. The
  // handler is thus still waiting when Stop is called, and a Stop that did not wake it would keep
  // the test hanging.
  client_->set_read_timeout(milliseconds(300));
  const httplib::Result held = Query(HashOf('g'));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), httplib::Error::Read);
  // Stop ends the wait instead of sitting out the delay.
  server_->Stop();
}

TEST_F(IncidentServerTest, CountLimitsAFaultToTheNextRequests) {
  ControlOk(R"({"fault": "http500", "count": 2})");
  EXPECT_EQ(Query(HashOf('h'))->status, 500);
  EXPECT_EQ(Query(HashOf('h'))->status, 500);
  // The third query is past the count of 2 and gets the ordinary answer, status 1, as this file
  // was never submitted.
  EXPECT_EQ(Envelope(Query(HashOf('h'))).status(), 1);
  // A fault that is used up is reported like one that was never armed.
  EXPECT_EQ(State()["faults"]["result"]["fault"].asString(), "none");
}

TEST_F(IncidentServerTest, ResultFaultsLeaveSubmissionsAlone) {
  // Without an "endpoint" key the fault goes to the result queries.
  ControlOk(R"({"fault": "http500"})");
  const httplib::Result submitted = Submit(SubmissionBody(HashOf('i')));
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->status, 200);
  EXPECT_EQ(server_->Lookup(HashOf('i'))->submissions, 1u);
}

// Three uploads fail in different ways, each through a fault with a count of 1, so the next
// request after each is served normally again.
TEST_F(IncidentServerTest, SubmitFaultsFailTheUploadWithoutRecordingIt) {
  ControlOk(R"({"fault": "http500", "endpoint": "submit", "count": 1})");
  EXPECT_EQ(Submit(SubmissionBody(HashOf('j')))->status, 500);
  EXPECT_FALSE(server_->Lookup(HashOf('j')));

  ControlOk(R"({"fault": "garbage", "endpoint": "submit", "count": 1})");
  const httplib::Result garbage = Submit(SubmissionBody(HashOf('j')));
  ASSERT_TRUE(garbage);
  EXPECT_NE(garbage->body, "accepted");

  ControlOk(R"({"fault": "drop", "endpoint": "submit", "count": 1})");
  EXPECT_FALSE(Submit(SubmissionBody(HashOf('j'))));
  // Covers the garbage answer as well as the drop, since no upload has succeeded up to here.
  EXPECT_FALSE(server_->Lookup(HashOf('j')));
  // The result endpoint was never hit.
  EXPECT_EQ(Envelope(Query(HashOf('j'))).status(), 1);

  EXPECT_EQ(Submit(SubmissionBody(HashOf('j')))->body, "accepted");
  // Exactly 1 after four uploads: the three that failed were not counted afterwards either.
  EXPECT_EQ(server_->Lookup(HashOf('j'))->submissions, 1u);
}

TEST_F(IncidentServerTest, CountsSubmissionsAndKeepsTheFirstAnalysisStart) {
  server_->SetAnalysisTime(std::chrono::hours(1));
  ASSERT_EQ(Submit(SubmissionBody(HashOf('k')))->status, 200);
  const uint64_t started = server_->Lookup(HashOf('k'))->analysis_start_time;
  // Sent without content to tell the two submissions apart: has_content is false below, so the
  // record describes the last one, while the analysis start stays that of the first.
  ASSERT_EQ(Submit(SubmissionBody(HashOf('k'), false))->status, 200);

  const std::optional<HashRecord> record = server_->Lookup(HashOf('k'));
  ASSERT_TRUE(record && record->last_submission);
  EXPECT_EQ(record->submissions, 2u);
  EXPECT_EQ(record->analysis_start_time, started);
  EXPECT_EQ(record->last_submission->file_name, "setup.exe");
  EXPECT_EQ(record->last_submission->file_size, 5u);
  EXPECT_EQ(record->last_submission->signer, "Example Signer");
  EXPECT_FALSE(record->last_submission->has_content);
}

TEST_F(IncidentServerTest, RejectsMalformedSubmissions) {
  korvo::submission::proto::SubmissionRequest short_hash;
  short_hash.set_hash(std::string(31, 'x'));
  korvo::submission::proto::SubmissionRequest no_hash;
  no_hash.set_file_name("a.exe");
  // In turn: bytes that break off within a varint, an empty body, which is a valid message with no
  // fields, a hash of 31 bytes, no hash, and a hash of 33 bytes.
  for (const std::string& body : {std::string("\xff\xff\xff", 3), std::string(),
                                  short_hash.SerializeAsString(), no_hash.SerializeAsString(),
                                  SubmissionBody(std::string(33, 'x'))}) {
    const httplib::Result result = Submit(body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
  }
  // A refused submission must leave no record behind, not even an empty one.
  EXPECT_TRUE(State()["hashes"].empty());
}

TEST_F(IncidentServerTest, RejectsMalformedResultQueries) {
  korvo::vesk::proto::Request not_a_query;
  // A sound envelope around a broken query: the body announces a field of 16 bytes and ends after
  // three. The literal is split because a, b and c are hex digits and would otherwise be read as
  // part of the escape \x10.
  not_a_query.set_body(std::string("\x0a\x10" "abc", 5));
  korvo::vesk::proto::Request no_hash;
  no_hash.set_body(std::string());
  // The last body is an envelope whose query is empty and so names no hash.
  for (const std::string& body : {std::string("<html>", 6), not_a_query.SerializeAsString(),
                                  no_hash.SerializeAsString()}) {
    const httplib::Result result = client_->Post("/v1/result", body, "application/x-protobuf");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
  }
  // The server goes on serving ordinary queries after the refused ones.
  EXPECT_EQ(Envelope(Query(HashOf('l'))).status(), 1);
}

TEST_F(IncidentServerTest, ControlSetsPolicyAndPutsFilesOnTheServer) {
  const std::string hex = ToHex(HashOf('m'));
  // One request may carry several settings. The hour keeps the file in analysis, where the
  // fixture's zero would classify it at once. The quote before each closing parenthesis belongs to
  // the JSON and opens the string that the hex digits fill.
  ControlOk(R"({"analysis_seconds": 3600, "usual_duration_ms": 42, "on_server": ")" + hex + R"("})");
  incident::IncidentResponse answer = Found(Query(HashOf('m')));
  EXPECT_TRUE(answer.is_on_server());
  EXPECT_EQ(answer.usual_analysis_duration(), 42u);
  EXPECT_FALSE(answer.has_classification());

  // With a "hash" the verdict is for that file alone, whereas the analysis time is for all files.
  ControlOk(R"({"analysis_seconds": 0, "verdict": 1, "hash": ")" + hex + R"("})");
  EXPECT_EQ(Found(Query(HashOf('m'))).classification(), 1);
  // "never" is what std::nullopt is for SetVerdictFor: the file stays on the server without a
  // classification.
  ControlOk(R"({"verdict": "never", "hash": ")" + hex + R"("})");
  EXPECT_FALSE(Found(Query(HashOf('m'))).has_classification());
  // Putting a file on the server by control does not count as a submission.
  EXPECT_EQ(server_->Lookup(HashOf('m'))->submissions, 0u);

  ControlOk(R"({"reset": true})");
  EXPECT_EQ(Envelope(Query(HashOf('m'))).status(), 1);
}

TEST_F(IncidentServerTest, ResetRestoresTheStartOptions) {
  ControlOk(R"({"verdict": 0, "analysis_seconds": 3600, "fault": "http500"})");
  ControlOk(R"({"reset": true})");
  // Submitted after the reset, which also forgets files. The answer below shows all three settings
  // undone: the fault would have spoilt it, the hour would have held back the classification, and
  // the verdict would have been 0.
  ASSERT_EQ(Submit(SubmissionBody(HashOf('q')))->status, 200);
  EXPECT_EQ(Found(Query(HashOf('q'))).classification(), 2);
}

TEST_F(IncidentServerTest, RejectsMalformedControlRequests) {
  // Besides broken JSON, these cover unknown keys, wrong types, a verdict of 2^32 that does not
  // fit 32 bits, a key given twice, and keys that need another one, such as "count" without
  // "fault". The last has a valid verdict in front of an unknown fault, so a server that applied
  // keys as it read them would be caught below.
  for (const char* body : {"", "not json", "[1]", R"({"verdict": 2} trailing)",
                           R"({"colour": "red"})", R"({"verdict": "x"})",
                           R"({"verdict": 4294967296})", R"({"hash": "aa"})",
                           R"({"verdict": 1, "hash": "xyz"})", R"({"analysis_seconds": -1})",
                           R"({"analysis_seconds": "5"})", R"({"fault": "explode"})",
                           R"({"fault": "delay"})", R"({"fault": "http500", "ms": 5})",
                           R"({"fault": "http500", "count": 0})", R"({"count": 2})",
                           R"({"fault": "status7", "endpoint": "submit"})",
                           R"({"fault": "http500", "endpoint": "elsewhere"})",
                           R"({"reset": "yes"})", R"({"verdict": 1, "verdict": 2})",
                           R"({"verdict": 0, "fault": "explode"})"}) {
    const httplib::Result result = Control(body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << body;
  }
  // Nothing of a rejected request was applied.
  EXPECT_EQ(State()["verdict"].asInt(), 2);
  // The method refuses a fault that does not fit the endpoint too, by throwing where a control
  // request gets a 400.
  Fault bad_answer;
  bad_answer.kind = FaultKind::bad_answer;
  EXPECT_THROW(server_->InjectFault(bad_answer, Endpoint::submit), exceptions::error);
}

TEST_F(IncidentServerTest, StateShowsWhatTheServerKnows) {
  // Makes three kinds of records: r is submitted and classified, s is submitted and never
  // classified, t was only asked about.
  server_->SetVerdictFor(HashOf('s'), std::nullopt);
  ASSERT_EQ(Submit(SubmissionBody(HashOf('r')))->status, 200);
  ASSERT_EQ(Submit(SubmissionBody(HashOf('s')))->status, 200);
  ASSERT_TRUE(Query(HashOf('t'), "who"));

  // A copy, as State returns a temporary; r and t below refer into it and need it to stay alive.
  const Json::Value hashes = State()["hashes"];
  const Json::Value& r = hashes[ToHex(HashOf('r'))];
  EXPECT_TRUE(r["on_server"].asBool());
  EXPECT_EQ(r["submissions"].asUInt(), 1u);
  EXPECT_EQ(r["classification"].asInt(), 2);
  EXPECT_EQ(r["file_name"].asString(), "setup.exe");
  // Holds for a missing member as well as for an explicit null.
  EXPECT_TRUE(hashes[ToHex(HashOf('s'))]["classification"].isNull());
  const Json::Value& t = hashes[ToHex(HashOf('t'))];
  EXPECT_FALSE(t["on_server"].asBool());
  EXPECT_EQ(t["submissions"].asUInt(), 0u);
  EXPECT_EQ(t["client_identity"].asString(), "who");
}

TEST_F(IncidentServerTest, UnknownEndpointIsNotFound) {
  const httplib::Result result = client_->Post("/v2/other", "x", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
}

TEST_F(IncidentServerTest, RestartKeepsPortAndKnowledge) {
  const uint16_t port = server_->port();
  ASSERT_EQ(Submit(SubmissionBody(HashOf('u')))->status, 200);
  server_->Stop();
  // No answer at all, which shows that the listening socket is closed and not just idle.
  EXPECT_FALSE(Query(HashOf('u')));
  server_->Start();
  // The options still say port 0; the port of the first Start is used again, so the client needs
  // no new address.
  EXPECT_EQ(server_->port(), port);
  EXPECT_EQ(Found(Query(HashOf('u'))).classification(), 2);
}

// An address that cannot be listened on, and the Windows code that Start has to report for it.
struct ListenCase {
  const char* name;
  const char* host;
  bool on_the_servers_port;  // else port 0
  uint32_t code;
};

void PrintTo(const ListenCase& c, std::ostream* out) { *out << c.name; }

class IncidentServerListenTest : public IncidentServerTest,
                                 public ::testing::WithParamInterface<ListenCase> {};

// The fixture's server is the one in the way; a second one is started against it in the same
// process.
TEST_P(IncidentServerListenTest, StartSaysWhyItCannotListen) {
  const ListenCase& c = GetParam();
  IncidentServerOptions options;
  options.host = c.host;
  options.port = c.on_the_servers_port ? server_->port() : 0;
  IncidentServer second(options);
  // Caught by hand because both the code and the whole text of the error are checked.
  try {
    second.Start();
    FAIL() << "listening on " << second.address();
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), static_cast<int32_t>(c.code));
    // The text names the port that was asked for, so it ends in ":0" before the reason where the
    // case leaves the choice of port open.
    EXPECT_EQ(std::string(e.what()), "zel::tools::IncidentServer::Start: Cannot listen on " +
                                         std::string(c.host) + ":" + std::to_string(options.port) +
                                         ": " + platform::ErrorText(c.code));
  }
  // The server that holds the port goes on answering alone.
  EXPECT_EQ(Envelope(Query(HashOf('v'))).status(), 1);
}

// The third address belongs to a block reserved for documentation, so no machine should have it.
// The last host has an empty label between its dots and cannot be a valid name.
INSTANTIATE_TEST_SUITE_P(
    Reasons, IncidentServerListenTest,
    ::testing::Values(
        // The running server shares its port with any listener that asks to.
        ListenCase{"port_taken", "127.0.0.1", true, platform::kErrorAddressInUse},
        ListenCase{"port_taken_on_every_address", "0.0.0.0", true, platform::kErrorAddressInUse},
        ListenCase{"not_this_machines_address", "192.0.2.1", false, platform::kErrorAddressNotAvailable},
        ListenCase{"no_such_host", "a..b", false, platform::kErrorHostNotFound}),
    [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.name); });

// Eight clients, each with a hash of its own, so the counts at the end are exact: ten submissions
// and ten queries per hash, however the threads interleave.
TEST_F(IncidentServerTest, ServesConcurrentClients) {
  std::vector<std::thread> threads;
  for (char fill = 'A'; fill < 'A' + 8; ++fill) {
    // The letter is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([this, fill] {
      // Each thread has its own client and keeps its connection open over its 20 requests.
      httplib::Client client("127.0.0.1", server_->port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int i = 0; i < 10; ++i) {
        // The answers are not looked at here; a request that got lost would show in the counts
        // below.
        client.Post("/v1/submit", SubmissionBody(HashOf(fill)), "application/x-protobuf");
        client.Post("/v1/result", QueryBody(HashOf(fill), "c"), "application/x-protobuf");
        // Sets the verdict already in force, so that policy changes run alongside the requests
        // without altering an answer.
        server_->SetVerdict(2);
      }
    });
  }
  // All requests have to be finished before the counts are read.
  for (std::thread& thread : threads) thread.join();
  for (char fill = 'A'; fill < 'A' + 8; ++fill) {
    const std::optional<HashRecord> record = server_->Lookup(HashOf(fill));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->submissions, 10u);
    EXPECT_EQ(record->queries, 10u);
  }
}

}  // namespace
}  // namespace zel::tools
