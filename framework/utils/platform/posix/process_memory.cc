// The process's memory peaks from /proc/self/status, whose sizes are in kB.
#include "framework/utils/platform/process_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"

namespace zel::platform {

// Needs both lines: if either is missing the call fails with invalid data, though the other field
// may already be filled.
bool ReadProcessMemoryPeaks(ProcessMemoryPeaks* peaks) {
  std::ifstream status("/proc/self/status");
  if (!status) return posix::Fail(kErrorFileNotFound);
  bool working_set = false;
  bool committed = false;
  for (std::string line; std::getline(status, line);) {
    // Skips the label, then strtoull passes over the blanks and stops before the unit: "VmHWM:
    // 2048 kB" with prefix 6 gives 2048 * 1024 = 2097152 bytes.
    const auto kilobytes = [&](size_t prefix) { return std::strtoull(line.c_str() + prefix, nullptr, 10) * 1024; };
    if (line.rfind("VmHWM:", 0) == 0) {
      peaks->working_set = kilobytes(6);
      working_set = true;
    } else if (line.rfind("VmPeak:", 0) == 0) {
      peaks->committed = kilobytes(7);
      committed = true;
    }
  }
  return working_set && committed ? true : posix::Fail(kErrorInvalidData);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace zel::platform
