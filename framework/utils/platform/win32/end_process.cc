#include "framework/utils/platform/end_process.h"

#include <cstdlib>

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

// ExitProcess would detach the loaded DLLs, whose handlers then run while
// the threads that were inside them are gone mid-way.
void EndProcessNow(int exit_code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exit_code));
  std::abort();  // not reached: the call ends the caller too
}

}  // namespace zel::platform
