// Machine services that need no fault injection: the environment, the
// machine registry, known folders, the module's own file and its version,
// and the entropy sources. Stateless and thread-safe.
//
// Functions that can fail return false (or 0) and leave a Windows error code
// in the thread's last error, like the Windows calls they stand for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::platform {

// ---- Environment -----------------------------------------------------------

// GetEnvironmentVariableW: false when the variable is not set.
bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value);

// ExpandEnvironmentStringsW: expands %NAME% from the process environment
// (an unknown or unterminated reference stays as written). Returns the
// characters needed including the terminator; writes the text and its
// terminator only when `out_size` is at least that. 0 on failure.
uint32_t ExpandEnvironmentStrings(const wchar_t* source, wchar_t* out, uint32_t out_size);

// ---- Registry (HKEY_LOCAL_MACHINE) -----------------------------------------

enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,

  kKeyQueryValue = 0x0001,
  kKeyWow64_32Key = 0x0200,
};

// RegOpenKeyExW + RegQueryValueExW + RegCloseKey under HKEY_LOCAL_MACHINE.
// With `data` null or *size too small it stores the needed size and answers
// 234 (more data) when data was given, 0 when it was null. Returns the
// Windows result code; it does not set the last error itself.
// On Linux the registry is a JSON file (see the POSIX implementation).
long RegistryQueryValue(const std::wstring& sub_key, const std::wstring& value_name,
                        uint32_t access, uint32_t* type, uint8_t* data, uint32_t* size);

// ---- Known folders ---------------------------------------------------------

enum : int {
  kCsidlCommonAppData = 35,
  kCsidlWindows = 36,
  kCsidlFlagMask = 0xFF00,
  kMaxPath = 260,
};

// SHGetFolderPathW(no window, CSIDL, no token, SHGFP_TYPE_CURRENT) into a
// buffer of kMaxPath characters: an HRESULT, 0 on success. On Linux the
// common application data folder is $PENDRA_COMMON_APPDATA, else /var/lib;
// other folders fail with E_FAIL.
long GetShellFolderPath(int csidl, wchar_t* buffer);

// GetWindowsDirectoryW semantics: the length written, or the size needed
// when it does not fit, or 0 on failure. On Linux: $PENDRA_WINDOWS_DIR,
// else "/".
uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size);

// ---- The module's own file -------------------------------------------------

// The name of the file mapped at the module's own base address: an NT path
// from GetMappedFileNameW on Windows (needs translation), the file path on
// Linux. False when the platform cannot name it.
bool GetOwnMappedFileName(std::wstring* name);

// The fixed file information of a version resource.
struct FixedFileInfo {
  uint32_t signature = 0;  // 0xFEEF04BD
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
};

// GetFileVersionInfoSizeW: 0 (with the last error) when the file has no
// version resource; on Linux the resource is the ".pendra_version" ELF
// section that the build embeds.
uint32_t GetFileVersionInfoSize(const std::wstring& path);
// GetFileVersionInfoW into `size` bytes at `data`.
bool GetFileVersionInfo(const std::wstring& path, uint32_t size, void* data);
// VerQueryValueW(data, "\"): the fixed file information inside the block.
bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo* info);

// ---- Entropy ---------------------------------------------------------------

// CryptAcquireContextW + CryptGenRandom + CryptReleaseContext; getrandom.
bool CryptoRandom(void* buffer, uint32_t size);
// GlobalMemoryStatusEx: available physical memory and page file.
bool MemoryStatus(uint64_t* available_physical, uint64_t* available_page_file);
// GetDiskFreeSpaceExW for the current folder: free bytes for the caller.
bool DiskFreeBytes(uint64_t* free_bytes_available);
// GetSystemTimes: idle, kernel and user time.
bool SystemTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user);
// QueryPerformanceCounter / QueryPerformanceFrequency.
bool PerformanceCounter(int64_t* counter);
bool PerformanceFrequency(int64_t* frequency);

}  // namespace zel::platform
