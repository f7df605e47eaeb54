// What the benchmarks of pendrad need of the machine beyond its tests'
// (test_machine.h): spawning a program and waiting for it, an execution
// that no binary format takes, a bare fanotify listener that allows
// everything, the resident memory of a process. Never linked into the
// daemon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pendrad/platform/test_machine.h"

namespace pendrad::platform::bench {

// Monotonic nanoseconds.
int64_t NowNs();

// Every process below ends with SIGKILL when the benchmark ends, however
// it ends (a time-out's SIGKILL among others): none outlives it.

// Starts `argv` with standard output and error appended to `log`; the pid,
// or -1.
int Spawn(const std::vector<std::string>& argv, const std::string& log);

// A tmpfs of `megabytes` on `folder` (in the caller's own mount namespace).
bool MountTmpfs(const std::string& folder, int megabytes, std::string* error);

// Writes `content` to a new file of mode 0755.
bool WriteExecutable(const std::string& path, const std::string& content, std::string* error);

// A descriptor of the file opened read-only, or -1; and its close.
int OpenReadOnly(const std::string& path);
void Close(int fd);

// posix_spawn of `path` without arguments and a wait for its end: its exit
// code (128 + N for signal N), or -(errno) when it could not start.
int SpawnAndWait(const std::string& path);

// execve of a file that no binary format takes: the kernel opens it for
// execution (the permission event) and then refuses it. Its errno; never
// returns into another program unless the file is one.
int ExecuteRefused(const std::string& path);
int NotExecutable();  // ENOEXEC

// A process that answers allow to every execution on the mount holding
// `path`: its pid once it watches, or -1 with the reason.
int StartAllowAllListener(const std::string& path, std::string* error);

// Runs `body` in a child process; its pid. The child ends with body's
// result as its exit code.
int Fork(int (*body)(void* context), void* context);

// The time, on NowNs's clock, at which each execution's program started
// (its report descriptor closed by the exec), or -1 for one that did not
// start within `timeout_ms` or whose exec failed.
std::vector<int64_t> WaitForStarts(const std::vector<test::Execution>& executions, int timeout_ms);

struct Memory {
  uint64_t resident_bytes = 0;  // VmRSS
  uint64_t peak_bytes = 0;      // VmHWM
};
bool ReadMemory(int pid, Memory* memory, std::string* error);

}  // namespace pendrad::platform::bench
