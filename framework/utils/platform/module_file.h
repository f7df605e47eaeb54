// The file that holds the module's own code. Stateless and thread-safe.
#pragma once

#include <string>

namespace zel::platform {

// The name of the file mapped at the module's own base address: an NT path
// from GetMappedFileNameW on Windows (needs translation); on Linux the real
// path (links resolved) of the shared object that holds this code, or of the
// program when the code is linked into it. False, with a Windows error code
// in the thread's last error, when the platform cannot name it.
bool GetOwnMappedFileName(std::wstring* name);

}  // namespace zel::platform
