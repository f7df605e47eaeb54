// Exit handlers of the binary that contains the caller: they run when that
// shared library is unloaded, or at process exit for the main program, in
// reverse order of registration. Safe from any thread.
#pragma once

namespace zel::platform {

// Registers `handler` with the exit handlers of the calling library (a DLL's
// own atexit table on Windows; __cxa_atexit with the library's handle on
// Linux, so that unloading the library runs it even where a plain atexit
// would be deferred to process exit). False when it cannot be registered.
bool RegisterExitHandler(void (*handler)());

}  // namespace zel::platform
