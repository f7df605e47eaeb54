#include "framework/utils/platform/exit_handler.h"

extern "C" {
// The handle of the shared object this code is linked into.
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso_handle);
}

namespace zel::platform {

namespace {
void CallHandler(void* handler) { reinterpret_cast<void (*)()>(handler)(); }
}  // namespace

bool RegisterExitHandler(void (*handler)()) {
  return __cxa_atexit(&CallHandler, reinterpret_cast<void*>(handler), &__dso_handle) == 0;
}

}  // namespace zel::platform
