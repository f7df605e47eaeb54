// The machine registry (HKEY_LOCAL_MACHINE), read-only: the values the
// registry readers (framework/utils/registry.h) interpret. Stateless and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,

  kKeyQueryValue = 0x0001,
  kKeyWow64_32Key = 0x0200,
};

// RegOpenKeyExW + RegQueryValueExW + RegCloseKey under HKEY_LOCAL_MACHINE.
// With `data` null or *size too small it stores the needed size and answers
// 234 (more data) when data was given, 0 when it was null. Returns the
// Windows result code: 2 for a missing key or value, 5 when `access` lacks
// kKeyQueryValue, 87 for data without a size; it does not set the last
// error itself. On Linux the registry is a JSON file, $PENDRA_REGISTRY_FILE,
// else "<common application data>/KORVO Software/registry.json" (format in
// posix/registry.cc); a missing file holds no keys, a malformed one answers
// 13 (invalid data). kKeyWow64_32Key is accepted; Linux has one view.
long RegistryQueryValue(const std::wstring& sub_key, const std::wstring& value_name,
                        uint32_t access, uint32_t* type, uint8_t* data, uint32_t* size);

// False, with 5 (access denied) in the last error, when the machine
// registry is a file that a user other than root or the process's own could
// change (IsTrustedForConfiguration, trusted_file.h): RegistryQueryValue
// then answers 5 to every query, as if the key's access list refused it.
// `file` and `culprit` receive the registry file and what was found
// writable. Always true on Windows.
bool IsRegistryTrusted(std::wstring* file, std::wstring* culprit);

}  // namespace zel::platform
