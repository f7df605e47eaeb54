#include "framework/utils/platform/absolute_path.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

bool AbsolutePath(const std::wstring& path, std::wstring* absolute) {
  if (path.empty()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The first call gives the size with the terminator, the second the
  // length without it; the current folder may change in between.
  std::wstring buffer;
  for (DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr); size != 0;) {
    buffer.resize(size);
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length == 0) return false;
    if (length < size) {
      buffer.resize(length);
      *absolute = std::move(buffer);
      return true;
    }
    size = length;
  }
  return false;
}

}  // namespace zel::platform
