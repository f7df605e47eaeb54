// The settings library: named values read from a JSON settings file.
//
// A key is a text such as "korvodef://config/Pendra/TimeoutMinutes". The file
// is found through $PENDRA_SETTINGS_FILE (default: "settings.json" in the
// product data folder) and re-read when it changes, so a changed setting takes
// effect at the next read. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "zel/settings/export.h"

namespace zel::settings {

// 0 on success: `value` holds the setting, or `default_value` when the key is
// not configured. Non-zero on failure (a malformed file, a value of the wrong
// type): `value` is left unchanged.
ZELPROPERTY_API int GetProperty(const wchar_t* key, const wchar_t* default_value, std::wstring& value);
ZELPROPERTY_API int GetProperty(const wchar_t* key, int32_t default_value, int32_t* value);

}  // namespace zel::settings
