/*
 * Gives tests a mount namespace of their own, small filesystems, and child processes to start,
 * signal and wait for. Spawn runs a program with its output in a log, and WaitForExit collects it.
 * StartExecution and FinishExecution form a second pair that also learns whether execve itself was
 * refused: a pipe carries the child's errno back, and ExecutionAnswered can peek at it in between.
 * Each started child should be waited for, or it remains a zombie.
 */
#include "pendrad/platform/test_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace pendrad::platform::test {

namespace {

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool IsRoot() { return ::geteuid() == 0; }

bool EnterPrivateMountNamespace(std::string* error) {
  // A new namespace still passes mounts on to the one it was copied from while they are shared;
  // making the whole tree private stops that.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool MountTmpfs(const std::string& folder, std::string* error) {
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// MNT_DETACH takes the mount out of the tree at once, even while files on it are open.
void Unmount(const std::string& folder) { ::umount2(folder.c_str(), MNT_DETACH); }

int Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive the call; execve does not change
  // them.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  ::execve(args[0], args.data(), environ);
  // _exit skips the exit handlers and output buffers copied from the parent, which would otherwise
  // run or be written twice.
  _exit(127);
}

int WaitForExit(int pid, int timeout_ms) {
  const int64_t until = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // A death by signal is told as the shell does: SIGKILL, number 9, gives 137. Timeouts and
    // failed waits give -1, which no exit code can be.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0) return -1;
    if (NowMs() >= until) return -1;
    ::usleep(2000);
  }
}

void Kill(int pid) {
  // For kill, 0 means the whole process group and -1 every process it may signal, so the -1 of a
  // failed fork must not get through.
  if (pid > 0) ::kill(pid, SIGKILL);
}

void Terminate(int pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

void Hangup(int pid) {
  if (pid > 0) ::kill(pid, SIGHUP);
}

Execution StartExecution(const std::string& path) {
  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful execve closes the child's end and
  // the parent reads end of file, while a refused one leaves it open for the errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  char* args[] = {const_cast<char*>(path.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::execve(args[0], args, environ);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    _exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {};
  }
  return Execution{pid, report[0]};
}

ExecutionResult FinishExecution(const Execution& execution, int timeout_ms) {
  ExecutionResult result;
  if (execution.pid < 0) return result;
  const int64_t until = NowMs() + timeout_ms;
  pollfd wait{execution.report_fd, POLLIN, 0};
  int ready = 0;
  do {
    // Worked out anew on each round, and never negative, since poll takes a negative timeout as no
    // limit.
    ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(0, until - NowMs())));
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    int error = 0;
    // End of file reads 0 bytes and leaves exec_error alone: the program was started.
    if (::read(execution.report_fd, &error, sizeof error) == sizeof error) result.exec_error = error;
  }
  ::close(execution.report_fd);
  if (ready <= 0) {
    ::kill(execution.pid, SIGKILL);
    // Collects the killed child so that no zombie is left.
    WaitForExit(execution.pid, 5000);
    return result;
  }
  // The exit gets only what the wait for execve left over: of 1000 ms, 300 spent above leave 700.
  const int left = static_cast<int>(std::max<int64_t>(0, until - NowMs()));
  result.exit_code = WaitForExit(execution.pid, left);
  if (result.exit_code < 0) {
    ::kill(execution.pid, SIGKILL);
    WaitForExit(execution.pid, 5000);
    return result;
  }
  result.finished = true;
  return result;
}

// Readable means decided, either by end of file or by an errno. Nothing is read, so
// FinishExecution still finds the report afterwards.
bool ExecutionAnswered(const Execution& execution) {
  pollfd wait{execution.report_fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::string ErrorText(int error) { return std::strerror(error); }

// EPERM is what execve returns when a fanotify listener denies the execution.
int PermissionDenied() { return EPERM; }

}  // namespace pendrad::platform::test
