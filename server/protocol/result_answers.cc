#include "server/protocol/result_answers.h"

#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"

namespace pendra::server {
namespace {

namespace incident = korvo::incidentservice::proto;

std::string Envelope(int32_t status, const std::string& body) {
  korvo::vesk::proto::Response envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_status(status);
  envelope.set_body(body);
  return envelope.SerializeAsString();
}

}  // namespace

std::string NotFoundAnswer(const std::string& hash, uint64_t usual_duration_ms) {
  incident::IncidentResponseNotFound answer;
  answer.set_hash(hash);
  answer.set_usual_analysis_duration(usual_duration_ms);
  return Envelope(kEnvelopeNotFound, answer.SerializeAsString());
}

std::string FoundAnswer(const FileRecord& file, uint64_t usual_duration_ms) {
  incident::IncidentResponse answer;
  answer.set_hash(file.hash);
  answer.set_analysis_start_time(file.first_seen_ms);
  answer.set_received_time(file.first_seen_ms);
  answer.set_is_on_server(true);
  answer.set_analysis_count(file.submissions);
  answer.set_usual_analysis_duration(usual_duration_ms);
  // Only the three values the module knows are ever stored (the admin API
  // refuses others).
  if (file.verdict && incident::Verdict_IsValid(*file.verdict)) {
    answer.set_classification(static_cast<incident::Verdict>(*file.verdict));
    answer.set_is_final(true);
  }
  return Envelope(kEnvelopeFound, answer.SerializeAsString());
}

}  // namespace pendra::server
