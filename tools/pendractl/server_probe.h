// Whether the incident server answers, as pendractl tells an operator (the
// module itself only logs a check it could not make).
#pragma once

#include <string>

namespace pendractl {

// The module's incident server when the settings name none.
inline constexpr char kDefaultIncidentServer[] = "127.0.0.1:8714";

// The incident server ("HOST:PORT") that the settings file
// (PENDRA_SETTINGS_FILE) names, or the module's default when it names none
// or cannot be read.
std::string ConfiguredServer();

// The fleet token the settings file names, empty when none or unreadable.
// A secret: for sending, and for telling whether one is set.
std::string ConfiguredFleetToken();

// Empty when a result query (the module's own request: an envelope with
// an IncidentRequest for a hash of 32 zero bytes) to `server` gets an HTTP
// answer, its status in *http_status and, for an envelope the query
// understood, the envelope's status in *answer_status (0 a result, 1 no such
// file, -1 no envelope); otherwise why it did not. Carries the configured
// fleet token, as the module does. Waits 2 s at most for the connection.
std::string ServerProblem(const std::string& server, int* http_status = nullptr, int* answer_status = nullptr);

}  // namespace pendractl
