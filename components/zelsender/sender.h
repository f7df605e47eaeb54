// One run of the submitter: sends every waiting request file of a submit
// folder to the back end's submission endpoint, deletes each file the back
// end accepted, moves the ones that can never be sent (not a request, one
// larger than a request can be, or refused with a 4xx status other than
// 401, 403, 408 and 429) into the folder's ".rejected" subfolder, and
// leaves the others (5xx, those four, no answer, unreadable) for the next
// launch.
#pragma once

#include <string>

namespace zelsender {

struct SendReport {
  int sent = 0;
  int kept = 0;      // not sent now: the back end failed or could not be reached
  int rejected = 0;  // never sendable: moved into ".rejected" and logged
};

// The HTTP header that carries the fleet token.
inline constexpr wchar_t kFleetTokenHeader[] = L"X-Pendra-Fleet-Token";

// `server` is HOST:PORT; requests go to http://server/v1/submit, with
// `fleet_token` (unless empty) as the header kFleetTokenHeader.
SendReport SendWaitingRequests(const std::wstring& folder, const std::wstring& server,
                               const std::wstring& fleet_token);

}  // namespace zelsender
