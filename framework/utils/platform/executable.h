// The platform's form of a program's file name. Stateless and thread-safe.
#pragma once

#include <string>

namespace zel::platform {

// "name.exe" on Windows, "name" on Linux.
std::wstring ExecutableFileName(const std::wstring& base_name);

}  // namespace zel::platform
