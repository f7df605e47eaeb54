// The machine registry: HKEY_LOCAL_MACHINE, in the view the caller asks for.
#include "framework/utils/platform/registry.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

long RegistryQueryValue(const std::wstring& sub_key, const std::wstring& value_name, uint32_t access,
                        uint32_t* type, uint8_t* data, uint32_t* size) {
  HKEY key = nullptr;
  // The access mask, KEY_WOW64_32KEY included, goes to the system as given.
  const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, access, &key);
  if (opened != ERROR_SUCCESS) return opened;
  DWORD value_type = REG_NONE;
  DWORD value_size = size != nullptr ? *size : 0;
  const LONG result = ::RegQueryValueExW(key, value_name.c_str(), nullptr, &value_type, data,
                                         size != nullptr ? &value_size : nullptr);
  ::RegCloseKey(key);
  if (type != nullptr && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)) *type = value_type;
  if (size != nullptr && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)) *size = value_size;
  return result;
}

bool IsRegistryTrusted(std::wstring*, std::wstring*) { return true; }

}  // namespace zel::platform
