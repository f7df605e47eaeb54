#include "framework/backend/src/vesk/result_query.h"

#include <exception>
#include <utility>

#include "framework/mi/log.h"
#include "generated/incidentservice.pb.h"
#include "zel/exceptions/error.h"

namespace zel::vesk {

std::optional<QueryReply> QueryIncidentService(const std::shared_ptr<IVeskClient>& client,
                                               const pendra::Hash& hash,
                                               const std::string& client_identity,
                                               const std::function<std::wstring()>& read_incidence_server,
                                               const std::function<std::wstring()>& read_fleet_token) {
  if (!client) throw exceptions::fatal("Pendra used without initialization.");

  std::string body;
  {
    korvo::incidentservice::proto::IncidentRequest request;
    request.set_hash(hash.data(), hash.size());
    request.set_client_identity(client_identity);
    if (!request.SerializeToString(&body)) return std::nullopt;
  }

  // Only failures of the standard kind are the service's; a cancellation
  // passes to the caller.
  try {
    const std::wstring url = L"http://" + read_incidence_server() + L"/v1/result";
    std::wstring token = read_fleet_token ? read_fleet_token() : std::wstring();
    const uint32_t status = token.empty() ? client->Transaction(url, body, nullptr)
                                          : client->TransactionWithCredentials(
                                                url, body, HeaderMap{{kFleetTokenHeader, std::move(token)}});
    return QueryReply{status, std::move(body)};
  } catch (const std::exception& error) {
    mi::log_exception(mi::kExceptionLevel, mi::kPendraChannel, error, "Cannot get data from Incident server");
    return std::nullopt;
  }
}

std::optional<ResultAnswer> DecodeResultAnswer(uint32_t status, const std::string& body) {
  ResultAnswer answer;
  answer.status = status;
  if (status == kStatusResult) {
    korvo::incidentservice::proto::IncidentResponse response;
    if (!response.ParseFromString(body)) return std::nullopt;
    // The parser keeps a value outside the enumeration, such as 3, as an unknown field, so the
    // cast sees only listed values.
    if (response.has_classification()) {
      answer.classification = static_cast<pendra::Classification>(response.classification());
    }
    // An absent time stays nullopt, so it cannot be mistaken for a time of 0.
    if (response.has_analysis_start_time()) answer.time = response.analysis_start_time();
    answer.is_on_server = response.has_is_on_server() && response.is_on_server();
    if (response.has_usual_analysis_duration()) answer.usual_analysis_duration = response.usual_analysis_duration();
  } else if (status == kStatusNotFound) {
    korvo::incidentservice::proto::IncidentResponseNotFound response;
    if (!response.ParseFromString(body)) return std::nullopt;
    if (response.has_usual_analysis_duration()) answer.usual_analysis_duration = response.usual_analysis_duration();
  }
  return answer;
}

}  // namespace zel::vesk
