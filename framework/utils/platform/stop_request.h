// Stop requests from outside: the interrupt and termination requests that
// would otherwise end a console program at once (SIGINT and SIGTERM on Linux;
// Ctrl+C and Ctrl+Break on Windows). A program that catches them finishes
// its work and ends on its own. For programs, never for the module, which
// must not take its host's signals.
//
// CatchStopRequests is called once, from the main thread, before other
// threads start; the queries are safe from any thread afterwards.
#pragma once

#include <cstdint>

namespace zel::platform {

// Waits without a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// From now on a stop request sets the process's stop flag instead of ending
// the process. Later calls do nothing. False when the handler cannot be
// installed (the requests then end the process as before).
bool CatchStopRequests();

// True once a stop request has arrived since CatchStopRequests.
bool StopRequested();

// Waits up to `milliseconds` (kWaitForever: until one comes) for a stop
// request; true when one has arrived, also when it came before the call.
// Without CatchStopRequests it waits the whole time and answers false.
bool WaitForStopRequest(uint32_t milliseconds);

}  // namespace zel::platform
