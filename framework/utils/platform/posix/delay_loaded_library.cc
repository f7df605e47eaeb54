#include "framework/utils/platform/delay_loaded_library.h"

#include <dlfcn.h>

#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/module_file.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

constexpr uint32_t kErrorModuleNotFound = 126;
constexpr uint32_t kErrorProcedureNotFound = 127;

// The folder, with its trailing separator, of the shared object or program
// that holds `address`; empty when it cannot be named.
std::wstring FolderOfBinaryAt(const void* address) {
  std::wstring path;
  if (!GetMappedFileNameOf(address, &path)) return std::wstring();
  const size_t separator = path.rfind(L'/');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

void DelayLoadedLibrary::Load() {
  const std::wstring folder = FolderOfBinaryAt(anchor_);
  path_ = folder + file_name_;
  // Never by its name alone: dlopen would search the library path for it.
  handle_ = folder.empty() ? nullptr : dlopen(posix::ToNative(path_).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) load_error_ = kErrorModuleNotFound;
}

void* DelayLoadedLibrary::Find(const char* name) {
  std::call_once(loaded_, [this] { Load(); });
  if (handle_ == nullptr) {
    SetLastError(load_error_);
    return nullptr;
  }
  void* address = dlsym(handle_, name);
  if (address == nullptr) SetLastError(kErrorProcedureNotFound);
  return address;
}

}  // namespace zel::platform
