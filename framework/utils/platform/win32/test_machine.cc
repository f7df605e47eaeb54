// The machine's own places, changed for a test run inside Wine or on a test
// machine.
#include "framework/utils/platform/test_machine.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform::testing {
namespace {

constexpr wchar_t kUserShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

}  // namespace

// The shell builds the folder from this value, so a REG_SZ path here is
// what SHGetFolderPathW(CSIDL_COMMON_APPDATA) answers when it exists.
bool SetCommonAppDataFolder(const std::wstring& folder) {
  return WriteRegistryString(kUserShellFolders, L"Common AppData", REG_SZ, folder);
}

bool WriteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name, uint32_t type,
                        const void* data, uint32_t size) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      ::RegSetValueExW(key, value_name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool DeleteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name) {
  HKEY key = nullptr;
  const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const LONG result = ::RegDeleteValueW(key, value_name.c_str());
  ::RegCloseKey(key);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

}  // namespace zel::platform::testing
