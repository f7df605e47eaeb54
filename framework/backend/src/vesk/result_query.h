// The result query: asks the incident service what it knows about one file,
// and decodes the answer by the transaction status.
//
// Free functions; a query runs on the caller's thread and blocks it for the
// whole transaction. Queries may run at once on one client (see
// vesk_client.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/backend/src/vesk/vesk_client.h"
#include "zel/pendra/classification.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::vesk {

// The transaction status 0: the body holds an IncidentResponse.
inline constexpr uint32_t kStatusResult = 0;
// The transaction status 1: the service does not know the file; the body
// holds an IncidentResponseNotFound.
inline constexpr uint32_t kStatusNotFound = 1;

// What the transaction returned, not yet decoded.
struct QueryReply {
  uint32_t status = 0;
  std::string body;
};

// The answer's fields that the check cycle applies to an entry. An answer
// to a status other than 0 and 1 has none of them.
struct ResultAnswer {
  uint32_t status = 0;
  // Undetermined, Clean or Malicious; any other value on the wire counts as
  // absent.
  std::optional<pendra::Classification> classification;
  // Milliseconds since 1970 from which the analysis duration counts.
  std::optional<uint64_t> time;
  // The service has the file (absent counts as false).
  bool is_on_server = false;
  // Milliseconds.
  std::optional<uint64_t> usual_analysis_duration;
};

// The HTTP header that carries the fleet token.
inline constexpr wchar_t kFleetTokenHeader[] = L"X-Pendra-Fleet-Token";

// Sends an IncidentRequest for `hash` and `client_identity` to
// "http://" + server + "/v1/result", where `server` is what
// `read_incidence_server` returns at this call, with the fleet token that
// `read_fleet_token` returns (when given and not empty) as the HTTP header
// kFleetTokenHeader, outside the envelope. Throws fatal "Pendra used
// without initialization." when `client` is null. Returns nullopt when the
// request cannot be serialised, or when reading the setting or the
// transaction throws a std::exception, which is then logged on the "pendra"
// channel as "Cannot get data from Incident server". Other exceptions (a
// cancellation) reach the caller.
std::optional<QueryReply> QueryIncidentService(const std::shared_ptr<IVeskClient>& client,
                                               const pendra::Hash& hash,
                                               const std::string& client_identity,
                                               const std::function<std::wstring()>& read_incidence_server,
                                               const std::function<std::wstring()>& read_fleet_token = {});

// Status 0 decodes the body as an IncidentResponse, status 1 as an
// IncidentResponseNotFound; nullopt (and no log line) when it does not parse.
// Any other status gives an answer without content; the body is not read.
std::optional<ResultAnswer> DecodeResultAnswer(uint32_t status, const std::string& body);

}  // namespace zel::vesk
