// The machine's known folders: the shell's folders by CSIDL and the Windows
// directory. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

enum : int {
  kCsidlCommonAppData = 35,
  kCsidlWindows = 36,
  kCsidlFlagMask = 0xFF00,
  kMaxPath = 260,
};

// E_FAIL, the HRESULT of a known folder the platform cannot name (negative,
// as the 32-bit HRESULT is on Windows).
constexpr long kEFail = static_cast<int32_t>(0x80004005u);

// SHGetFolderPathW(no window, CSIDL, no token, SHGFP_TYPE_CURRENT) into a
// buffer of kMaxPath characters: an HRESULT, 0 on success. On Linux the
// common application data folder (the flag bits of `csidl` ignored) is
// $PENDRA_COMMON_APPDATA, else /var/lib; other folders, and a folder that
// does not fit the buffer, fail with kEFail.
long GetShellFolderPath(int csidl, wchar_t* buffer);

// GetWindowsDirectoryW semantics: the length written (without the
// terminator), or the size needed including the terminator when it does not
// fit, or 0 on failure (with a Windows error code in the thread's last
// error). On Linux: $PENDRA_WINDOWS_DIR, else "/".
uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size);

}  // namespace zel::platform
