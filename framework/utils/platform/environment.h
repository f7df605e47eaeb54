// The process environment: reading a variable, expanding %NAME% references
// and setting a variable of the process's own. Reading is thread-safe while
// nobody changes the environment; setting is not safe while other threads
// read it (hosts and tests use it to point the layer at their folders
// before the module starts).
//
// Functions that can fail return false (or 0) and leave a Windows error code
// in the thread's last error, like the Windows calls they stand for.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

// GetEnvironmentVariableW: false, with 203 (environment variable not
// found), when the variable is not set. Names match exactly on Linux, where
// the environment is case-sensitive; on Windows without regard to case.
bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value);

// ExpandEnvironmentStringsW: expands %NAME% from the process environment
// (an unknown or unterminated reference stays as written, and scanning goes
// on after an unknown reference's closing '%'). Returns the characters
// needed including the terminator; writes the text and its terminator only
// when `out_size` is at least that. 0 on failure (87 for a null source).
uint32_t ExpandEnvironmentStrings(const wchar_t* source, wchar_t* out, uint32_t out_size);

// SetEnvironmentVariableW; setenv. An empty value removes the variable.
void SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace zel::platform
