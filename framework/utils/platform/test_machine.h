// Machine setup for tests: points the machine's known places at a test's
// own folders and writes machine registry values, so that tests run the
// module's real lookups on every platform.
//
// On Linux the places are the layer's settings (PENDRA_COMMON_APPDATA and
// the registry file, see system.h) and only the calling process sees them.
// On Windows they are the machine's own: the shell's registry value for the
// common application data folder and HKEY_LOCAL_MACHINE in the 32-bit view,
// so tests that use them must not run at the same time as each other (the
// Windows test run is serial). Never for the module itself. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform::testing {

// Makes known folder 35 (common application data) `folder`. On Windows an
// existing folder is then what SHGetFolderPathW answers, and a missing one
// makes it fail, which takes the module to its registry fallback.
bool SetCommonAppDataFolder(const std::wstring& folder);

// Writes (creating the key) a value of any type with exactly these bytes
// under HKEY_LOCAL_MACHINE\`sub_key`. On Linux into the registry file that
// the layer reads at that moment.
bool WriteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name, uint32_t type,
                        const void* data, uint32_t size);

// A string value as Windows stores it: UTF-16LE with its terminating zero.
bool WriteRegistryString(const std::wstring& sub_key, const std::wstring& value_name, uint32_t type,
                         const std::wstring& text);

// Removes a value; true when it is gone afterwards (also when it was never
// there).
bool DeleteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name);

}  // namespace zel::platform::testing
