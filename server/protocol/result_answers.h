// The bodies of the result query's answers, as the module decodes them: a
// korvo.vesk.proto.Response envelope with status 1 around an
// IncidentResponseNotFound for a file the server does not have, status 0
// around an IncidentResponse for one it has, classified and final once it
// has a verdict. Free functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "server/store/store.h"

namespace pendra::server {

inline constexpr int32_t kEnvelopeFound = 0;
inline constexpr int32_t kEnvelopeNotFound = 1;

std::string NotFoundAnswer(const std::string& hash, uint64_t usual_duration_ms);

// The analysis counts from the file's first sighting on the server; the
// count of analyses is the count of submissions.
std::string FoundAnswer(const FileRecord& file, uint64_t usual_duration_ms);

}  // namespace pendra::server
