// The process's memory peaks from the process status library.
#include "framework/utils/platform/process_memory.h"

#include "framework/utils/platform/win32/windows_api.h"
#include <psapi.h>

namespace zel::platform {

bool ReadProcessMemoryPeaks(ProcessMemoryPeaks* peaks) {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return false;
  peaks->working_set = counters.PeakWorkingSetSize;
  peaks->committed = counters.PeakPagefileUsage;
  return true;
}

// The process heap decommits freed blocks by itself.
void ReturnFreeMemory() {}

}  // namespace zel::platform
