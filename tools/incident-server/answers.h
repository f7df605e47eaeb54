// The serialised answers of the incident server's result endpoint: the
// korvo.vesk.proto.Response envelopes around an IncidentResponse or an
// IncidentResponseNotFound, and the broken bodies that faults send.
//
// Free functions without state; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "tools/incident-server/hash_book.h"
#include "tools/incident-server/verdict_policy.h"

namespace zel::tools {

// Envelope status for a known file and for an unknown one.
inline constexpr int32_t kStatusFound = 0;
inline constexpr int32_t kStatusNotFound = 1;

// Status 1 around IncidentResponseNotFound{1: hash, 2: usual duration}.
std::string NotFoundAnswer(const std::string& hash, uint64_t usual_duration_ms);

// Status 0 around the IncidentResponse for a file on the server: hash,
// on server, the analysis start and the usual duration; the classification
// and "final" once `classification` holds one.
std::string FoundAnswer(const std::string& hash, const HashRecord& record,
                        uint64_t usual_duration_ms, Verdict classification);

// Any status around any body, e.g. the status 7 fault.
std::string EnvelopeAnswer(int32_t status, const std::string& body);

// A body that does not parse as an envelope (what a proxy's error page
// would give): the garbage fault.
const std::string& GarbageBody();
// A body that does not parse as an IncidentResponse: the bad answer fault.
const std::string& BrokenIncidentResponse();

}  // namespace zel::tools
