// The known folders: the shell's and the system's own answers.
#include "framework/utils/platform/known_folders.h"

#include "framework/utils/platform/win32/windows_api.h"
#include <shlobj.h>

namespace zel::platform {

long GetShellFolderPath(int csidl, wchar_t* buffer) {
  return ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
}

uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) { return ::GetWindowsDirectoryW(buffer, size); }

}  // namespace zel::platform
