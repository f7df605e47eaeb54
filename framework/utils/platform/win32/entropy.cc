// The machine state that seeds the random generator.
#include "framework/utils/platform/entropy.h"

#include "framework/utils/platform/win32/windows_api.h"
#include <wincrypt.h>

namespace zel::platform {
namespace {

uint64_t Combine(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

}  // namespace

// On failure the system's error code is left for the caller, and the buffer must not be used as
// random data.
bool CryptoRandom(void* buffer, uint32_t size) {
  HCRYPTPROV provider = 0;
  // A verify-only context opens no stored key container, and the silent flag keeps the provider
  // from showing any window.
  if (!::CryptAcquireContextW(&provider, L"Microsoft Base Cryptographic Provider v1.0", nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    return false;
  }
  const BOOL ok = ::CryptGenRandom(provider, size, static_cast<BYTE*>(buffer));
  // Taken before the release, which may overwrite the thread's error code.
  const DWORD error = ::GetLastError();
  ::CryptReleaseContext(provider, 0);
  if (!ok) ::SetLastError(error);
  return ok != FALSE;
}

// Both outputs are written only on success.
bool MemoryStatus(uint64_t* available_physical, uint64_t* available_page_file) {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return false;
  *available_physical = status.ullAvailPhys;
  *available_page_file = status.ullAvailPageFile;
  return true;
}

bool DiskFreeBytes(uint64_t* free_bytes_available) {
  ULARGE_INTEGER available;
  // A null path means the disk of the current folder, and the figure is what the calling user may
  // use, so a quota can make it smaller than the disk's free space.
  if (!::GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr)) return false;
  *free_bytes_available = available.QuadPart;
  return true;
}

// Kernel time includes idle time, so adding all three would count idle time twice.
bool SystemTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user) {
  FILETIME idle_time, kernel_time, user_time;
  if (!::GetSystemTimes(&idle_time, &kernel_time, &user_time)) return false;
  *idle = Combine(idle_time.dwHighDateTime, idle_time.dwLowDateTime);
  *kernel = Combine(kernel_time.dwHighDateTime, kernel_time.dwLowDateTime);
  *user = Combine(user_time.dwHighDateTime, user_time.dwLowDateTime);
  return true;
}

bool PerformanceCounter(int64_t* counter) {
  LARGE_INTEGER value;
  if (!::QueryPerformanceCounter(&value)) return false;
  *counter = value.QuadPart;
  return true;
}

bool PerformanceFrequency(int64_t* frequency) {
  LARGE_INTEGER value;
  if (!::QueryPerformanceFrequency(&value)) return false;
  *frequency = value.QuadPart;
  return true;
}

}  // namespace zel::platform
