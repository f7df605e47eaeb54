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
// Windows result code: 2 for a missing key or value, 5 when `access` lacks
// kKeyQueryValue, 87 for data without a size; it does not set the last
// error itself. On Linux the registry is a JSON file, $PENDRA_REGISTRY_FILE,
// else "<common application data>/KORVO Software/registry.json" (format in
// posix/registry.cc); a missing file holds no keys, a malformed one answers
// 13 (invalid data). kKeyWow64_32Key is accepted; Linux has one view.
long RegistryQueryValue(const std::wstring& sub_key, const std::wstring& value_name,
                        uint32_t access, uint32_t* type, uint8_t* data, uint32_t* size);

// False, with 5 (access denied) in the last error, when the machine
// registry is a file that a user other than root or the process's own could
// change (IsTrustedForConfiguration, trusted_file.h): RegistryQueryValue
// then answers 5 to every query, as if the key's access list refused it.
// `file` and `culprit` receive the registry file and what was found
// writable. Always true on Windows.
bool IsRegistryTrusted(std::wstring* file, std::wstring* culprit);

// ---- Known folders ---------------------------------------------------------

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
// fit, or 0 on failure. On Linux: $PENDRA_WINDOWS_DIR, else "/".
uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size);

// ---- The module's own file -------------------------------------------------

// The name of the file mapped at the module's own base address: an NT path
// from GetMappedFileNameW on Windows (needs translation); on Linux the real
// path (links resolved) of the shared object that holds this code, or of the
// program when the code is linked into it. False, with the last error, when
// the platform cannot name it.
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

// GetFileVersionInfoSizeW: the size of the file's version block, or 0 with
// the last error: the file's open error (2, 3, 5, ...), or 1813 (resource
// type not found) when the file has no version resource. On Linux the
// resource is the ".pendra_version" ELF section that pendra_embed_version
// (cmake/PendraVersion.cmake) places in the binary: the block is that
// section, a VS_FIXEDFILEINFO record in little-endian order; a file that is
// no ELF file, or whose section does not begin with the signature
// 0xFEEF04BD, has no version resource.
uint32_t GetFileVersionInfoSize(const std::wstring& path);
// GetFileVersionInfoW into `size` bytes at `data` (a longer block is cut).
bool GetFileVersionInfo(const std::wstring& path, uint32_t size, void* data);
// VerQueryValueW(data, "\"): the fixed file information inside the block;
// false with 1813 when the block holds none.
bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo* info);

// ---- Entropy ---------------------------------------------------------------

// Each source may fail (false, with the last error); callers skip it then.

// CryptAcquireContextW + CryptGenRandom + CryptReleaseContext; getrandom
// on Linux.
bool CryptoRandom(void* buffer, uint32_t size);
// GlobalMemoryStatusEx: available physical memory and page file, in bytes.
// On Linux (sysinfo) the page file is free memory plus free swap.
bool MemoryStatus(uint64_t* available_physical, uint64_t* available_page_file);
// GetDiskFreeSpaceExW for the current folder: free bytes for the caller
// (statvfs(".") on Linux).
bool DiskFreeBytes(uint64_t* free_bytes_available);
// GetSystemTimes: idle, kernel and user time in 100-ns units, summed over
// the processors; kernel time includes idle time. On Linux from /proc/stat.
bool SystemTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user);
// QueryPerformanceCounter / QueryPerformanceFrequency. On Linux the counter
// is CLOCK_MONOTONIC in nanoseconds and the frequency 10^9.
bool PerformanceCounter(int64_t* counter);
bool PerformanceFrequency(int64_t* frequency);

}  // namespace zel::platform
