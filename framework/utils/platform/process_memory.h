// The calling process's memory peaks, for programs that measure what an
// operation costs. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

struct ProcessMemoryPeaks {
  // The largest working set so far (the resident memory), in bytes.
  uint64_t working_set = 0;
  // The largest committed memory so far, in bytes: private memory on
  // Windows (PeakPagefileUsage), the whole address space on Linux (VmPeak,
  // which also counts mapped files and reserved ranges).
  uint64_t committed = 0;
};

// GetProcessMemoryInfo; /proc/self/status on Linux. False with the last
// error when the figures cannot be read.
bool ReadProcessMemoryPeaks(ProcessMemoryPeaks* peaks);

// Gives the system back the free memory that the C library's allocator
// keeps (glibc's malloc_trim), for a long-running program after a burst of
// large temporary allocations. Where the heap returns it by itself
// (Windows), a no-op.
void ReturnFreeMemory();

}  // namespace zel::platform
