// SIGHUP as the operator's request to load the analyzers' rules again, as
// daemons take it. The handler only sets a flag; the main loop takes it.
#pragma once

namespace pendra::server::platform {

// From now on SIGHUP sets the reload flag instead of ending the process.
// Called once, from the main thread, before other threads start. False when
// the handler cannot be installed.
bool CatchReloadRequests();

// True once for each run of SIGHUPs since the last call.
bool TakeReloadRequest();

}  // namespace pendra::server::platform
