// The environment, the known folders and the module's own file.
#include "framework/utils/platform/system.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/layer_settings.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FailFromErrno;
using posix::FromNative;
using posix::ToNative;

// An object of this library's own image: its address names the file that
// holds the module's code.
const char kOwnImageAnchor = 0;

bool CopyToBuffer(const std::wstring& text, wchar_t* buffer, size_t capacity) {
  if (text.size() >= capacity) return false;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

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

long GetShellFolderPath(int csidl, wchar_t* buffer) {
  if ((csidl & ~kCsidlFlagMask) != kCsidlCommonAppData) return kEFail;
  // A folder that does not fit the buffer fails as an unknown one does.
  if (!CopyToBuffer(FromNative(posix::CommonAppDataFolder()), buffer, kMaxPath)) return kEFail;
  return 0;
}

uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) {
  const std::wstring folder = FromNative(posix::WindowsFolder());
  if (buffer == nullptr || folder.size() >= size) return static_cast<uint32_t>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
  return static_cast<uint32_t>(folder.size());
}

bool GetOwnMappedFileName(std::wstring* name) {
  Dl_info info;
  struct link_map* image = nullptr;
  if (::dladdr1(&kOwnImageAnchor, &info, reinterpret_cast<void**>(&image), RTLD_DL_LINKMAP) == 0 ||
      image == nullptr) {
    return Fail(kErrorNotFound);
  }
  char resolved[PATH_MAX];
  if (image->l_name == nullptr || image->l_name[0] == '\0') {
    // Linked into the main program: the loader keeps no path for it.
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length < 0) return FailFromErrno();
    resolved[length] = '\0';
  } else if (::realpath(image->l_name, resolved) == nullptr) {
    return FailFromErrno(image->l_name);
  }
  *name = FromNative(resolved, std::strlen(resolved));
  return true;
}

}  // namespace zel::platform
