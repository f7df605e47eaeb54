#include "tools/incident-server/answers.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"

namespace zel::tools {
namespace {

namespace incident = korvo::incidentservice::proto;

// Field 2 of IncidentResponse is an enumeration: the generated setter takes
// only 0 to 2, yet clients must be tried against other values too. Those go
// into the unknown fields, which serialise after the known ones; receivers
// read fields in any order.
void SetClassification(incident::IncidentResponse& response, int32_t value) {
  if (incident::Verdict_IsValid(value)) {
    response.set_classification(static_cast<incident::Verdict>(value));
    return;
  }
  google::protobuf::io::StringOutputStream stream(response.mutable_unknown_fields());
  google::protobuf::io::CodedOutputStream out(&stream);
  out.WriteTag(2 << 3);  // field 2, varint
  out.WriteVarint64(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

}  // namespace

std::string EnvelopeAnswer(int32_t status, const std::string& body) {
  korvo::vesk::proto::Response envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_status(status);
  envelope.set_body(body);
  return envelope.SerializeAsString();
}

std::string NotFoundAnswer(const std::string& hash, uint64_t usual_duration_ms) {
  incident::IncidentResponseNotFound answer;
  answer.set_hash(hash);
  answer.set_usual_analysis_duration(usual_duration_ms);
  return EnvelopeAnswer(kStatusNotFound, answer.SerializeAsString());
}

std::string FoundAnswer(const std::string& hash, const HashRecord& record,
                        uint64_t usual_duration_ms, Verdict classification) {
  incident::IncidentResponse answer;
  answer.set_hash(hash);
  answer.set_analysis_start_time(record.analysis_start_time);
  answer.set_received_time(record.analysis_start_time);
  answer.set_is_on_server(true);
  answer.set_analysis_count(record.submissions);
  answer.set_usual_analysis_duration(usual_duration_ms);
  if (classification) {
    SetClassification(answer, *classification);
    answer.set_is_final(true);
  }
  return EnvelopeAnswer(kStatusFound, answer.SerializeAsString());
}

const std::string& GarbageBody() {
  // '<' is an end-group key with no group open: never a valid message.
  static const std::string body = "<html><body>502 Bad Gateway</body></html>";
  return body;
}

const std::string& BrokenIncidentResponse() {
  // Field 1 announces 16 bytes and the body ends after 3.
  static const std::string body("\x0a\x10" "abc", 5);
  return body;
}

}  // namespace zel::tools
