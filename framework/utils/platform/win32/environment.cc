// The process environment, and the C runtime's copy of it that getenv reads.
#include "framework/utils/platform/environment.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/win32/native_text.h"

namespace zel::platform {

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

// Both the process environment and the C runtime's copy change: the layer
// reads the former, getenv the latter.
void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  const std::wstring wide_name = win32::FromUtf8(name);
  const std::wstring wide_value = win32::FromUtf8(value);
  ::SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : wide_value.c_str());
  ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
}

}  // namespace zel::platform

namespace zel::platform {

// A translation unit that sees <windows.h> (through a third-party header)
// knows these functions by the names that the headers' A/W macros give them.
bool GetEnvironmentVariableA(const std::wstring& name, std::wstring* value) {
  return GetEnvironmentVariable(name, value);
}
bool GetEnvironmentVariableW(const std::wstring& name, std::wstring* value) {
  return GetEnvironmentVariable(name, value);
}
void SetEnvironmentVariableA(const std::string& name, const std::string& value) {
  SetEnvironmentVariable(name, value);
}
void SetEnvironmentVariableW(const std::string& name, const std::string& value) {
  SetEnvironmentVariable(name, value);
}

}  // namespace zel::platform
