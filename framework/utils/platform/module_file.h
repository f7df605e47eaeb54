// The file a binary of the process is mapped from. Stateless and
// thread-safe.
#pragma once

#include <string>

namespace zel::platform {

// The name of the file mapped at the base of the binary (the program or a
// shared library) that holds `address`, an object or function of it: an NT
// path from GetMappedFileNameW on Windows (needs translation); on Linux the
// real path (links resolved) of the shared object, or of the program. A
// caller names its own binary by the address of one of its own objects,
// since the layer's code lives in a library of its own. False, with a
// Windows error code in the thread's last error, when the platform cannot
// name it.
bool GetMappedFileNameOf(const void* address, std::wstring* name);

}  // namespace zel::platform
