// What the tests of pendrad need of the machine: a mount namespace of their
// own with tmpfs mounts to watch, and processes they start, execute and
// kill within a bound. Never linked into the daemon.
#pragma once

#include <string>
#include <vector>

namespace pendrad::platform::test {

bool IsRoot();

// A mount namespace of this process's own, with / private so that no mount
// of it reaches the machine. Call it before any thread starts. False with
// the reason.
bool EnterPrivateMountNamespace(std::string* error);
bool MountTmpfs(const std::string& folder, std::string* error);
void Unmount(const std::string& folder);

// Starts `argv` with standard output and error appended to `log`; the pid,
// or -1.
int Spawn(const std::vector<std::string>& argv, const std::string& log);

// The exit code (128 + N for signal N) once `pid` ended within `timeout_ms`,
// else -1.
int WaitForExit(int pid, int timeout_ms);
void Kill(int pid);       // SIGKILL
void Terminate(int pid);  // SIGTERM
void Hangup(int pid);     // SIGHUP

// One execve of `path` by a child of the test, seen from outside.
struct Execution {
  int pid = -1;
  int report_fd = -1;  // closed by the exec, or carries the exec's errno
};
struct ExecutionResult {
  bool finished = false;  // within the bound
  int exec_error = 0;     // errno of a failed execve
  int exit_code = -1;
};
Execution StartExecution(const std::string& path);
ExecutionResult FinishExecution(const Execution& execution, int timeout_ms);
// Whether the execve has returned or the program has begun, without waiting
// and without ending the execution.
bool ExecutionAnswered(const Execution& execution);
std::string ErrorText(int error);
int PermissionDenied();  // EPERM

}  // namespace pendrad::platform::test
