// Raw readers of machine registry values (HKEY_LOCAL_MACHINE).
//
// They never throw: they report through their result and leave the result
// code in the thread's last error in every case (0 on success). Stateless;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::utils {

// Reads the raw bytes and the type of a value. `extra_access` is OR-ed with
// KEY_QUERY_VALUE (for example KEY_WOW64_32KEY for the 32-bit view). A null
// or empty sub-key fails with 87; a missing key or value with 2. A null
// value name reads the key's default value.
bool read_registry_value(const wchar_t* sub_key, const wchar_t* value_name, std::vector<uint8_t>& data,
                         uint32_t& type, uint32_t extra_access);

// Reads a REG_SZ or REG_EXPAND_SZ value as text, cut at its first zero
// character; REG_EXPAND_SZ values come back with their %NAME% references
// expanded. Another type or an odd byte count fails with 13. `out` is
// changed only on success.
bool read_registry_string(const wchar_t* sub_key, const wchar_t* value_name, std::wstring& out,
                          uint32_t extra_access);

}  // namespace zel::utils
