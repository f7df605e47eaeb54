// The daemon's own process and its relation to others, from /proc.
#pragma once

#include <cstdint>
#include <string>

namespace pendrad::platform {

int32_t CurrentProcessId();

// The parent of `pid`, or 0 when it cannot be read (the process is gone).
int32_t ParentProcessId(int32_t pid);

// The program `pid` runs, or empty.
std::string ProgramOfProcess(int32_t pid);

// The machine's host name, or empty when it cannot be read.
std::string HostName();

void SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace pendrad::platform
