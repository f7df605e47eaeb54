// The machine state that seeds the random generator. Stateless and
// thread-safe.
//
// Each source may fail (false, with a Windows error code in the thread's
// last error); callers skip it then.
#pragma once

#include <cstdint>

namespace zel::platform {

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
