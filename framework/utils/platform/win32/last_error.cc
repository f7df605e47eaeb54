/*
 * Passes the calling thread's Windows error code through, unchanged, both ways.
 */
#include "framework/utils/platform/last_error.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace zel::platform
