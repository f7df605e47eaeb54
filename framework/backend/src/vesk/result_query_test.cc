#include "framework/backend/src/vesk/result_query.h"

#include <fstream>
#include <mutex>
#include <vector>
#include <sstream>
#include <stdexcept>

#include "framework/utils/threading/cancellation.h"
#include "generated/incidentservice.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/bytes.h"
#include "testing/local_http_server.h"
#include "testing/process_log.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"
#include "framework/utils/text.h"
#include "generated/vesk.pb.h"
#include "zel/exceptions/error.h"

namespace zel::vesk {
namespace {

constexpr char kFailureText[] = "Cannot get data from Incident server";

using testing::Bytes;

// With an analysis time of zero, a file marked as on the server has its verdict at the next query.
// Verdict 1 is what the tests expect back as pendra::Clean.
tools::IncidentServerOptions ServerOptions() {
  tools::IncidentServerOptions options;
  options.analysis_time = std::chrono::milliseconds(0);
  options.usual_duration_ms = 7200000;
  options.verdict = 1;
  return options;
}

// Members are built in the order of declaration and destroyed in reverse, so the folder and the
// log exist before the server and the client and outlive them.
class ResultQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }

  // Takes the address when it is called, not when the returned function runs, so the server must
  // have been started before. Widening byte by byte is right for ASCII text only.
  std::function<std::wstring()> Setting(const std::string& suffix = "") const {
    const std::string value = server_.address() + suffix;
    return [value] { return std::wstring(value.begin(), value.end()); };
  }
  std::optional<QueryReply> Query(const std::function<std::wstring()>& setting) {
    return QueryIncidentService(client_, hash_, "identity-3", setting);
  }
  std::string HashBytes() const { return std::string(hash_.begin(), hash_.end()); }
  // Counts lines, not occurrences: a line that holds the text twice adds one. The log is read
  // afresh at each call.
  int CountLogLines(const std::string& text) const {
    std::istringstream lines(log_.Text());
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  testing::TestDataFolder folder_;
  testing::ProcessLog log_;
  tools::IncidentServer server_{ServerOptions()};
  std::shared_ptr<IVeskClient> client_ =
      std::make_shared<VeskClient>("id1", "id2", "qmx/ombrelix", "1.0.0.1", "identity-3");
  const pendra::Hash hash_ = pendra::Hash(32, 0xAB);
};

// The server has not been told of this hash, so it answers status 1, and the duration is the
// 7200000 from ServerOptions. A single recorded path also shows that one request was sent.
TEST_F(ResultQueryTest, UnknownFileAnswersStatusOneWithTheUsualDuration) {
  const std::optional<QueryReply> reply = Query(Setting());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, kStatusNotFound);
  const std::optional<ResultAnswer> answer = DecodeResultAnswer(reply->status, reply->body);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->classification.has_value());
  EXPECT_FALSE(answer->is_on_server);
  EXPECT_EQ(answer->usual_analysis_duration, 7200000u);

  const std::optional<tools::HashRecord> record = server_.Lookup(HashBytes());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->client_identity, "identity-3");
  EXPECT_THAT(record->paths, ::testing::ElementsAre("/v1/result"));
  EXPECT_EQ(CountLogLines(kFailureText), 0);
}

TEST_F(ResultQueryTest, AnalysedFileAnswersStatusZeroWithItsClassification) {
  // Must come before the query; without it the hash is unknown and the answer has status 1, as in
  // the test above.
  server_.MarkOnServer(HashBytes());
  const std::optional<QueryReply> reply = Query(Setting());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, kStatusResult);
  const std::optional<ResultAnswer> answer = DecodeResultAnswer(reply->status, reply->body);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->classification, pendra::Clean);
  EXPECT_TRUE(answer->is_on_server);
  EXPECT_EQ(answer->time, server_.Lookup(HashBytes())->analysis_start_time);
  EXPECT_EQ(answer->usual_analysis_duration, 7200000u);
}

TEST_F(ResultQueryTest, TargetIsTheSettingBetweenSchemeAndResultPath) {
  // The setting may carry a path of its own: its "/tenant" ends up directly in front of
  // "/v1/result".
  ASSERT_TRUE(Query(Setting("/tenant")).has_value());
  EXPECT_THAT(server_.Lookup(HashBytes())->paths, ::testing::ElementsAre("/tenant/v1/result"));
}

// The fleet token travels as an HTTP header when one is configured; a back
// end that wants another (401) gives no reply and one log line with the
// status, and the token is never written to the log.
TEST_F(ResultQueryTest, TheFleetTokenIsAnHttpHeaderWhenSetAndNeverLogged) {
  std::mutex mutex;
  std::vector<std::string> seen;  // the header's value per request; "-" when absent
  int envelopes_with_headers = 0;
  zel::testing::LocalHttpServer back_end([&](const httplib::Request& request, httplib::Response& response) {
    const std::string token =
        request.has_header("X-Pendra-Fleet-Token") ? request.get_header_value("X-Pendra-Fleet-Token") : "-";
    korvo::vesk::proto::Request envelope;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(token);
      // A secret travels beside the envelope, never inside it.
      if (!envelope.ParseFromString(request.body) || envelope.headers_size() != 0) ++envelopes_with_headers;
    }
    if (token != "fl33t-t0ken") {
      response.status = 401;
      response.set_content("the fleet token is wrong", "text/plain");
      return;
    }
    korvo::vesk::proto::Response answer;
    answer.set_status(kStatusNotFound);
    response.set_content(answer.SerializeAsString(), "application/x-protobuf");
  });
  const std::wstring url = back_end.Url("").substr(7);  // after "http://"
  const auto server = [url] { return url; };
  const struct {
    const char* name;
    std::function<std::wstring()> token;
    std::string sent;
    bool answered;
  } cases[] = {
      {"the back end's", [] { return std::wstring(L"fl33t-t0ken"); }, "fl33t-t0ken", true},
      {"another", [] { return std::wstring(L"0ther-t0ken"); }, "0ther-t0ken", false},
      {"empty", [] { return std::wstring(); }, "-", false},
      {"not read", nullptr, "-", false},
  };
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QueryReply> reply = QueryIncidentService(client_, hash_, "identity-3", server, c.token);
    EXPECT_EQ(reply.has_value(), c.answered);
    if (reply) {
      EXPECT_EQ(reply->status, kStatusNotFound);
    }
    failures += !c.answered;
    EXPECT_EQ(CountLogLines("HTTP status 401"), failures);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.sent);
  }
  EXPECT_EQ(CountLogLines(kFailureText), failures);
  EXPECT_EQ(log_.Text().find("t0ken"), std::string::npos) << log_.Text();
  EXPECT_EQ(envelopes_with_headers, 0);
}

TEST_F(ResultQueryTest, NullClientIsUseBeforeInitialization) {
  // A plain try block, as both the text and the code of the exception are checked. FAIL() returns
  // from the test, so a missing exception cannot slip past.
  try {
    QueryIncidentService(nullptr, hash_, "identity-3", Setting());
    FAIL() << "no exception";
  } catch (const exceptions::fatal& error) {
    EXPECT_STREQ(error.what(), "Pendra used without initialization.");
    EXPECT_EQ(error.code(), -1);
  }
  EXPECT_FALSE(server_.Lookup(HashBytes()).has_value());
  EXPECT_EQ(CountLogLines(kFailureText), 0);
}

TEST_F(ResultQueryTest, FailingSettingIsLoggedOnceAndGivesNoReply) {
  EXPECT_FALSE(Query([]() -> std::wstring { throw std::runtime_error("settings are gone"); }));
  // The searched text joins the channel, the fixed message and the exception's own text, so the
  // cause has to be on the same line. The empty lookup below shows that the query stopped before
  // sending anything.
  EXPECT_EQ(CountLogLines(std::string(" 4 pendra: ") + kFailureText + ": settings are gone"), 1);
  EXPECT_FALSE(server_.Lookup(HashBytes()).has_value());
}

// Holds as long as canceled_exception does not derive from std::exception; if it did, the query
// would log it and return nullopt, and the caller would not notice the cancellation.
TEST_F(ResultQueryTest, CancellationIsNotCaught) {
  EXPECT_THROW(Query([]() -> std::wstring { throw threading::canceled_exception(); }),
               threading::canceled_exception);
  EXPECT_EQ(CountLogLines(kFailureText), 0);
}

// A back end that fails one way or another: the query gives no reply and
// logs the failure exactly once.
struct BackEndFailure {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  tools::FaultKind fault;
  std::string detail;  // a part of the logged exception text
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const BackEndFailure& failure, std::ostream* out) { *out << failure.name; }

class ResultQueryFailureTest : public ResultQueryTest,
                               public ::testing::WithParamInterface<BackEndFailure> {};

TEST_P(ResultQueryFailureTest, IsLoggedOnceAndGivesNoReply) {
  const BackEndFailure& failure = GetParam();
  tools::Fault fault;
  fault.kind = failure.fault;
  // The timeout of 300 ms is far below the minute of delay, so the client gives up long before the
  // server answers. The setting has to be written before the query starts.
  if (failure.fault == tools::FaultKind::delay) {
    // The server would answer after a minute; the client gives up first.
    fault.delay = std::chrono::minutes(1);
    folder_.WriteSettings(R"({"korvodef://config/Pkt2/TimeoutMs": 300})");
  }
  server_.InjectFault(fault);

  EXPECT_FALSE(Query(Setting()).has_value());
  // The general text and the cause are counted separately, so a second log line with either of
  // them fails the test. The server's count of 1 shows that a failed query is not tried again.
  EXPECT_EQ(CountLogLines(kFailureText), 1);
  EXPECT_EQ(CountLogLines(failure.detail), 1);
  EXPECT_EQ(server_.Lookup(HashBytes())->queries, 1u);
}

// The last two faults would go on without end; the client has to stop at its own limits, 1048576
// bytes for the body and 65536 for the headers, and name the limit in the log.
INSTANTIATE_TEST_SUITE_P(
    Faults, ResultQueryFailureTest,
    ::testing::Values(BackEndFailure{"Http500", tools::FaultKind::http500, "HTTP status 500"},
                      BackEndFailure{"NotAnEnvelope", tools::FaultKind::garbage,
                                     "failed to parse Vesk GPB response"},
                      BackEndFailure{"DroppedConnection", tools::FaultKind::drop, "transfer closed"},
                      BackEndFailure{"NeverAnswers", tools::FaultKind::delay, "timed out"},
                      BackEndFailure{"EndlessBody", tools::FaultKind::endless_body,
                                     "the answer's body exceeds 1048576 bytes"},
                      BackEndFailure{"EndlessHeaders", tools::FaultKind::endless_headers,
                                     "the answer's headers exceed 65536 bytes"}),
    [](const ::testing::TestParamInfo<BackEndFailure>& info) { return std::string(info.param.name); });

TEST_F(ResultQueryTest, ServerThatIsGoneIsLoggedOnceAndGivesNoReply) {
  // No fault is injected here: the query itself has to cope with a server that was stopped
  // beforehand.
  server_.Stop();
  EXPECT_FALSE(Query(Setting()).has_value());
  EXPECT_EQ(CountLogLines(kFailureText), 1);
}

// Decoding by status, without a server.
struct DecodeCase {
  const char* name;
  uint32_t status;
  std::string body;
  std::optional<ResultAnswer> expected;
};

ResultAnswer Answer(uint32_t status, std::optional<pendra::Classification> classification,
                    std::optional<uint64_t> time, bool is_on_server, std::optional<uint64_t> duration) {
  ResultAnswer answer;
  answer.status = status;
  answer.classification = classification;
  answer.time = time;
  answer.is_on_server = is_on_server;
  answer.usual_analysis_duration = duration;
  return answer;
}

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeResultAnswerTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeResultAnswerTest, FollowsTheStatus) {
  const DecodeCase& c = GetParam();
  const std::optional<ResultAnswer> answer = DecodeResultAnswer(c.status, c.body);
  // Must be an ASSERT: after it both sides have a value or neither does, so the return below
  // covers the failed decodes and the dereferences that follow are valid.
  ASSERT_EQ(answer.has_value(), c.expected.has_value());
  if (!answer) return;
  EXPECT_EQ(answer->status, c.expected->status);
  EXPECT_EQ(answer->classification, c.expected->classification);
  EXPECT_EQ(answer->time, c.expected->time);
  EXPECT_EQ(answer->is_on_server, c.expected->is_on_server);
  EXPECT_EQ(answer->usual_analysis_duration, c.expected->usual_analysis_duration);
}

// Field 3 announces 9 bytes but only one follows, so the text parses as neither of the two
// messages.
const std::string kGarbage = Bytes({0x1A, 0x09, 'x'});

// In FullResult, 10 02 is the classification, 18 7B the time 123, 30 01 the server flag and 40 C8
// 03 the duration: 0x48 + 3 * 128 = 456. The hash in field 1 and the value in field 9 have no
// place in the answer. A not-found body carries the duration in field 2 instead, hence 10 C8 03.
// Status 2 gets the garbage too, and still yields an answer because its body is not parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeResultAnswerTest,
    ::testing::Values(
        DecodeCase{"FullResult",
                   0,
                   Bytes({0x0A, 0x01, 0xAB, 0x10, 0x02, 0x18, 0x7B, 0x30, 0x01, 0x40, 0xC8, 0x03, 0x48, 0x01}),
                   Answer(0, pendra::Malicious, 123, true, 456)},
        DecodeCase{"UnknownClassification", 0, Bytes({0x10, 0x03, 0x30, 0x01}),
                   Answer(0, std::nullopt, std::nullopt, true, std::nullopt)},
        DecodeCase{"NotOnServer", 0, Bytes({0x30, 0x00}),
                   Answer(0, std::nullopt, std::nullopt, false, std::nullopt)},
        DecodeCase{"EmptyResult", 0, "", Answer(0, std::nullopt, std::nullopt, false, std::nullopt)},
        DecodeCase{"BrokenResult", 0, kGarbage, std::nullopt},
        DecodeCase{"NotFoundWithDuration", 1, Bytes({0x0A, 0x01, 0xAB, 0x10, 0xC8, 0x03}),
                   Answer(1, std::nullopt, std::nullopt, false, 456)},
        DecodeCase{"EmptyNotFound", 1, "", Answer(1, std::nullopt, std::nullopt, false, std::nullopt)},
        DecodeCase{"BrokenNotFound", 1, kGarbage, std::nullopt},
        DecodeCase{"OtherStatusIgnoresTheBody", 2, kGarbage,
                   Answer(2, std::nullopt, std::nullopt, false, std::nullopt)}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::vesk
