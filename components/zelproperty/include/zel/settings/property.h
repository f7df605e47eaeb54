// The settings library: named values read from a JSON settings file.
//
// A key is a text such as "korvodef://config/Pendra/TimeoutMinutes". The file
// is found through $PENDRA_SETTINGS_FILE (default: "settings.json" in the
// product data folder) and re-read when it changes, so a changed setting takes
// effect at the next read; an unchanged file is not parsed again. Safe from
// any thread.
//
// The file is one JSON object whose member names are the full keys:
//   {"korvodef://config/Pendra/TimeoutMinutes": 360,
//    "korvodef://config/Pendra/IncidenceServer": "127.0.0.1:8714"}
// A missing file or key, or a null value, is "not configured". A number
// reads as its decimal text; a string holding a decimal integer reads as
// that integer; true and false read as 1 and 0 (texts "true" and "false").
// The full table is in components/zelproperty/settings_document.h.
#pragma once

#include <cstdint>
#include <string>

#include "zel/settings/export.h"

namespace zel::settings {

// 0 on success: `value` holds the setting, or `default_value` when the key is
// not configured. Non-zero on failure, a Windows error code: 5 for a file
// that a user other than root and the process's own could change, itself or
// through a folder above it (Linux; such a file is not read), 13 for a file
// that cannot be parsed or a value of the wrong type (a text that is not a
// decimal integer read as an integer, a whole number outside int32, an array
// or object), 30 for a file that exists but cannot be read, 87 for a null
// key or result pointer. On failure `value` is left unchanged. Never throws.
ZELPROPERTY_API int GetProperty(const wchar_t* key, const wchar_t* default_value, std::wstring& value);
ZELPROPERTY_API int GetProperty(const wchar_t* key, int32_t default_value, int32_t* value);

// The settings file the reads use, for messages. Throws exceptions::error
// when the product data folder it defaults to cannot be found.
ZELPROPERTY_API std::wstring SettingsFilePath();

}  // namespace zel::settings
