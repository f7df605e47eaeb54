/*
 * Registers a handler with the C++ runtime, to run when `binary` is unloaded or the process exits.
 */
#include "framework/utils/platform/exit_handler.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso_handle);

namespace zel::platform::detail {

namespace {
// The handler itself travels as the argument, because __cxa_atexit wants a function with one
// parameter.
void CallHandler(void* handler) { reinterpret_cast<void (*)()>(handler)(); }
}  // namespace

bool RegisterExitHandlerOf(void (*handler)(), void* binary) {
  return __cxa_atexit(&CallHandler, reinterpret_cast<void*>(handler), binary) == 0;
}

}  // namespace zel::platform::detail
