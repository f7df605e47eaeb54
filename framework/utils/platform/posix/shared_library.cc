/*
 * Holds one dlopen handle: opening first drops the library held before, and lookups give null
 * while none is loaded.
 */
#include "framework/utils/platform/shared_library.h"

#include <dlfcn.h>

namespace zel::platform {

bool SharedLibrary::Open(const std::string& path) {
  Close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // dlerror forgets its message once read, so it is fetched just once.
    const char* message = dlerror();
    error_ = message ? message : "cannot load " + path;
    return false;
  }
  return true;
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void SharedLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace zel::platform
