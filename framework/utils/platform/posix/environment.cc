// The process environment: the C library's, in the native multi-byte text.
#include "framework/utils/platform/environment.h"

#include <stdlib.h>

#include <cstring>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FromNative;
using posix::ToNative;

}  // namespace

bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value) {
  const std::string native = ToNative(name);
  const char* found = native.empty() ? nullptr : ::getenv(native.c_str());
  if (found == nullptr) return Fail(kErrorEnvvarNotFound);
  *value = FromNative(found, std::strlen(found));
  return true;
}

// Follows the Windows expansion: an unknown %NAME% is copied with both its
// percent signs and scanning goes on after the second one; a '%' without a
// partner is copied with the rest of the text.
uint32_t ExpandEnvironmentStrings(const wchar_t* source, wchar_t* out, uint32_t out_size) {
  if (source == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::wstring expanded;
  std::wstring name;
  std::wstring value;
  const wchar_t* position = source;
  while (*position != L'\0') {
    const wchar_t* percent = std::wcschr(position, L'%');
    if (percent == nullptr) {
      expanded += position;
      break;
    }
    expanded.append(position, percent);
    const wchar_t* closing = std::wcschr(percent + 1, L'%');
    if (closing == nullptr) {
      expanded += percent;
      break;
    }
    name.assign(percent + 1, closing);
    if (!name.empty() && GetEnvironmentVariable(name, &value)) {
      expanded += value;
    } else {
      expanded.append(percent, closing + 1);
    }
    position = closing + 1;
  }
  const size_t needed = expanded.size() + 1;
  if (needed > UINT32_MAX) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  if (out != nullptr && out_size >= needed) std::memcpy(out, expanded.c_str(), needed * sizeof(wchar_t));
  return static_cast<uint32_t>(needed);
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace zel::platform
