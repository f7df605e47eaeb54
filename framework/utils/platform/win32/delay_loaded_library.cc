#include "framework/utils/platform/delay_loaded_library.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <string>

namespace zel::platform {
namespace {

// The folder, with its trailing separator, of the binary that holds
// `address`; empty when it cannot be named.
std::wstring FolderOfBinaryAt(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    return std::wstring();
  }
  // A path of any length: the buffer grows until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

void DelayLoadedLibrary::Load() {
  const std::wstring folder = FolderOfBinaryAt(anchor_);
  path_ = folder + file_name_;
  // Never by its name alone: the search would take a file of that name from
  // the host's or the current folder.
  if (folder.empty()) {
    load_error_ = ERROR_MOD_NOT_FOUND;
    return;
  }
  // The library's own imports are looked for beside it first, as for the
  // binary that needs it.
  handle_ = ::LoadLibraryExW(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) load_error_ = ::GetLastError();
}

void* DelayLoadedLibrary::Find(const char* name) {
  std::call_once(loaded_, [this] { Load(); });
  if (handle_ == nullptr) {
    ::SetLastError(load_error_);
    return nullptr;
  }
  // GetProcAddress leaves 127 for a missing export.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace zel::platform
