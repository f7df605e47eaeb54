// The environment, the known folders and the module's own file.
#include "framework/utils/platform/system.h"

#include "framework/utils/platform/win32/windows_api.h"
#include <psapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// 32768 characters: the longest NT path there is.
constexpr DWORD kMappedFileNameSize = 32768;

// A function of this image: its address names the module that holds the
// code, whether that is the DLL or a program the code is linked into.
void OwnImageAnchor() {}

// Wine answers GetMappedFileNameW in the DOS-device namespace
// (\??\Z:\dir\file) where Windows gives the volume's device path
// (\Device\HarddiskVolume2\dir\file); the drive's device makes it the
// Windows form, so the caller's translation over the volumes runs the same.
void ToDevicePath(std::wstring* name) {
  constexpr wchar_t kDosDevices[] = L"\\??\\";
  if (name->compare(0, 4, kDosDevices) != 0 || name->size() < 7 || (*name)[5] != L':' || (*name)[6] != L'\\') return;
  const std::wstring drive = name->substr(4, 2);
  wchar_t device[MAX_PATH];
  if (::QueryDosDeviceW(drive.c_str(), device, MAX_PATH) == 0) return;
  *name = device + name->substr(6);
}

}  // namespace

bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // An empty variable is set: only a reported error means "not found".
      if (::GetLastError() != ERROR_SUCCESS) return false;
      value->clear();
      return true;
    }
    if (length < buffer.size()) {
      value->assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length);
  }
}

uint32_t ExpandEnvironmentStrings(const wchar_t* source, wchar_t* out, uint32_t out_size) {
  if (source == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ::ExpandEnvironmentStringsW(source, out, out != nullptr ? out_size : 0);
}

long GetShellFolderPath(int csidl, wchar_t* buffer) {
  return ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
}

uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) { return ::GetWindowsDirectoryW(buffer, size); }

bool GetOwnMappedFileName(std::wstring* name) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnImageAnchor), &module)) {
    return false;
  }
  std::vector<wchar_t> buffer(kMappedFileNameSize);
  const DWORD length = ::GetMappedFileNameW(::GetCurrentProcess(), module, buffer.data(), kMappedFileNameSize);
  if (length == 0) return false;
  name->assign(buffer.data(), length);
  ToDevicePath(name);
  return true;
}

}  // namespace zel::platform

namespace zel::platform {

// A translation unit that sees <windows.h> (through a third-party header)
// knows this function by the name that the headers' A/W macro gives it.
bool GetEnvironmentVariableA(const std::wstring& name, std::wstring* value) {
  return GetEnvironmentVariable(name, value);
}
bool GetEnvironmentVariableW(const std::wstring& name, std::wstring* value) {
  return GetEnvironmentVariable(name, value);
}

}  // namespace zel::platform
