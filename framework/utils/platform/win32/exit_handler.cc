#include "framework/utils/platform/exit_handler.h"

#include <cstdlib>

namespace zel::platform {

// In a DLL, MinGW's atexit fills the DLL's own table, which runs when the
// DLL is unloaded (or at process exit for a program).
bool RegisterExitHandler(void (*handler)()) { return std::atexit(handler) == 0; }

}  // namespace zel::platform
