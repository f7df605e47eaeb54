// Exit handlers of the binary whose code calls them: they run when that
// shared library is unloaded, or at process exit for the main program, in
// reverse order of registration. Safe from any thread.
//
// The registration is inline and local to each binary: the utilities are a
// shared library of their own, and a handler that they registered for
// themselves would run when they are unloaded, after the library that owns
// the handler's data may be gone.
#pragma once

#if defined(_WIN32)
#include <cstdlib>
#define ZEL_THIS_BINARY_ONLY
#else
// A symbol that each program and shared library keeps for itself, never
// bound to another binary's copy.
#define ZEL_THIS_BINARY_ONLY __attribute__((visibility("hidden")))
// The handle of the binary this code is linked into.
extern "C" void* __dso_handle;
#endif

namespace zel::platform {

#if defined(_WIN32)
// In a DLL, MinGW's atexit fills the DLL's own table, which runs when the
// DLL is unloaded (or at process exit for a program). False when the
// handler cannot be registered.
ZEL_THIS_BINARY_ONLY inline bool RegisterExitHandler(void (*handler)()) { return std::atexit(handler) == 0; }
#else
namespace detail {
// __cxa_atexit with `binary`'s handle, so that unloading that binary runs
// the handler even where a plain atexit would be deferred to process exit.
bool RegisterExitHandlerOf(void (*handler)(), void* binary);
}  // namespace detail

// False when the handler cannot be registered.
ZEL_THIS_BINARY_ONLY inline bool RegisterExitHandler(void (*handler)()) {
  return detail::RegisterExitHandlerOf(handler, &__dso_handle);
}
#endif

}  // namespace zel::platform
