/*
 * Loads a DLL by its UTF-8 path and looks up its exports; the object holds one module handle at a
 * time, null while nothing is loaded.
 */
#include "framework/utils/platform/shared_library.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <string>

#include "framework/utils/platform/win32/native_text.h"

namespace zel::platform {

bool SharedLibrary::Open(const std::string& path) {
  // The module held before goes first, so pointers from earlier Symbol calls may dangle even when
  // this load fails.
  Close();
  handle_ = ::LoadLibraryW(win32::FromUtf8(path).c_str());
  if (!handle_) {
    error_ = "cannot load " + path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  return true;
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void SharedLibrary::Close() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace zel::platform
