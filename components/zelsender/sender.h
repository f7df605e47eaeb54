// One run of the submitter: sends every waiting request file of a submit
// folder to the back end's submission endpoint, deletes each file the back
// end accepted, moves the ones that can never be sent (not a request, one
// larger than a request can be, or refused with a 4xx status) into the
// folder's ".rejected" subfolder, and
// leaves the others (5xx, no answer, unreadable) for the next launch.
#pragma once

#include <string>

namespace zelsender {

struct SendReport {
  int sent = 0;
  int kept = 0;      // not sent now: the back end failed or could not be reached
  int rejected = 0;  // never sendable: moved into ".rejected" and logged
};

// `server` is HOST:PORT; requests go to http://server/v1/submit.
SendReport SendWaitingRequests(const std::wstring& folder, const std::wstring& server);

}  // namespace zelsender
