// Starting a program hidden and never waiting for it: the process start
// behind Env::StartHiddenProcess (env.h holds its contract). Safe from any
// thread. Private to the POSIX implementation.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform::posix {

// Env::StartHiddenProcess: 0 or the Windows error code of the failed start.
uint32_t StartHiddenProcess(const std::wstring& command_line);

}  // namespace zel::platform::posix
