// Faults the incident server can inject into its answers, so that clients
// can be tested against a back end that is slow, broken or gone.
//
// Plain values and free functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zel::tools {

enum class FaultKind {
  none,        // answer normally
  delay,       // wait, then answer normally
  http500,     // HTTP 500 instead of an answer
  garbage,     // HTTP 200 with a body that is no answer at all
  bad_answer,  // an envelope with status 0 whose body is no IncidentResponse
  drop,        // close the connection without a complete answer
  status7,     // an envelope with status 7 and no body
  endless_body,     // HTTP 200 with a chunked body that never ends
  endless_headers,  // header lines that never end
};

// The endpoints a fault can be aimed at: the result query and the upload.
enum class Endpoint { result, submit };

struct Fault {
  FaultKind kind = FaultKind::none;
  std::chrono::milliseconds delay{0};  // used by FaultKind::delay only
  std::optional<uint32_t> count;       // the next N requests only; nullopt: until replaced
};

// The control endpoint's names: "none", "delay", "http500", "garbage",
// "bad_answer", "drop", "status7", "endless_body", "endless_headers".
std::string_view FaultKindName(FaultKind kind);
// All of those names, in the order of FaultKind.
const std::vector<std::string_view>& FaultKindNames();
std::optional<FaultKind> FaultKindFromName(std::string_view name);

// The envelope faults mean nothing to the upload, which answers plain text.
bool FaultAppliesTo(FaultKind kind, Endpoint endpoint);

std::string_view EndpointName(Endpoint endpoint);  // "result", "submit"
std::optional<Endpoint> EndpointFromName(std::string_view name);

}  // namespace zel::tools
