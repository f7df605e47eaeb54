#include "framework/utils/platform/process_environment.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <cstdlib>
#include <string>

#include "framework/utils/platform/win32/native_text.h"

namespace zel::platform {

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
// knows this function by the name that the headers' A/W macro gives it.
void SetEnvironmentVariableA(const std::string& name, const std::string& value) {
  SetEnvironmentVariable(name, value);
}
void SetEnvironmentVariableW(const std::string& name, const std::string& value) {
  SetEnvironmentVariable(name, value);
}

}  // namespace zel::platform
